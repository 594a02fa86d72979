#pragma once
// The widget kit: every window, page and dialog makes its common widgets
// here. Each function returns a new object without a parent; the layout or
// window that receives it owns it. Looks come from STYLE through the style
// role (object name) these helpers set.
//
//     auto* c = card({lbl("Vault file", "h2"), lbl(path, "muted", true),
//                     row({btn("Browse…", [this] { browse(); }), 12, btn("Open", {}, "primary")})});

#include <QString>
#include <functional>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QFrame;
class QHBoxLayout;
class QIcon;
class QLabel;
class QLayout;
class QLineEdit;
class QPixmap;
class QPushButton;
class QSize;
class QWidget;

namespace vk {

// One item of card() or row(): a widget, a layout, a fixed gap in pixels
// (row only), or nothing (nullptr, skipped).
struct KitItem {
    KitItem(std::nullptr_t) {}
    KitItem(QWidget* w) : widget(w) {}
    KitItem(QLayout* l) : layout(l) {}
    KitItem(int px) : gap(px), is_gap(true) {}
    QWidget* widget = nullptr;
    QLayout* layout = nullptr;
    int gap = 0;
    bool is_gap = false;
};

// `text` as a button or check box is to show it: every "&" doubled, since
// Qt takes a single one as the mark of a keyboard shortcut and hides it.
QString amp_text(const QString& text);
// Sets a button's or check box's text so that it shows as written.
void set_button_text(QAbstractButton* b, const QString& text);

// A push button showing `text` (every "&" as written); `slot` is connected to clicked, `kind` is its
// style role and `tip` its tooltip, each only when given. Pointing-hand cursor.
QPushButton* btn(const QString& text, std::function<void()> slot = {}, const QString& kind = {},
                 const QString& tip = {});
// The same with a slot that takes the clicked signal's checked flag.
QPushButton* btn_checked(const QString& text, std::function<void(bool)> slot, const QString& kind = {},
                         const QString& tip = {});
template <class F>
    requires(std::is_invocable_v<F&, bool> && !std::is_invocable_v<F&>)
QPushButton* btn(const QString& text, F slot, const QString& kind = {}, const QString& tip = {})
{
    return btn_checked(text, std::function<void(bool)>(std::move(slot)), kind, tip);
}

// A check box showing `text` as written, ticked when `on`.
QCheckBox* check(const QString& text, bool on = false);

// A label showing `text` as plain text; `name` is its style role when given;
// word wrap is set to `wrap`; with `sel` the text is selectable with the mouse.
QLabel* lbl(const QString& text = {}, const QString& name = {}, bool wrap = false, bool sel = false);
// What lbl() sets, on a label the caller made (a QLabel subclass).
void init_label(QLabel* l, const QString& text, const QString& name, bool wrap, bool sel);

// A frame with the role "card" and a vertical layout (margins `margins` on
// every side, spacing 8) holding the items in order.
QFrame* card(std::initializer_list<KitItem> items, int margins = 18);
QFrame* card(const std::vector<KitItem>& items, int margins = 18);

// A horizontal layout (spacing 8) holding the items in order (an int adds a
// fixed gap), followed by a stretch when `stretch_end` is true.
QHBoxLayout* row(std::initializer_list<KitItem> items, bool stretch_end = true);
QHBoxLayout* row(const std::vector<KitItem>& items, bool stretch_end = true);

// A password field with a trailing show/hide action ("👁").
QLineEdit* pw_field(const QString& placeholder = {});

// The program icon: "tessary.png" from the folder "vellkeep" next to the
// executable when it exists, otherwise a painted icon of `size` pixels.
QIcon logo_icon(int size = 64);
// The wide banner "keystead-logo.png" from the same folder, scaled smoothly
// to `width` pixels; a null picture when the file is missing or unreadable.
QPixmap logo_banner(int width);

// Gives a top-level window its first size: `wanted`, bounded by the free
// area of the screen it opens on (less its frame, once the desktop has
// framed it), so that no part of it starts off-screen.
void first_size(QWidget* window, const QSize& wanted);

// The painted fallback icon as a picture of `size` x `size` pixels.
QPixmap painted_logo(int size);
// The folder the two image files are looked up in.
QString asset_dir();

} // namespace vk
