#pragma once
// Helpers of the tool pages' tests: entry data, and finding the widgets of
// the page on screen by their texts.

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

#include "tests/items/itemsfixture.h"
#include "vellkeep/core/vault.h"

namespace vk::test {

inline Json login(const QString& name, const QString& pw = {}, const QString& totp = {},
                  Json uris = Json::array(), const QString& user = {})
{
    Json d = new_item("login");
    d["name"] = u8(name);
    d["login"]["username"] = u8(user);
    d["login"]["password"] = u8(pw);
    d["login"]["totp"] = u8(totp);
    d["login"]["uris"] = std::move(uris);
    return d;
}

// The page widget on screen.
inline QWidget* page(MainWindow& w) { return w.p_other->widget(); }

inline QPushButton* button(QWidget* w, const QString& text)
{
    if (w)
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
    return nullptr;
}

inline QLabel* label(QWidget* w, const QString& text)
{
    if (w)
        for (QLabel* l : w->findChildren<QLabel*>())
            if (l->text() == text)
                return l;
    return nullptr;
}

inline QStringList role_texts(QWidget* w, const QString& role)
{
    QStringList out;
    if (w)
        for (QLabel* l : w->findChildren<QLabel*>())
            if (l->objectName() == role)
                out << l->text();
    return out;
}

// A key that makes codes (RFC 6238's test secret in base32).
inline const QString KEY = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");

} // namespace vk::test
