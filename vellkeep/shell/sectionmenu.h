#pragma once
// The section menu of a page of cards: the page header stays on top, an
// index on the left holds one link per titled card (its first "h2" label),
// the cards scroll on the right. A link click scrolls its card to the top;
// scrolling highlights the link of the card being read (0.6 s after a click).

#include <QString>

class QVBoxLayout;
class QWidget;

namespace vk {

// Builds the menu from `lay`, the layout of `page`: its first item is the
// header when it is a widget other than a card; every QFrame named "card"
// becomes a section. The header and cards move into the returned widget;
// the caller discards `page` afterwards.
QWidget* section_menu(QWidget* page, QVBoxLayout* lay);

// The title of the section whose link is lit in `menu` (a widget that
// section_menu made); "" for any other widget.
QString current_section(QWidget* menu);
// Shows the section titled `title` of `menu` as its link would, once the
// menu is laid out; nothing when there is no such section.
void open_section(QWidget* menu, const QString& title);

} // namespace vk
