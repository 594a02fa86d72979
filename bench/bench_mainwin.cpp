// The main window's two rebuilds that run on every view switch, offscreen,
// on a vault of 10,000 entries in 300 folders: the side navigation and the
// dashboard. Targets: build_nav under 3 ms, the dashboard under 150 ms.
// And the settings page of a vault file of 10,000 entries with two
// YubiKeys: under 50 ms; the side navigation of that vault file (its
// records as the vault core keeps them) is measured too.
// Then the unlock of a vault file of 10,000 entries through the start
// window, with the program's own look: from the unlock job's end to the
// main window's first paint (under 150 ms), and the resident memory of a
// program that has just opened it (under 100 MiB), measured in a process
// of its own.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/widgetbench.h"
#include "tests/mainwin/fakevault.h"
#include "tests/support/temphome.h"
#include "tests/support/procstatus.h"
#include "tests/support/vaultfixture.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/app.h"
#include "vellkeep/shell/prefs.h"
#include "vellkeep/shell/runbg.h"
#include "vellkeep/shell/ui.h"
#include "vellkeep/start/startwindow.h"

using namespace vk;
using namespace vk::test;

namespace {

// The worlds below live until the program ends: their windows must not
// outlive the application object, which goes first. Their temporary homes
// (one holds a 10,000-entry vault file and its backups) are removed when
// the program exits, so runs do not pile up in the temporary folder.
void remove_at_exit(const TempHome& home)
{
    static std::vector<QString> roots;
    static const bool registered = [] {
        std::atexit([] {
            for (const QString& r : roots)
                QDir(r).removeRecursively();
        });
        return true;
    }();
    (void)registered;
    roots.push_back(home.root());
}

struct World {
    TempHome home;
    Prefs prefs;
    std::unique_ptr<MainWindow> w;

    World()
    {
        remove_at_exit(home);
        auto v = std::make_shared<FakeVault>();
        for (int f = 0; f < 300; ++f)
            v->add_folder_rec(QString("folder-%1").arg(f), QString("Folder %1").arg(f, 3, 10, QChar('0')));
        for (int i = 0; i < 10000; ++i) {
            const QString folder = i % 7 == 0 ? QString() : QString("folder-%1").arg(i % 300);
            const Json deleted = i % 50 == 0 ? Json(1700000000) : Json(nullptr);
            if (i % 5 == 4) {
                v->add_entry(QString("e%1").arg(i), other(i % 2 ? "card" : "note", QString("Entry %1").arg(i), folder),
                             deleted, 1700000000 + i);
            } else {
                // Every tenth password repeats; a few are weak.
                const QString pw = i % 10 == 0 ? QString("shared-Password-77!")
                                   : i % 13 == 0 ? QString("abc%1").arg(i)
                                                 : QString("Qx7!vault-entry-%1-pass").arg(i);
                v->add_entry(QString("e%1").arg(i),
                             login(QString("Entry %1").arg(i), pw, folder, i % 9 == 0, i % 4 == 0 ? "JBSWY3DPEHPK3PXP" : ""),
                             deleted, 1700000000 + i);
            }
        }
        w = std::make_unique<MainWindow>(v, prefs, nullptr);
        w->show();
    }
};

World& world()
{
    static World* wd = new World;
    return *wd;
}

// Rebuilds the side navigation of `w` on the view "all", as every view
// switch does; with `changed` the vault has changed before each rebuild, so
// every entry is counted again (the first rebuild after an edit).
void build_nav_of(benchmark::State& state, MainWindow& w, bool changed = false)
{
    w.filter = QStringLiteral("all");
    for (auto _ : state) {
        if (changed)
            w.v->note_change();
        w.build_nav();
    }
    state.counters["rows"] = w.nav->count();
}

void BM_build_nav(benchmark::State& state)
{
    build_nav_of(state, *world().w);
}
BENCHMARK(BM_build_nav)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_build_nav_changed(benchmark::State& state)
{
    build_nav_of(state, *world().w, true);
}
BENCHMARK(BM_build_nav_changed)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_dashboard(benchmark::State& state)
{
    MainWindow& w = *world().w;
    for (auto _ : state) {
        w.go(QStringLiteral("page:home"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_dashboard)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// A real vault file of 10,000 entries with two registered keys.
struct FileWorld {
    TempHome home;
    Prefs prefs;
    std::unique_ptr<MainWindow> w;

    FileWorld()
    {
        remove_at_exit(home);
        auto made = make_vault(home.path("Bench.vellkeep"));
        std::shared_ptr<Vault> v = made.first;
        add_logins(*v, 10000);
        v->save();
        enroll(*v, SoftYubiKey::make(4711), "Desk");
        enroll(*v, SoftYubiKey::make(std::nullopt), "Spare");
        w = std::make_unique<MainWindow>(v, prefs, nullptr);
        w->show();
    }
};

FileWorld& file_world()
{
    static FileWorld* fw = new FileWorld;
    return *fw;
}

void BM_settings_page(benchmark::State& state)
{
    MainWindow& w = *file_world().w;
    for (auto _ : state) {
        w.go(QStringLiteral("page:settings"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_settings_page)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_build_nav_file(benchmark::State& state)
{
    build_nav_of(state, *file_world().w);
}
BENCHMARK(BM_build_nav_file)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// ---- unlocking through the start window ----

using Clock = std::chrono::steady_clock;

// Watches unlocks through the start window of `app`: when a job's outcome
// reaches the GUI thread, and when the main window it opens has painted
// for the first time (every widget of that first paint).
class UnlockWatch : public QObject {
public:
    explicit UnlockWatch(App& app) : app_(app) { qApp->installEventFilter(this); }
    ~UnlockWatch() override { qApp->removeEventFilter(this); }

    // Types `password` on the unlock page of `path` and presses Enter, then
    // waits for the main window's first paint. Milliseconds from the job's
    // end to that paint; negative when no main window painted in a minute.
    double unlock(const QString& path, const QString& password)
    {
        app_.prefs->add_recent(path);
        app_.start->show_unlock(path);
        app_.start->show();
        QCoreApplication::processEvents();
        done_ = false;
        job_end_ = painted_ = Clock::time_point();
        app_.start->pw->setText(password);
        app_.start->unlock();
        QTimer::singleShot(60000, &loop_, &QEventLoop::quit);
        loop_.exec();
        if (!done_) {
            std::fprintf(stderr, "unlock: %s\n", qPrintable(app_.start->status->text()));
            return -1;
        }
        return std::chrono::duration<double, std::milli>(painted_ - job_end_).count();
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // A job's outcome comes as a queued call; the last one before the
        // main window exists is the unlock's, which builds and shows it.
        if (e->type() == QEvent::MetaCall && !app_.main && bg_jobs_pending() > 0) {
            job_end_ = Clock::now();
        } else if (e->type() == QEvent::Paint && !done_ && app_.main && o->isWidgetType() &&
                   static_cast<QWidget*>(o)->window() == app_.main.data()) {
            done_ = true;
            // Queued: it runs once the whole window has been painted.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    painted_ = Clock::now();
                    loop_.quit();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    App& app_;
    QEventLoop loop_;
    bool done_ = false;
    Clock::time_point job_end_, painted_;
};

// A vault file of 10,000 entries in `home`, with the cheap key derivation.
QString unlock_vault(const TempHome& home)
{
    const QString path = home.path(QStringLiteral("Unlock.vellkeep"));
    auto v = make_vault(path).first;
    add_logins(*v, 10000);
    v->save();
    v->lock();
    return path;
}

struct UnlockWorld {
    TempHome home;
    QString path;
    std::unique_ptr<App> app;
    std::unique_ptr<UnlockWatch> watch;

    UnlockWorld()
    {
        remove_at_exit(home);
        path = unlock_vault(home);
        app = std::make_unique<App>();
        watch = std::make_unique<UnlockWatch>(*app);
    }
};

UnlockWorld& unlock_world()
{
    static UnlockWorld* uw = new UnlockWorld;
    return *uw;
}

double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_enter_to_painted(benchmark::State& state)
{
    UnlockWorld& uw = unlock_world();
    std::vector<double> ms;
    for (auto _ : state) {
        const double t = uw.watch->unlock(uw.path, QString::fromUtf8(PASSWORD));
        if (t < 0 || !uw.app->main) {
            state.SkipWithError("the unlock opened no main window");
            break;
        }
        state.SetIterationTime(t / 1000);
        ms.push_back(t);
        uw.app->main->lock();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["painted_ms"] = median_of(ms);
}
BENCHMARK(BM_enter_to_painted)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

const char* const OPEN_WINDOW = "--open-window";

// The resident set and the heap in use of this process, in KiB.
std::pair<long, long> memory_kib()
{
    const long rss = test::status_kib("VmRSS:");
    const struct mallinfo2 mi = mallinfo2();
    return {rss, long((mi.uordblks + mi.hblkhd) / 1024)};
}

// The child: starts the program's controller in a home of its own, unlocks
// the vault file at `path` as a user does, lets the window settle and
// prints its memory.
int open_window_child(const QString& path)
{
    TempHome home;
    App app;
    UnlockWatch watch(app);
    if (watch.unlock(path, QString::fromUtf8(PASSWORD)) < 0)
        return 1;
    // What the window does once it is on screen (deferred deletes, timers
    // due at once) runs before the memory is read.
    QEventLoop settle;
    QTimer::singleShot(1000, &settle, &QEventLoop::quit);
    settle.exec();
    const auto [rss, heap] = memory_kib();
    std::printf("rss_kib=%ld heap_kib=%ld\n", rss, heap);
    std::fflush(stdout);
    return 0;
}

void BM_memory_open(benchmark::State& state)
{
    const QString path = unlock_world().path;
    std::vector<double> rss, heap;
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(OPEN_WINDOW), path});
        if (!child.waitForFinished(120000) || child.exitCode() != 0) {
            state.SkipWithError("the child opened no main window");
            break;
        }
        long r = -1, h = -1;
        if (std::sscanf(child.readAllStandardOutput().constData(), "rss_kib=%ld heap_kib=%ld", &r, &h) != 2) {
            state.SkipWithError("the child printed no figures");
            break;
        }
        rss.push_back(double(r) / 1024);
        heap.push_back(double(h) / 1024);
    }
    state.counters["rss_mib"] = median_of(rss);
    state.counters["heap_mib"] = median_of(heap);
}
BENCHMARK(BM_memory_open)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], OPEN_WINDOW) == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return open_window_child(QString::fromLocal8Bit(argv[2]));
    }
    return vk::bench::run_widget_benchmarks(argc, argv);
}
