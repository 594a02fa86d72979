#pragma once
// Small widget makers of the items view. Every label shows its text as
// plain text: an entry named "<img src=...>" shows as those characters.

#include <QString>
#include <utility>
#include <vector>

class QFrame;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QWidget;

namespace vk {

QLabel* make_label(const QString& text, const QString& role = QString(), bool wrap = false, bool sel = false);
QPushButton* make_button(const QString& text, const QString& role = QString());
// A card frame (role "card") around a layout.
QFrame* make_card(QLayout* body);
// A masked one-line field with its show/hide action.
QLineEdit* make_pw_field(const QString& placeholder = QString());
// The strength meter following a field.
QWidget* make_meter(QLineEdit* field);
// The entry kinds in menu order: kind key and display name.
std::vector<std::pair<QString, QString>> entry_kinds();

} // namespace vk
