#pragma once
// The window of an unlocked vault, for a vault file and a cloud vault alike:
// side navigation, top bar, the entry list with its detail pane, the page
// area, the toast, the save guard, locking, and the pick-up of what another
// computer saved. Its shared state is public: the entry view, the pages and
// the settings of other folders are methods of this class (see views.h).

#include <QMainWindow>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "vellkeep/core/json.h"
#include "vellkeep/mainwin/views.h"
#include "vellkeep/transfer/transfer.h"

class QCloseEvent;
class QEvent;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace vk {

class EntryList;

class App;
class Clip;
class CloudLink;
struct TwoStepInfo;
class Prefs;
class VaultInterface;
class YkModule;

// The body of a main-window handler: a failure ends the handler without a
// further message (the save guard has shown its box already; a failed view
// switch shows nothing).
std::function<void()> quiet(std::function<void()> fn);

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow(std::shared_ptr<VaultInterface> vault, Prefs& prefs, YkModule* yk_module);
    ~MainWindow() override;

    // ---- shared state, in the order the constructor makes it ----
    std::shared_ptr<VaultInterface> v;
    Prefs& prefs;
    YkModule* yk;
    bool cloud = false;
    std::unique_ptr<Clip> clip;
    QString filter = QStringLiteral("all");
    QString selected;           // the selected entry id; empty for none
    QString search;
    QListWidget* nav = nullptr;
    QLabel* sidefoot = nullptr;
    QLineEdit* searchbox = nullptr;
    QLabel* title = nullptr;
    QPushButton* upd_btn = nullptr;
    QStackedWidget* pages = nullptr;
    QLabel* list_title = nullptr;
    QPushButton* new_btn = nullptr;
    EntryList* items = nullptr;
    QScrollArea* detail = nullptr;
    QWidget* p_vault = nullptr;
    QScrollArea* p_other = nullptr;
    QTimer* otp_timer = nullptr;
    std::vector<OtpWidgetRow> otp_widgets;
    double last_input = 0;
    QTimer* idle = nullptr;
    QLabel* toastw = nullptr;
    QTimer* toast_t = nullptr;
    App* app_ctl = nullptr;
    QString server_version;
    QTimer* autosync = nullptr;
    // vault file only (a cloud vault's window leaves them unused; sync_soon null)
    std::shared_ptr<CloudLink> _link;
    bool _fsyncing = false;
    std::optional<double> last_cloud_sync;
    QTimer* sync_soon = nullptr;
    // cloud vault only: true while a reload job works
    bool _syncing = false;
    // set by a lock with a non-empty reason; the controller reads "" when absent
    std::optional<QString> lock_reason;

    // Frame widgets that tests and the seams reach.
    QPushButton* logo = nullptr;
    QPushButton* sync_btn = nullptr;   // cloud vault only
    QPushButton* lock_btn = nullptr;

    // ---- view switching and navigation ----
    void go(const QString& key);
    void build_nav();
    void nav_click(QListWidgetItem* it);
    // What build_nav counted over the entries, kept until the vault changes.
    std::shared_ptr<struct NavCounts> nav_counts;

    // ---- toast and save guard ----
    void toast(const QString& msg, bool bad = false);

    // Runs fn(args...) and returns its result. After a successful change of
    // a linked vault file it restarts sync_soon; on failure it shows
    // "Couldn't save" with the hint, locks a cloud vault whose sign-in ended,
    // and throws the same exception on.
    template <class F, class... A>
    decltype(auto) save_guard(F&& fn, A&&... args)
    {
        using R = std::invoke_result_t<F, A...>;
        try {
            if constexpr (std::is_void_v<R>) {
                std::invoke(std::forward<F>(fn), std::forward<A>(args)...);
                saved_ok();
            } else {
                R r = std::invoke(std::forward<F>(fn), std::forward<A>(args)...);
                saved_ok();
                return r;
            }
        } catch (...) {
            save_failed(std::current_exception());
            throw;
        }
    }
    void saved_ok();
    void save_failed(std::exception_ptr e);

    // ---- locking ----
    void lock(const QString& why = QString());
    void check_idle();
    bool eventFilter(QObject* obj, QEvent* ev) override;

    // ---- pick-up of outside changes ----
    void file_tick();
    void _refresh_view(const QString& msg);

    // ---- pages of this folder ----
    void page_home(QVBoxLayout* lay);
    void page_about(QVBoxLayout* lay);

    // ---- entry view (vellkeep/items/; default in entryview_default.cpp) ----
    // The object that carries the entry view's own state, made (as a child
    // of the window) by setup_entry_view when the view needs one.
    QObject* entry_view = nullptr;
    void setup_entry_view();
    void fill_list();
    void show_detail();
    void item_selected(int row);
    void on_search(const QString& t);
    void new_menu();
    // The editor: an existing entry by id, or (empty id) a new entry of
    // `kind`, filled from `preset` when one is given.
    void edit(const QString& item_id = QString(), const QString& kind = QString(),
              std::optional<Json> preset = std::nullopt);
    void open_item(const QString& iid);
    void tick_otp();

    // ---- tool pages (vellkeep/pages/) ----
    void page_auth(QVBoxLayout* lay);
    // The authenticator page's "Add from QR code".
    void add_qr();
    void page_gen(QVBoxLayout* lay);
    void page_sentence(QVBoxLayout* lay);
    void page_health(QVBoxLayout* lay);
    // The generator options stored with the vault, defaults filled in.
    GeneratorOptions gen_opts();
    // The "Random characters" / "Sentence" switch of the generator pages.
    QHBoxLayout* gen_modes();
    // The QR scan dialog: an otpauth text the key parser accepts, or none.
    std::optional<QString> scan_dialog();
    // The editor's scan into its key, name and username fields
    // (vellkeep/items/).
    void scan_into(QLineEdit* totp_edit, QLineEdit* name_edit, QLineEdit* user_edit);

    // ---- settings pages (vellkeep/settings/; defaults in settings_default.cpp) ----
    void page_transfer(QVBoxLayout* lay);
    void page_settings(QVBoxLayout* lay);
    // The settings page of a cloud vault; it ends with prefs_card.
    void page_settings_cloud(QVBoxLayout* lay);
    // The "Cloud sync" card of a vault file's settings page, right after
    // the card "Vault file"; appends one card to `lay` (or nothing).
    void settings_cloud_card(QVBoxLayout* lay);
    // The card "This computer" that closes both settings pages.
    void prefs_card(QVBoxLayout* lay);
    // YubiKey enrolment ("+ Add YubiKey") and removal of a registered key
    // (`k` is its record of keys.yubikeys).
    void add_key();
    void remove_key(const Json& k);
    // True from the start of an enrolment's touch wait until its outcome
    // has been handled: one enrolment at a time.
    bool _enrolling = false;
    // The hardware-key module: yk, or the program's own when none was given.
    YkModule& yk_module();
    // The import preview (settings/importpreview.cpp): shows the entries
    // read from `fname` and returns the ticked ones, or no value when the
    // user cancels.
    std::optional<std::vector<ImportEntry>> pick_import(const std::vector<ImportEntry>& items, const QString& fname);
    // The same, taking the entries: the ticked ones are moved into the
    // result and the others dropped, so a large file is not held twice.
    std::optional<std::vector<ImportEntry>> pick_import(std::vector<ImportEntry>&& items, const QString& fname);

    // ---- update screens (vellkeep/update/screens_ui.cpp) ----
    // The web vault service's version query of a cloud vault: runs on a
    // worker and yields the version text, "" when the service didn't answer.
    // The cloud vault's share of the window sets it; unset, nothing is asked.
    std::function<QString()> server_version_query;
    void page_updates(QVBoxLayout* lay);
    void update_card(QVBoxLayout* lay);
    void check_server_version();
    void show_update_ready(const QString& version);
    void upd_click();

    // ---- background syncs (vault file: vellkeep/sync/filesync_ui.cpp; cloud
    // vault: default in cloudsync_default.cpp) ----
    void file_cloud_sync(bool quiet = true,
                         const std::optional<std::vector<QString>>& link_args = std::nullopt);
    void cloud_sync(bool quiet = false);
    // A cloud vault's share of the window, set up at construction (the
    // service's version query).
    void cloud_setup();
    // The web vault service's base address of a cloud vault ("" otherwise).
    QString cloud_server() const;
    // Detaches _link and signs it out in the background.
    void close_link();
    // Asks for the authenticator code of a pending sign-in and completes it;
    // throws CloudError when no code is given.
    std::shared_ptr<CloudLink> _ask_code(const TwoStepInfo& info);

signals:
    void locked();

protected:
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    bool _locked_once = false;
    int _lock_waits = 0;   // deferrals of a lock behind open dialogs
    // Ends the modal dialogs and menus that are open; true when there were.
    bool end_dialogs();
    void build_frame();
    QWidget* build_vault_page();
};

} // namespace vk
