/*
 * Builds the small widgets that item pages are put together from, and lists the entry kinds. The
 * widgets come back without a parent, so the caller must place them in a layout or otherwise own
 * them. The password field and the strength meter keep themselves current through signal
 * connections that end with their widgets.
 */
#include "vellkeep/items/itemwidgets.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "vellkeep/tools/strength.h"

namespace vk {

QLabel* make_label(const QString& text, const QString& role, bool wrap, bool sel)
{
    auto* l = new QLabel;
    // Set before the text, so a value such as "<b>x</b>" shows as typed and is not read as markup.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    if (!role.isEmpty())
        l->setObjectName(role);
    l->setWordWrap(wrap);
    if (sel)
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

QPushButton* make_button(const QString& text, const QString& role)
{
    auto* b = new QPushButton(text);
    if (!role.isEmpty())
        b->setObjectName(role);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QFrame* make_card(QLayout* body)
{
    auto* f = new QFrame;
    f->setObjectName(QStringLiteral("card"));
    auto* l = new QVBoxLayout(f);
    l->setContentsMargins(18, 18, 18, 18);
    l->setSpacing(8);
    // The card's layout takes over `body`, and the widgets in it become children of the card.
    l->addLayout(body);
    return f;
}

QLineEdit* make_pw_field(const QString& placeholder)
{
    auto* e = new QLineEdit;
    e->setEchoMode(QLineEdit::Password);
    e->setPlaceholderText(placeholder);
    QAction* eye = e->addAction(QIcon(), QLineEdit::TrailingPosition);
    eye->setText(QStringLiteral("\U0001F441"));
    eye->setToolTip(QStringLiteral("Show / hide"));
    // The echo mode itself holds the shown state, so no separate flag can drift from it.
    QObject::connect(eye, &QAction::triggered, e, [e] {
        e->setEchoMode(e->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
    });
    return e;
}

QWidget* make_meter(QLineEdit* field)
{
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QProgressBar;
    bar->setRange(0, 5);
    bar->setTextVisible(false);
    bar->setFixedWidth(180);
    auto* cap = new QLabel;
    cap->setTextFormat(Qt::PlainText);
    cap->setObjectName(QStringLiteral("muted"));
    h->addWidget(bar);
    h->addWidget(cap);
    h->addStretch();
    // Only later changes reach the meter: text already in `field` is not measured until it is
    // edited.
    QObject::connect(field, &QLineEdit::textChanged, w, [bar, cap](const QString& t) {
        if (t.isEmpty()) {
            bar->setValue(0);
            cap->clear();
            return;
        }
        const Strength s = strength(t);
        // Step 0 is kept for an empty field, so score 0 still lights one step and score 4 fills
        // all five.
        bar->setValue(s.score + 1);
        cap->setText(s.label + QStringLiteral(" \u00b7 ~%1 bits").arg(s.bits));
    });
    return w;
}

std::vector<std::pair<QString, QString>> entry_kinds()
{
    return {{QStringLiteral("login"), QStringLiteral("Login")},
            {QStringLiteral("card"), QStringLiteral("Card")},
            {QStringLiteral("note"), QStringLiteral("Secure note")}};
}

} // namespace vk
