#pragma once
// What the entry list, the detail pane and the editor need of the window
// they live in: the open vault, the shared view state, the widgets the
// window made for them, and the window's services (view switch, side
// navigation, toast, save guard, clipboard guard, questions). The main
// window implements it; the items view keeps no state of its own.

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "vellkeep/core/json.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QWidget;

namespace vk {

class EntryList;

class VaultInterface;
struct OtpWidgetRow;

class ItemsHost {
public:
    virtual ~ItemsHost() = default;

    virtual VaultInterface& vault() = 0;
    // Parent of the questions and of the New menu.
    virtual QWidget* window() = 0;

    // The current view key, the selected entry id (empty when nothing is
    // selected), the search text (trimmed and lower-cased).
    virtual QString& filter() = 0;
    virtual QString& selected() = 0;
    virtual QString& search() = 0;

    // Widgets the window built for the vault page.
    virtual QLabel* list_title() = 0;
    virtual QPushButton* new_btn() = 0;
    virtual EntryList* items() = 0;
    virtual QScrollArea* detail() = 0;
    virtual QStackedWidget* pages() = 0;
    virtual QWidget* p_vault() = 0;
    virtual QLineEdit* searchbox() = 0;
    virtual QLabel* title() = 0;
    virtual QTimer* otp_timer() = 0;
    virtual std::vector<OtpWidgetRow>& otp_widgets() = 0;

    // Window services.
    virtual void go(const QString& key) = 0;
    virtual void build_nav() = 0;
    virtual void toast(const QString& msg, bool bad = false) = 0;
    // Runs a vault change; on failure it tells the user and throws on.
    virtual void save_guard(const std::function<void()>& change) = 0;
    // The clipboard guard's copy.
    virtual void copy(const QString& text, const QString& what) = 0;
    // A Yes/No question; true only for Yes.
    virtual bool ask(const QString& title, const QString& text) = 0;
    // Options of the password generator (length, upper, lower, digits,
    // symbols, avoid).
    virtual Json gen_opts() = 0;
    // The editor's QR scan into its key, name and username fields.
    virtual void scan_into(QLineEdit* totp_edit, QLineEdit* name_edit, QLineEdit* user_edit) = 0;
};

} // namespace vk
