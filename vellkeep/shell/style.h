#pragma once
// The one application style sheet and its style roles.
//
// A style role is a widget's object name that STYLE matches together with
// the widget's class ("QPushButton#primary"). The roles: "page", "side",
// "bar", "listhead", "nav", "sidelogo", "sidefoot", "card", "items", "seg",
// "primary", "danger", "lock", "h1", "h2", "secindex", "seclink", "muted",
// "warn", "code", "reckey", "fieldlabel", "value", "tilelabel", "tilevalue".
// A plain QWidget that shows a role's background ("side", "bar", ...) also
// needs Qt::WA_StyledBackground.

#include <QIcon>
#include <QString>
#include <QStyle>

class QApplication;
class QWidget;

namespace vk {

// The accent colour "#3b82f6".
extern const QString BLUE;
// The sheet, set once on the application object at start.
extern const QString STYLE;

// Gives `w` the style role `role` (its object name; "" for none) and has its
// style unpolish and polish it, so the change shows on a visible widget.
void set_role(QWidget* w, const QString& role);

// Gives the application its look: STYLE, on a style whose message-box icons
// are painted to match the sheet. The controller calls it once at start.
void apply_look(QApplication& app);

// The painted icon of a message box (SP_MessageBoxInformation, ...Warning,
// ...Critical, ...Question); a null icon for any other kind.
QIcon message_icon(QStyle::StandardPixmap kind);

} // namespace vk
