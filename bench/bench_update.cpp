// The installer download: 100 MB from the stand-in update server over TLS
// (throughput and how much the process grows while it runs), and the
// SHA-256 of the downloaded file.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>

#include <fstream>
#include <string>

#include "tests/support/standin.h"
#include "tests/update/updfixture.h"

using namespace vk;
using namespace vk::test;

namespace {

// 104,857,600 bytes, exactly 1,600 blocks of 65,536; a size that is no multiple of the block would
// make the hash loop below run past it.
constexpr qint64 SIZE = 100LL << 20;

// Resident set size of this process in KiB (from /proc).
long rss_kib()
{
    // A line such as "VmRSS:   51200 kB" gives 51200: stol skips the blanks and stops at the unit.
    // Without such a line the result is 0.
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// The record of a 100 MB pattern installer published on the stand-in
// (byte i is i mod 256; its hash is made here the same way).
struct Published {
    // Declared before env, so it outlives it; its port goes into env's address.
    StandIn svc;
    std::unique_ptr<UpdateEnv> env;
    Json rec;

    Published()
    {
        env = std::make_unique<UpdateEnv>(true, QStringLiteral("127.0.0.1:%1").arg(svc.port()));
        QByteArray block(65536, Qt::Uninitialized);
        // 65,536 is a multiple of 256, so the pattern runs on from block to block without a break.
        for (int i = 0; i < block.size(); ++i)
            block[i] = char(i & 0xFF);
        QCryptographicHash h(QCryptographicHash::Sha256);
        for (qint64 done = 0; done < SIZE; done += block.size())
            h.addData(block);
        rec = {{"product", "tessarydesk"},
               {"version", "1.5.0"},
               {"url", (updater::URL_PREFIX() + "Vellkeep-Setup-1.5.0.exe").toStdString()},
               {"sha256", h.result().toHex().toStdString()},
               {"size", SIZE},
               {"min_edition", "standard"}};
        rec = env->key.signed_record(rec);
        svc.seed({{"update", {{"feed", rec}, {"files", Json::array({{{"name", "Vellkeep-Setup-1.5.0.exe"},
                                                                    {"size", SIZE}}})}}}});
    }
};

std::unique_ptr<Published> g_published;

// Built on first use, inside a benchmark and so after main has made the QCoreApplication; both
// benchmarks then share it.
Published& published()
{
    if (!g_published)
        g_published = std::make_unique<Published>();
    return *g_published;
}

void BM_download_100MB(benchmark::State& state)
{
    Published& p = published();
    long growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(updater::download_folder() + "/Vellkeep-Setup-1.5.0.exe");
        const long before = rss_kib();
        long peak = before;
        state.ResumeTiming();
        const QString setup = updater::download(p.rec, [&](std::int64_t n, std::int64_t) {
            // Samples memory only within the first 64 KiB past each 8 MiB mark, to keep /proc
            // reads few in the timed part: n = 8,400,000 is 11,392 past a mark and is sampled,
            // 9,000,000 is not.
            if ((n & ((8 << 20) - 1)) < 65536)
                peak = std::max(peak, rss_kib());
        });
        benchmark::DoNotOptimize(setup);
        state.PauseTiming();
        growth = std::max(growth, std::max(peak, rss_kib()) - before);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * SIZE);
    state.counters["rss_growth_MiB"] = double(growth) / 1024.0;
}
// Wall-clock time sets the rate, as time spent waiting for data uses no processor time.
BENCHMARK(BM_download_100MB)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();

void BM_sha256_100MB(benchmark::State& state)
{
    Published& p = published();
    // Fetched before the loop, so only the hashing is timed.
    const QString setup = updater::download(p.rec);
    for (auto _ : state)
        benchmark::DoNotOptimize(updater::_sha(setup));
    state.SetBytesProcessed(state.iterations() * SIZE);
}
BENCHMARK(BM_sha256_100MB)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Left to static destruction, the fixture would outlive app, which ends with main.
    g_published.reset();
    return 0;
}
