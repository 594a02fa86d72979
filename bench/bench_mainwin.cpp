// The main window's two rebuilds that run on every view switch, offscreen,
// on a vault of 10,000 entries in 300 folders: the side navigation and the
// dashboard. Targets: build_nav under 5 ms, the dashboard under 150 ms.
// And the settings page of a vault file of 10,000 entries with two
// YubiKeys: under 50 ms; the side navigation of that vault file (its
// records as the vault core keeps them) is measured too.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QListWidget>

#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/widgetbench.h"
#include "tests/mainwin/fakevault.h"
#include "tests/support/temphome.h"
#include "tests/support/vaultfixture.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/ui.h"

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

// Rebuilds the side navigation of `w` on the view "all", every time from
// the vault's records.
void build_nav_of(benchmark::State& state, MainWindow& w)
{
    w.filter = QStringLiteral("all");
    for (auto _ : state)
        w.build_nav();
    state.counters["rows"] = w.nav->count();
}

void BM_build_nav(benchmark::State& state)
{
    build_nav_of(state, *world().w);
}
BENCHMARK(BM_build_nav)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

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

} // namespace

VK_WIDGET_BENCH_MAIN()
