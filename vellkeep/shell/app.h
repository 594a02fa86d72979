#pragma once
// The application controller: owns the application object, the preferences,
// the one start window and, while a vault is open, the one main window; it
// hands an opened vault to a new main window and brings the start window
// back when that window locks.

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "vellkeep/core/json.h"
#include "vellkeep/core/vaultiface.h"
#include "vellkeep/keys/yubikey.h"

class QApplication;
class QTimer;
class QWidget;

namespace vk {

class MainWindow;
class Prefs;
class StartWindow;

class App {
public:
    // Takes the existing application object or creates one, applies the
    // name, style and icon, loads the preferences and builds the start
    // window. `yk_module` (not owned) null: the program's own hardware-key
    // module. Throws when the preferences can't be written.
    explicit App(YkModule* yk_module = nullptr);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Shows the start window and runs the event loop; returns its result.
    int run();

    // Receiver of StartWindow::opened.
    void open_main(std::shared_ptr<VaultInterface> v);
    // Receiver of MainWindow::locked.
    void on_lock();

    // The update controller (vellkeep/update/controller_ui.cpp). A check
    // request: `reason` only labels it ("start", "timer"); `tell` is the main
    // window that asked and hears the outcome, null for a quiet check.
    void check_updates(const QString& reason = QString(), MainWindow* tell = nullptr);
    // Acts on the pending update: installs it soon while only the start
    // window shows (unless the same version was tried in the last 6 hours),
    // otherwise offers it in the main window.
    void _ready(MainWindow* tell = nullptr);
    // Installs the pending update now; `win` (or null) hears a failure.
    void install_now(QWidget* win);
    // Receiver of the application's about-to-quit notification.
    void _install_on_quit();

    QApplication* qapp = nullptr;
    YkModule* yk = nullptr;
    std::unique_ptr<Prefs> prefs;
    std::unique_ptr<StartWindow> start;
    QPointer<MainWindow> main;
    // The downloaded and verified update: (feed record, installer path).
    using PendingUpdate = std::pair<Json, QString>;
    std::optional<PendingUpdate> pending;
    QString update_status;
    bool _checking = false;
    // Only when this build updates itself: the check 3000 ms after start,
    // the repeating 6-hour check and the single-shot installer start.
    std::unique_ptr<QTimer> start_timer;
    std::unique_ptr<QTimer> upd_timer;
    std::unique_ptr<QTimer> install_timer;
    // The background work of a check: the feed check, then the download.
    // Tests put in their own; it runs on a worker and touches nothing here.
    std::function<std::optional<PendingUpdate>()> update_work;

private:
    // The update hooks of the construction (controller_ui.cpp).
    void setup_updates();
    // install_now(null) after `ms` unless an installer start is already due.
    void install_soon(int ms);

    std::unique_ptr<QApplication> own_app_;
};

// The body of main(): runs the controller and returns the exit status. A
// failure while the controller starts is shown in a message box and ends the
// process with status 1.
int run_app(int& argc, char** argv);

} // namespace vk
