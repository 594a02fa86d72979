// The update controller: when the feed is consulted, the one downloaded
// update that waits, and when its installer starts (while only the start
// window shows, when the main window locks, when the application quits, or
// on the update button).

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include "vellkeep/core/appinfo.h"
#include "vellkeep/core/clock.h"
#include "vellkeep/core/text.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/app.h"
#include "vellkeep/shell/prefs.h"
#include "vellkeep/shell/prompter.h"
#include "vellkeep/shell/runbg.h"
#include "vellkeep/start/startwindow.h"
#include "vellkeep/update/updater.h"

namespace vk {

namespace {

constexpr int START_CHECK_MS = 3000;
// 21600000 ms is 6 hours (6 * 3600 * 1000), the same span GUARD_S gives in seconds.
constexpr int CHECK_EVERY_MS = 21600000;
constexpr double GUARD_S = 21600;

QString version_of(const Json& m)
{
    const auto it = m.find("version");
    return it != m.end() && it->is_string() ? qs(it->get<std::string>()) : QString();
}

QString notes_of(const Json& m)
{
    const auto it = m.find("notes");
    return it != m.end() && it->is_string() ? qs(it->get<std::string>()) : QString();
}

// The default work of a check, run off the GUI thread by run_bg. Nothing newer gives nullopt; any
// failure is thrown and reaches the done callback as its BgError.
std::optional<App::PendingUpdate> check_and_download()
{
    std::optional<Json> m = updater::check(qs(VERSION));
    if (!m)
        return std::nullopt;
    QString setup = updater::download(*m);
    return App::PendingUpdate{std::move(*m), std::move(setup)};
}

} // namespace

void App::setup_updates()
{
    pending.reset();
    update_status.clear();
    _checking = false;
    // A function set before this call is kept, so a caller can put its own check in place of the
    // real one.
    if (!update_work)
        update_work = check_and_download;
    // Without a feed key no timer is made and the quit hook is not connected. install_soon() then
    // returns at its null test of install_timer.
    if (!updater::supported())
        return;
    start_timer = std::make_unique<QTimer>();
    start_timer->setSingleShot(true);
    QObject::connect(start_timer.get(), &QTimer::timeout, start.get(),
                     [this] { check_updates(QStringLiteral("start")); });
    start_timer->start(START_CHECK_MS);
    upd_timer = std::make_unique<QTimer>();
    QObject::connect(upd_timer.get(), &QTimer::timeout, start.get(),
                     [this] { check_updates(QStringLiteral("timer")); });
    upd_timer->start(CHECK_EVERY_MS);
    install_timer = std::make_unique<QTimer>();
    install_timer->setSingleShot(true);
    QObject::connect(install_timer.get(), &QTimer::timeout, start.get(), [this] {
        // The installer quits the program: never under an open dialog (the
        // recovery key of a vault just made shows once), so the install
        // waits, looking again after the same time, until none is open.
        if (QApplication::activeModalWidget()) {
            install_timer->start();
            return;
        }
        install_now(nullptr);
    });
    QObject::connect(qapp, &QCoreApplication::aboutToQuit, start.get(), [this] { _install_on_quit(); });
}

// Starts the countdown to the install. A call while it runs changes nothing, so repeated calls
// can't push the install further back.
void App::install_soon(int ms)
{
    if (!install_timer || install_timer->isActive())
        return;
    install_timer->start(ms);
}

void App::check_updates(const QString&, MainWindow* tell)
{
    if (!updater::supported()) {
        if (tell)
            tell->toast(QStringLiteral("This copy doesn't update itself"), true);
        return;
    }
    // While an update waits the feed is not asked again; each later check just announces the
    // waiting one once more.
    if (pending) {
        _ready(tell);
        return;
    }
    // One check at a time. The flag is set before run_bg and cleared first thing in the done
    // callback, on success and on failure alike.
    if (_checking)
        return;
    _checking = true;
    // The asking window is only told while it is still the open main window.
    const bool asked = tell != nullptr;
    QPointer<MainWindow> who = tell;
    auto work = update_work;
    run_bg(
        start.get(), [work] { return work(); },
        [this, asked, who](std::optional<std::optional<PendingUpdate>> r, BgError err) {
            _checking = false;
            MainWindow* t = asked && who && who == main ? who.data() : nullptr;
            if (err) {
                update_status = QStringLiteral("Last check failed: ") + err.text();
                if (t)
                    t->toast(err.text(), true);
                return;
            }
            // The outer optional is the worker's result, the inner one its answer. Errors were
            // handled above, so an empty one here means the feed has nothing newer.
            if (!r || !*r) {
                update_status = QStringLiteral("Up to date (") + qs(VERSION) + QStringLiteral(") - checked ") +
                                now_local().toString(QStringLiteral("HH:mm"));
                if (t) {
                    t->toast(QStringLiteral("Keystead is up to date"));
                    t->go(QStringLiteral("page:about"));
                }
                return;
            }
            pending = std::move(**r);
            update_status = QStringLiteral("Keystead ") + version_of(pending->first) +
                            QStringLiteral(" is downloaded and verified. ") + notes_of(pending->first);
            _ready(t);
        });
}

// Announces the waiting update in one of two ways. With no main window open, the install is
// started from the start window without asking; with one open, only its update button and toast
// appear, because a restart would interrupt the user.
void App::_ready(MainWindow* tell)
{
    if (!pending)
        return;
    const QString version = version_of(pending->first);
    if (!main) {
        const Json& last = prefs->d.contains("lastAutoUpdate") ? prefs->d["lastAutoUpdate"] : Json();
        QString last_version;
        double last_time = 0;
        if (last.is_object()) {
            if (last.contains("version") && last["version"].is_string())
                last_version = qs(last["version"].get<std::string>());
            if (last.contains("time") && last["time"].is_number())
                last_time = last["time"].get<double>();
        }
        // Breaks a restart loop: if an install fails after the program has quit, the old version
        // starts, finds the same update and would install it again. An attempt 60 s ago is below
        // 21600 and holds it back; after 21600 s or more it is tried again. Another version is not
        // held back.
        if (last_version == version && now() - last_time < GUARD_S) {
            start->status->setText(QStringLiteral("Keystead ") + version +
                                   QStringLiteral(" didn't finish installing last time. It will try again when "
                                                  "you lock or close Keystead."));
            return;
        }
        start->status->setText(QStringLiteral("Updating to Keystead ") + version +
                               QStringLiteral("\u2026 it restarts by itself."));
        install_soon(1200);
        return;
    }
    main->show_update_ready(version);
    if (tell && tell == main)
        tell->go(QStringLiteral("page:about"));
}

void App::install_now(QWidget* win)
{
    if (!pending)
        return;
    const PendingUpdate p = *pending;
    const QString version = version_of(p.first);
    QPointer<QWidget> asker = win;
    try {
        // Recorded before the installer starts, since the program may not live to write it
        // afterwards. _ready() reads it at the next start; if it can't be saved, no install is
        // tried, as the loop guard would have nothing to go by.
        prefs->d["lastAutoUpdate"] = Json{{"version", version.toStdString()}, {"time", now()}};
        prefs->save();
    } catch (const std::exception&) {
        // The attempt ends here; the update stays pending.
        return;
    }
    try {
        updater::install(p.second, p.first);
    } catch (const std::exception& e) {
        update_status = QStringLiteral("Update not installed: ") + error_text(e);
        // The timer passes no window, so its failure only shows in update_status. The update stays
        // pending and can be tried again from the button or at quit.
        if (asker)
            prompter().warning(asker, QStringLiteral("Update"), error_text(e));
        return;
    }
    // Must come before quit(): that emits aboutToQuit, and _install_on_quit() would start the
    // installer a second time if the update were still pending.
    pending.reset();
    if (main)
        main->lock(QStringLiteral("Updating Keystead"));
    qapp->quit();
}

// The last chance to install, run while the application ends. It leaves lastAutoUpdate alone, so
// an install begun here doesn't count for the guard in _ready().
void App::_install_on_quit()
{
    if (!pending)
        return;
    try {
        updater::install(pending->second, pending->first);
    } catch (...) {
        // Nobody is left to tell.
    }
}

} // namespace vk
