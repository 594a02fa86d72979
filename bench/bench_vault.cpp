// Vault file costs: unlocking a large vault against one bare key
// derivation, saving, and merging another computer's save.

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

#include "tests/support/vaultfixture.h"
#include "vellkeep/core/clock.h"
#include "vellkeep/core/crypto.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vaultcore.h"
#include "vellkeep/platform/fileops.h"

using namespace vk;
using namespace vk::test;

namespace {

using Clock = std::chrono::steady_clock;
double secs(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

QTemporaryDir& dir()
{
    static QTemporaryDir d;
    return d;
}

QString vault_with(int entries, const Json& kdf, const QString& name)
{
    const QString p = dir().path() + "/" + name + ".vellkeep";
    if (!QFile::exists(p)) {
        auto v = Vault::create(p, PASSWORD, kdf).first;
        add_logins(*v, entries);
        v->save();
    }
    return p;
}

// Unlocking costs one key derivation and little else: the counter "ratio"
// is the open time over one bare master_bits with the same record.
void BM_open_10k_vs_kdf(benchmark::State& state)
{
    const QString p = vault_with(10000, KDF_DEFAULT, "big-default");
    const Json doc = Vault::read_doc(p);
    double total_open = 0, total_kdf = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        QByteArray m = master_bits(PASSWORD, json_text(doc["salt"]), doc["kdf"]);
        auto t1 = Clock::now();
        auto v = Vault::open(p, PASSWORD);
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(m);
        benchmark::DoNotOptimize(v->items().size());
        total_kdf += secs(t0, t1);
        total_open += secs(t1, t2);
    }
    state.counters["kdf_s"] = total_kdf / double(state.iterations());
    state.counters["open_s"] = total_open / double(state.iterations());
    state.counters["ratio"] = total_open / total_kdf;
    std::printf("open of 10,000 entries / one master_bits = %.3f (target 1.10 or less)\n", total_open / total_kdf);
}
BENCHMARK(BM_open_10k_vs_kdf)->Unit(benchmark::kMillisecond)->Iterations(3);

// A whole save, split into its parts: sealing the payload, writing the
// JSON, and the file work (lock, backup, temporary file, flush, rename).
void BM_save(benchmark::State& state)
{
    const int n = int(state.range(0));
    const QString p = vault_with(n, cheap_kdf(), QStringLiteral("save-%1").arg(n));
    auto v = Vault::open(p, PASSWORD);
    double json = 0, seal = 0, total = 0;
    for (auto _ : state) {
        (*v->items()[0])["d"]["name"] = u8(QString::number(state.iterations()));
        auto t0 = Clock::now();
        v->save();
        auto t1 = Clock::now();
        total += secs(t0, t1);
        // The same payload's JSON and sealing, measured on their own.
        auto j0 = Clock::now();
        std::string text = "{\"items\":[";
        for (size_t i = 0; i < v->items().size(); ++i) {
            if (i)
                text += ',';
            text += dump_json(*v->items()[i], JSON_COMPACT);
        }
        text += "]}";
        const std::string docj = dump_json(v->doc(), JSON_FILE);
        auto j1 = Clock::now();
        const QString sealed = enc(v->vault_key(), QByteArray::fromStdString(text), AAD_DATA);
        auto j2 = Clock::now();
        benchmark::DoNotOptimize(sealed);
        benchmark::DoNotOptimize(docj);
        json += secs(j0, j1);
        seal += secs(j1, j2);
    }
    const double it = double(state.iterations());
    state.counters["json_ms"] = 1000 * json / it;
    state.counters["seal_ms"] = 1000 * seal / it;
    state.counters["file_ms"] = 1000 * std::max(0.0, total - json - seal) / it;
}
BENCHMARK(BM_save)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// Merging another computer's save of n entries into n entries (half of
// them newer on the disk): must be linear in n.
void BM_merge(benchmark::State& state)
{
    const int n = int(state.range(0));
    const QString p = vault_with(n, cheap_kdf(), QStringLiteral("merge-%1").arg(n));
    auto base = Vault::open(p, PASSWORD);
    Json disk = base->doc();
    {
        auto other = Vault::open(p, PASSWORD);
        for (int i = 0; i < n; i += 2)
            (*other->items()[size_t(i)])["d"]["name"] = "Newer elsewhere";
        add_logins(*other, n / 10, "Only there ");
        // As many tombstones as entries, so that joining them and filtering
        // by them count too.
        Json& purged = other->settings()["purged"];
        for (int i = 0; i < n; ++i)
            purged[u8(uuid4())] = now_ms();
        other->save();
        disk = disk_doc(p);
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto v = Vault::open(p, PASSWORD);
        // Back to the state before the other save, so every round merges.
        v->items() = copy_records(base->items());
        state.ResumeTiming();
        v->_merge_from(disk);
        benchmark::DoNotOptimize(v->items().size());
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_merge)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
