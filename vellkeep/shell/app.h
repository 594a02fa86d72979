#pragma once
// The application controller: owns the application object, the preferences,
// the one start window and, while a vault is open, the one main window; it
// hands an opened vault to a new main window and brings the start window
// back when that window locks.

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

#include "vellkeep/core/json.h"
#include "vellkeep/core/vaultiface.h"
#include "vellkeep/keys/yubikey.h"

class QApplication;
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

    // The updater's side of the controller. This build does not update
    // itself: a check only tells the asking window so.
    void check_updates(const QString& reason = QString(), MainWindow* tell = nullptr);
    void install_now(QWidget* win);

    QApplication* qapp = nullptr;
    YkModule* yk = nullptr;
    std::unique_ptr<Prefs> prefs;
    std::unique_ptr<StartWindow> start;
    QPointer<MainWindow> main;
    // The downloaded update (record, installer path); never set here.
    std::optional<std::pair<Json, QString>> pending;
    QString update_status;
    bool _checking = false;

private:
    std::unique_ptr<QApplication> own_app_;
};

// The body of main(): runs the controller and returns the exit status. A
// failure while the controller starts is shown in a message box and ends the
// process with status 1.
int run_app(int& argc, char** argv);

} // namespace vk
