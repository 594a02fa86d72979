// One search keystroke in the entry list: the search box's text changes and
// the whole list of 10,000 (or 100,000) entries is filtered, sorted and
// refilled. Targets: under 8 ms at 10,000, under 80 ms at 100,000. Then the
// parts: the rules read from the records, the entry index's scan, the
// index build, and a refill after a change.

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/widgetbench.h"
#include "tests/items/itemsfixture.h"
#include "vellkeep/items/entrylist.h"
#include "vellkeep/core/vaultcore.h"
#include "vellkeep/items/listrules.h"

using namespace vk;

namespace {

void fill(test::ItemsWindow& h, int n)
{
    for (int i = 0; i < n; ++i) {
        Json d = new_item(i % 10 == 0 ? "card" : i % 10 == 1 ? "note" : "login");
        // Mostly plain names, every tenth with accents.
        const int k = (i * 7919) % n;
        d["name"] = u8(i % 10 == 5 ? QStringLiteral("\u00c9t\u00e9 %1").arg(k) : QStringLiteral("Site %1").arg(k));
        d["notes"] = "Remember the example notes for this entry";
        if (d.contains("login")) {
            d["login"]["username"] = u8(QStringLiteral("user%1@example.com").arg(i));
            d["login"]["password"] = "secret";
            d["login"]["uris"] = Json::array({u8(QStringLiteral("https://login%1.example.org").arg(i))});
        }
        if (d.contains("card"))
            d["card"]["holder"] = "Alex Example";
        h.v.add(d);
    }
}

void BM_search_keystroke(benchmark::State& state)
{
    test::ItemsWindow h;
    fill(h, int(state.range(0)));
    h.w().go("all");
    // Typing and taking back one letter: every entry matches both texts,
    // so each keystroke refills all rows (the worst case).
    const QString texts[2] = {QStringLiteral("exampl"), QStringLiteral("example")};
    int k = 0;
    for (auto _ : state) {
        h.w().searchbox->setText(texts[k ^= 1]);
        benchmark::DoNotOptimize(h.w().items->count());
    }
    state.counters["rows"] = h.w().items->count();
}
BENCHMARK(BM_search_keystroke)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The slope of log time against log entries of that keystroke from 10,000
// to 100,000 entries (target 1.05 or less): both lists take turns in each
// round, so the load of the machine weighs on both alike.
void BM_search_growth(benchmark::State& state)
{
    test::ItemsWindow small, large;
    fill(small, 10000);
    fill(large, 100000);
    test::ItemsWindow* windows[2] = {&small, &large};
    std::vector<double> times[2];
    const QString texts[2] = {QStringLiteral("exampl"), QStringLiteral("example")};
    int k = 0;
    for (test::ItemsWindow* h : windows)
        h->w().go("all");
    for (auto _ : state) {
        k ^= 1;
        for (int i = 0; i < 2; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            windows[i]->w().searchbox->setText(texts[k]);
            times[i].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            benchmark::DoNotOptimize(windows[i]->w().items->count());
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double a = median(times[0]), b = median(times[1]);
    const double slope = std::log(b / a) / std::log(10.0);
    state.counters["slope"] = slope;
    std::printf("search keystroke of 10000 / 100000 entries: median %.2f / %.2f ms, slope %.2f (target 1.05 or less)\n",
                1000 * a, 1000 * b, slope);
}
BENCHMARK(BM_search_growth)->Unit(benchmark::kMillisecond)->Iterations(21);

// The list rules alone for the same keystroke: filter, sort and row texts,
// no widgets.
void BM_search_rules(benchmark::State& state)
{
    test::ItemsWindow h;
    fill(h, int(state.range(0)));
    const QString texts[2] = {QStringLiteral("exampl"), QStringLiteral("example")};
    int k = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        const std::vector<ListRow> r = list_rows(h.v.items(), {}, QStringLiteral("all"), texts[k ^= 1]);
        rows = r.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_search_rules)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The entry index the list keeps between keystrokes: one keystroke's scan
// (filter and order, no widgets) ...
void BM_search_index(benchmark::State& state)
{
    test::ItemsWindow h;
    fill(h, int(state.range(0)));
    EntryIndex index;
    index.update(h.v.items(), h.v.changes());
    const QString texts[2] = {QStringLiteral("exampl"), QStringLiteral("example")};
    int k = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        rows = index.pick({}, QStringLiteral("all"), texts[k ^= 1]).size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_search_index)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// ... and reading it again, as the first keystroke or refill after a change
// does.
void BM_index_build(benchmark::State& state)
{
    test::ItemsWindow h;
    fill(h, int(state.range(0)));
    EntryIndex index;
    for (auto _ : state) {
        h.v.note_change();
        benchmark::DoNotOptimize(index.update(h.v.items(), h.v.changes()));
    }
    state.counters["rows"] = double(index.size());
}
BENCHMARK(BM_index_build)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A refill after an edit: the change, the index read again and every row
// shown (the keystroke's cost plus the index build).
void BM_refill_after_change(benchmark::State& state)
{
    test::ItemsWindow h;
    fill(h, int(state.range(0)));
    h.w().go("all");
    for (auto _ : state) {
        h.v.note_change();
        h.w().fill_list();
        benchmark::DoNotOptimize(h.w().items->count());
    }
    state.counters["rows"] = h.w().items->count();
}
BENCHMARK(BM_refill_after_change)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

VK_WIDGET_BENCH_MAIN()
