#pragma once
// The section menu of a page of cards: the page header stays on top, an
// index on the left holds one link per titled card (its first "h2" label),
// the cards scroll on the right. A link click scrolls its card to the top;
// scrolling highlights the link of the card being read (0.6 s after a click).

class QVBoxLayout;
class QWidget;

namespace vk {

// Builds the menu from `lay`, the layout of `page`: its first item is the
// header when it is a widget other than a card; every QFrame named "card"
// becomes a section. The header and cards move into the returned widget;
// the caller discards `page` afterwards.
QWidget* section_menu(QWidget* page, QVBoxLayout* lay);

} // namespace vk
