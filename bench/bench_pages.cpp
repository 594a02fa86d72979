// The tool pages, offscreen, under the program's own look (VK_BENCH_NOSTYLE
// leaves the style sheet out, for comparison): the health page built on
// 10,000 logins; the authenticator page of 500 tiles, first as the window
// shows it (the first tiles, the old page gone), then whole, with the
// longest single turn of the event loop while its tiles come in; one code
// refresh of those 500 tiles; and leaving that page. Targets: health under
// 300 ms, the authenticator page under 250 ms and no turn longer than that,
// tick_otp under 15 ms.

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <memory>

#include "tests/items/memvault.h"
#include "tests/pages/pagesfixture.h"
#include "tests/support/temphome.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/ui.h"

using namespace vk;
using namespace vk::test;

namespace {

struct World {
    TempHome home;
    Prefs prefs;
    std::shared_ptr<MemVault> health_v = std::make_shared<MemVault>();
    std::shared_ptr<MemVault> auth_v = std::make_shared<MemVault>();
    std::unique_ptr<MainWindow> health_w, auth_w;

    World()
    {
        for (int i = 0; i < 10000; ++i) {
            // Every tenth password repeats, every seventh is weak, every
            // fifth login has a key and every ninth a plain http address.
            const QString pw = i % 10 == 0 ? QString("shared-Password-77!")
                               : i % 7 == 0 ? QString("abc%1").arg(i)
                                            : QString("Qx7!vault-entry-%1-pass").arg(i);
            Json uris = Json::array({u8(QString("https://site%1.example/login").arg(i))});
            if (i % 9 == 0)
                uris.push_back(u8(QString("http://old%1.example").arg(i)));
            health_v->add(login(QString("Entry %1").arg(i), pw, i % 5 == 0 ? KEY : QString(), uris));
        }
        for (int i = 0; i < 500; ++i)
            auth_v->add(login(QString("Site %1").arg((i * 7919) % 500), "pw", i % 3 ? KEY : QString(
                "otpauth://totp/Site:me?secret=" + KEY + "&digits=8&period=60"), Json::array(), "me"));
        health_w = std::make_unique<MainWindow>(health_v, prefs, nullptr);
        auth_w = std::make_unique<MainWindow>(auth_v, prefs, nullptr);
        health_w->show();
        auth_w->show();
    }
};

World& world()
{
    static World* wd = new World;
    return *wd;
}

void BM_health_page(benchmark::State& state)
{
    MainWindow& w = *world().health_w;
    for (auto _ : state) {
        w.go(QStringLiteral("page:health"));
        // What the event loop does between two visits: the old page goes,
        // and the new one is polished and laid out.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_health_page)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_auth_page(benchmark::State& state)
{
    MainWindow& w = *world().auth_w;
    for (auto _ : state) {
        w.go(QStringLiteral("page:auth"));
        // What the event loop does between two visits: the old page goes,
        // and the new one is polished and laid out.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["tiles"] = double(w.otp_widgets.size());
}
BENCHMARK(BM_auth_page)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// Event-loop turns until every tile is built; the longest one in `longest`.
void finish_tiles(MainWindow& w, size_t tiles, double& longest)
{
    for (int turn = 0; turn < 1000 && w.otp_widgets.size() < tiles; ++turn) {
        const auto t0 = std::chrono::steady_clock::now();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
}

void BM_auth_page_whole(benchmark::State& state)
{
    MainWindow& w = *world().auth_w;
    double longest = 0;
    for (auto _ : state) {
        w.go(QStringLiteral("page:auth"));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        finish_tiles(w, 500, longest);
    }
    state.counters["tiles"] = double(w.otp_widgets.size());
    state.counters["longest_turn_ms"] = longest;
}
BENCHMARK(BM_auth_page_whole)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// From the whole authenticator page to the generator page.
void BM_leave_auth_page(benchmark::State& state)
{
    MainWindow& w = *world().auth_w;
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.go(QStringLiteral("page:auth"));
        finish_tiles(w, 500, longest);
        QCoreApplication::sendPostedEvents();
        state.ResumeTiming();
        w.go(QStringLiteral("page:gen"));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_leave_auth_page)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_tick_otp(benchmark::State& state)
{
    MainWindow& w = *world().auth_w;
    w.go(QStringLiteral("page:auth"));
    double longest = 0;
    finish_tiles(w, 500, longest);
    for (auto _ : state)
        w.tick_otp();
    state.counters["rows"] = double(w.otp_widgets.size());
}
BENCHMARK(BM_tick_otp)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!qEnvironmentVariableIsSet("VK_BENCH_NOSTYLE"))
        apply_look(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
