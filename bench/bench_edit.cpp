// One edit of a large vault file from the window: put_item, trash and
// delete_forever on 10,000 entries (with and without 20,000 tombstones),
// each against a bare save of the same file in the same run, and the same
// put_item under a copy of every record. "over_save"
// is the median edit time over the median save time: the edit itself
// must add little to the save it ends with, at every size.

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <vector>

#include "tests/support/vaultfixture.h"
#include "vellkeep/core/clock.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vaultcore.h"

using namespace vk;
using namespace vk::test;

namespace {

using Clock = std::chrono::steady_clock;
double secs(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

QTemporaryDir& dir()
{
    static QTemporaryDir d;
    return d;
}

std::shared_ptr<Vault> vault_with(int entries, int tombs)
{
    static int made = 0;
    auto v = Vault::create(dir().filePath(QStringLiteral("edit-%1.vellkeep").arg(++made)), PASSWORD,
                           cheap_kdf()).first;
    add_logins(*v, entries);
    Json t = Json::object();
    auto& m = members_of(t);
    const double now = double(now_ms());
    for (int i = 0; i < tombs; ++i)
        m.emplace_back("gone-" + std::to_string(i), now - double(i));
    v->settings()["purged"] = std::move(t);
    v->save();
    return v;
}

// WHOLE_COPY: the same put_item inside change_atomically, which copies
// every record first (what every edit did before its copy was narrowed).
enum Op { PUT, TRASH, DELETE, WHOLE_COPY };

void BM_edit(benchmark::State& state)
{
    const int n = int(state.range(0));
    const Op op = Op(state.range(1));
    auto v = vault_with(n, int(state.range(2)));
    std::vector<double> edit, save;
    int round = 0;
    for (auto _ : state) {
        ++round;
        const ItemRecord r = v->items()[size_t(round * 7919) % v->items().size()];
        const QString id = json_text((*r)["id"]);
        Json d = (*r)["d"];
        d["notes"] = u8(QStringLiteral("Edit %1").arg(round));
        auto t0 = Clock::now();
        if (op == PUT)
            v->put_item(d, id);
        else if (op == TRASH)
            v->trash(id, !is_set((*r)["deleted"]));
        else if (op == DELETE)
            v->delete_forever(id);
        else
            v->change_atomically([&] { v->put_item(d, id); });
        auto t1 = Clock::now();
        if (op == DELETE)
            v->put_item(d); // keeps the count
        (*v->items()[0])["d"]["notes"] = u8(QStringLiteral("Save %1").arg(round));
        auto t2 = Clock::now();
        v->save();
        auto t3 = Clock::now();
        edit.push_back(secs(t0, t1));
        save.push_back(secs(t2, t3));
        state.SetIterationTime(secs(t0, t1));
    }
    state.counters["edit_ms"] = 1000 * median(edit);
    state.counters["save_ms"] = 1000 * median(save);
    state.counters["over_save"] = median(edit) / std::max(1e-9, median(save));
}

} // namespace

BENCHMARK(BM_edit)
    ->ArgNames({"entries", "op", "tombs"})
    ->Args({1000, PUT, 0})
    ->Args({10000, PUT, 0})
    ->Args({10000, PUT, 20000})
    ->Args({1000, WHOLE_COPY, 0})
    ->Args({10000, WHOLE_COPY, 0})
    ->Args({10000, WHOLE_COPY, 20000})
    ->Args({10000, TRASH, 0})
    ->Args({10000, DELETE, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

BENCHMARK_MAIN();
