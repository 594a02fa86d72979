/*
 * Holds the constant texts of the tool pages and entry kinds, and builds the header widget shown
 * on top of a page. The tables are read through KeyedTable, which scans from the front, so the
 * order of the rows is the order callers iterate in. A row of PAGE_INFO supplies the four strings
 * that page_head() lays out as a tile beside two labels.
 */
#include "vellkeep/shell/pageinfo.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace vk {

// The strings of a row are matched to PageHeadInfo by position: icon, colour, title, line. The
// dice icon lies above U+FFFF and needs two UTF-16 units, so it comes from fromUcs4() where a
// single QChar serves the others. The table is filled during static initialisation, so
// initialisers of globals elsewhere must not read it.
const KeyedTable<PageHeadInfo> PAGE_INFO = {
    {QStringLiteral("page:auth"),
     {QString(QChar(0x23F1)), QStringLiteral("#22d3ee"), QStringLiteral("Authenticator codes"),
      QStringLiteral("Two-step login codes for your websites, made on this computer from the keys "
                     "saved in your logins.")}},
    {QStringLiteral("page:gen"),
     {QString::fromUcs4(U"\U0001F3B2"), QStringLiteral("#a855f7"), QStringLiteral("Password generator"),
      QStringLiteral("Strong random passwords, or one built from a sentence you can remember.")}},
    {QStringLiteral("page:health"),
     {QString(QChar(0x2665)), QStringLiteral("#ec4899"), QStringLiteral("Password health"),
      QStringLiteral("Weak, reused and old passwords in your vault, so you know what to change first.")}},
    {QStringLiteral("page:transfer"),
     {QString(QChar(0x21C4)), QStringLiteral("#fb923c"), QStringLiteral("Import & export"),
      QStringLiteral("Bring passwords in from LastPass, Bitwarden or a browser, and make encrypted "
                     "backups.")}},
    {QStringLiteral("page:settings"),
     {QString(QChar(0x2699)), QStringLiteral("#f97316"), QStringLiteral("Settings"),
      QStringLiteral("Vault file, Cloud sync, master password, recovery key, YubiKeys and this "
                     "computer's settings.")}},
    {QStringLiteral("page:updates"),
     {QString(QChar(0x27F3)), QStringLiteral("#3b82f6"), QStringLiteral("Check for updates"),
      QStringLiteral("New versions of Keystead come signed from the Vellicorde update server; they "
                     "are verified on this computer and installed for you.")}},
    {QStringLiteral("page:about"),
     {QString(QChar(0x24D8)), QStringLiteral("#60a5fa"), QStringLiteral("About"),
      QStringLiteral("The version of Keystead and how your vault is protected.")}},
};

const KeyedTable<QString> TYPES = {
    {QStringLiteral("login"), QStringLiteral("Login")},
    {QStringLiteral("card"), QStringLiteral("Card")},
    {QStringLiteral("note"), QStringLiteral("Secure note")},
};

// The caller owns the result until it is given a parent or put in a layout.
QWidget* page_head(const QString& ic, const QString& colour, const QString& title,
                   const QString& line)
{
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 6);
    h->setSpacing(14);

    auto* tile = new QLabel(ic);
    tile->setTextFormat(Qt::PlainText);
    tile->setFixedSize(48, 48);
    tile->setAlignment(Qt::AlignCenter);
    // The colour is pasted in twice, for the icon and the border, so it must be text a style sheet
    // accepts.
    tile->setStyleSheet(QStringLiteral("font-size: 18pt; color: ") + colour +
                        QStringLiteral("; background: #10223d; border: 1px solid ") + colour +
                        QStringLiteral("; border-radius: 14px;"));

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* t = new QLabel(title);
    t->setTextFormat(Qt::PlainText);
    t->setWordWrap(false);
    t->setStyleSheet(QStringLiteral("font-size: 18pt; font-weight: 900; color: white;"));
    auto* d = new QLabel(line);
    d->setTextFormat(Qt::PlainText);
    d->setWordWrap(true);
    d->setStyleSheet(QStringLiteral("color: #8a9ab3; font-size: 10pt;"));
    texts->addWidget(t);
    texts->addWidget(d);

    // Keeps the tile at the top when the wrapped description grows taller than its 48 pixels.
    h->addWidget(tile, 0, Qt::AlignTop);
    // The two labels get w as their parent only here, when the nested layout joins h. The stretch
    // of 1 gives them the width the tile leaves.
    h->addLayout(texts, 1);
    return w;
}

} // namespace vk
