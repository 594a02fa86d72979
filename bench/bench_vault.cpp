// Vault file costs: unlocking a large vault against one bare key
// derivation, opening once in a new process (time, processor time and peak
// memory), saving, and merging another computer's save.

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <string>
#include <chrono>
#include <cmath>
#include <vector>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/procstatus.h"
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

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Lets the open's own thread finish and drops the vault, and waits until
// what it let go of is freed: none of that work weighs on the next round.
void settle_and_drop(std::shared_ptr<Vault>& v)
{
    benchmark::DoNotOptimize(v->_snap().size());
    v.reset();
    detail::finish_forgetting();
}

// One bare master_bits with KDF_DEFAULT, the yardstick of the ratios below.
double kdf_once(const Json& doc)
{
    auto t0 = Clock::now();
    QByteArray m = master_bits(PASSWORD, json_text(doc["salt"]), doc["kdf"]);
    benchmark::DoNotOptimize(m);
    return secs(t0, Clock::now());
}

// Unlocking costs one key derivation and little else: "ratio" is the
// median open time over the median of one bare master_bits with the same
// record, measured in turn in the same run.
void BM_open_vs_kdf(benchmark::State& state)
{
    const int n = int(state.range(0));
    const QString p = vault_with(n, KDF_DEFAULT, QStringLiteral("open-%1").arg(n));
    const Json doc = Vault::read_doc(p);
    std::vector<double> kdf, open;
    for (auto _ : state) {
        kdf.push_back(kdf_once(doc));
        auto t1 = Clock::now();
        auto v = Vault::open(p, PASSWORD);
        open.push_back(secs(t1, Clock::now()));
        benchmark::DoNotOptimize(v->items().size());
        settle_and_drop(v);
    }
    const double ratio = median(open) / median(kdf);
    state.counters["kdf_ms"] = 1000 * median(kdf);
    state.counters["open_ms"] = 1000 * median(open);
    state.counters["ratio"] = ratio;
    std::printf("open of %d entries: median %.1f ms, one master_bits %.1f ms, ratio %.2f (target 2.0 or less at 100,000)\n", n,
                1000 * median(open), 1000 * median(kdf), ratio);
}
BENCHMARK(BM_open_vs_kdf)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(7);

const char* const OPEN_ONCE = "--open-once";

double cpu_ms()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return 1e3 * double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-3 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// The child: opens the vault file at `path` once and prints the open's
// time, the processor time of all its threads and the growth of the
// resident set's peak.
int open_once_child(const char* path)
{
    const QString p = QString::fromLocal8Bit(path);
    const long rss = test::status_kib("VmRSS:");
    const double cpu0 = cpu_ms();
    const auto t0 = Clock::now();
    auto v = Vault::open(p, PASSWORD);
    const double wall = 1000 * secs(t0, Clock::now());
    std::printf("wall_ms=%.3f cpu_ms=%.3f peak_kib=%ld\n", wall, cpu_ms() - cpu0, test::status_kib("VmHWM:") - rss);
    std::fflush(stdout);
    // What the vault lets go of at exit is of no interest here.
    _exit(v ? 0 : 1);
}

// Opening a vault as a user does: once, in a process that has done nothing
// else, so that all the memory it takes is new to it (a process that opens
// again reuses what it freed). Each round runs this program anew; the vault
// is made by the cheap derivation, so the figures are the open's own work.
void BM_open_new_process(benchmark::State& state)
{
    const int n = int(state.range(0));
    const QString p = vault_with(n, cheap_kdf(), QStringLiteral("open-new-%1").arg(n));
    const QByteArray path = p.toLocal8Bit();
    std::vector<double> wall, cpu, peak;
    for (auto _ : state) {
        int out[2];
        if (pipe(out) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* const argv[] = {const_cast<char*>("bench_vault"), const_cast<char*>(OPEN_ONCE), const_cast<char*>(path.constData()), nullptr};
        pid_t child = -1;
        const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string text;
        char buf[256];
        for (ssize_t k; (k = ::read(out[0], buf, sizeof buf)) > 0;)
            text.append(buf, size_t(k));
        ::close(out[0]);
        int status = 0;
        double w = 0, c = 0;
        long kib = 0;
        if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0
            || std::sscanf(text.c_str(), "wall_ms=%lf cpu_ms=%lf peak_kib=%ld", &w, &c, &kib) != 3) {
            state.SkipWithError("the child did not open the vault");
            return;
        }
        wall.push_back(w);
        cpu.push_back(c);
        peak.push_back(double(kib) / 1024);
    }
    state.counters["open_ms"] = median(wall);
    state.counters["cpu_ms"] = median(cpu);
    state.counters["peak_MB"] = median(peak);
    std::printf("open of %d entries in a new process: median %.1f ms, %.1f ms of processor time, peak memory %.1f MB more\n", n,
                median(wall), median(cpu), median(peak));
}
BENCHMARK(BM_open_new_process)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(7);

// Gives the vault `tombs` tombstones of removed entries, and saves.
void add_tombstones(Vault& v, int tombs)
{
    Json purged = Json::object();
    const std::int64_t now = now_ms();
    for (int i = 0; i < tombs; ++i)
        purged[u8(uuid4())] = now;
    v.settings()["purged"] = std::move(purged);
    v.save();
}

// Opening a vault of 10,000 entries that carries 20,000 or 40,000
// tombstones, against one without: the opens take turns in each round, and
// "ratio_20000" and "ratio_40000" are the medians over the median without
// (target 1.2 or less each).
void BM_open_tombstones(benchmark::State& state)
{
    const int counts[3] = {0, 20000, 40000};
    QString paths[3];
    for (int k = 0; k < 3; ++k) {
        paths[k] = vault_with(10000, cheap_kdf(), QStringLiteral("open-tombs-%1").arg(counts[k]));
        if (counts[k] > 0)
            add_tombstones(*Vault::open(paths[k], PASSWORD), counts[k]);
    }
    std::vector<double> times[3];
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            auto t0 = Clock::now();
            auto v = Vault::open(paths[k], PASSWORD);
            times[k].push_back(secs(t0, Clock::now()));
            benchmark::DoNotOptimize(v->items().size());
            settle_and_drop(v);
        }
    }
    const double none = median(times[0]);
    for (int k = 1; k < 3; ++k) {
        state.counters["ratio_" + std::to_string(counts[k])] = median(times[k]) / none;
        std::printf("open of 10000 entries with %d tombstones: median %.1f ms, without %.1f ms, ratio %.2f (target 1.2 or less)\n",
                    counts[k], 1000 * median(times[k]), 1000 * none, median(times[k]) / none);
    }
}
BENCHMARK(BM_open_tombstones)->Unit(benchmark::kMillisecond)->Iterations(25);

// The slope of log time against log entries from 10,000 to 100,000 of two
// costs that must grow no faster than the vault (target 1.05 or less): an
// open (the cheap key derivation, so the rest shows) and a lock (after the
// open has settled). Both sizes take turns in each round.
double slope(double small, double large) { return std::log(large / small) / std::log(10.0); }

void BM_growth_open_lock(benchmark::State& state)
{
    const int sizes[2] = {10000, 100000};
    QString paths[2];
    for (int k = 0; k < 2; ++k)
        paths[k] = vault_with(sizes[k], cheap_kdf(), QStringLiteral("growth-%1").arg(sizes[k]));
    std::vector<double> open[2], lock[2];
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            auto t0 = Clock::now();
            auto v = Vault::open(paths[k], PASSWORD);
            open[k].push_back(secs(t0, Clock::now()));
            // What the open left to finish on its own thread is done before
            // the lock is timed, as it is long before a user locks.
            benchmark::DoNotOptimize(v->_snap().size());
            auto t1 = Clock::now();
            v->lock();
            lock[k].push_back(secs(t1, Clock::now()));
            settle_and_drop(v);
        }
    }
    const double so = slope(median(open[0]), median(open[1]));
    const double sl = slope(median(lock[0]), median(lock[1]));
    state.counters["open_slope"] = so;
    state.counters["lock_slope"] = sl;
    state.counters["lock_100000_ms"] = 1000 * median(lock[1]);
    std::printf("open of 10000 / 100000 entries: median %.1f / %.1f ms, slope %.2f (target 1.05 or less)\n",
                1000 * median(open[0]), 1000 * median(open[1]), so);
    std::printf("lock of 10000 / 100000 entries: median %.2f / %.2f ms, slope %.2f (targets 1.05 or less, 50 ms or less)\n",
                1000 * median(lock[0]), 1000 * median(lock[1]), sl);
}
BENCHMARK(BM_growth_open_lock)->Unit(benchmark::kMillisecond)->Iterations(7);

// A save after one edit, over one bare master_bits: `tombs` tombstones of
// removed entries travel with every save, so "ratio" must stay flat as
// they grow.
void BM_save_edit_vs_kdf(benchmark::State& state)
{
    const int n = int(state.range(0));
    const int tombs = int(state.range(1));
    const QString p = vault_with(n, cheap_kdf(), QStringLiteral("edit-%1-%2").arg(n).arg(tombs));
    const Json kdf_doc = Vault::read_doc(vault_with(1, KDF_DEFAULT, QStringLiteral("kdf-yardstick")));
    auto v = Vault::open(p, PASSWORD);
    if (tombs > 0 && !v->settings().contains("purged"))
        add_tombstones(*v, tombs);
    std::vector<double> kdf, save;
    int k = 0;
    for (auto _ : state) {
        kdf.push_back(kdf_once(kdf_doc));
        ++k;
        (*v->items()[size_t(k % n)])["d"]["name"] = u8(QStringLiteral("Edited %1").arg(k));
        auto t0 = Clock::now();
        v->save();
        save.push_back(secs(t0, Clock::now()));
    }
    const double ratio = median(save) / median(kdf);
    state.counters["save_ms"] = 1000 * median(save);
    state.counters["kdf_ms"] = 1000 * median(kdf);
    state.counters["ratio"] = ratio;
    std::printf("save after one edit, %d entries, %d tombstones: median %.1f ms, one master_bits %.1f ms, ratio %.2f "
                "(target 3.0 or less at 100,000)\n",
                n, tombs, 1000 * median(save), 1000 * median(kdf), ratio);
}
BENCHMARK(BM_save_edit_vs_kdf)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({10000, 20000})
    ->Args({100000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

// The growth of a save after one edit from 10,000 to 100,000 entries,
// both saved in turn in every round: "slope" is the growth of time against
// size on a log-log scale (1 is linear; target 1.05 or less).
void BM_save_growth(benchmark::State& state)
{
    const int sizes[2] = {10000, 100000};
    std::shared_ptr<Vault> vaults[2];
    for (int s = 0; s < 2; ++s)
        vaults[s] = Vault::open(vault_with(sizes[s], cheap_kdf(), QStringLiteral("growth-%1").arg(sizes[s])), PASSWORD);
    std::vector<double> times[2];
    int k = 0;
    for (auto _ : state) {
        ++k;
        for (int s = 0; s < 2; ++s) {
            (*vaults[s]->items()[size_t(k * 7919 % sizes[s])])["d"]["name"] = u8(QStringLiteral("Grown %1").arg(k));
            auto t0 = Clock::now();
            vaults[s]->save();
            times[s].push_back(secs(t0, Clock::now()));
        }
    }
    const double slope = std::log(median(times[1]) / median(times[0])) / std::log(10.0);
    state.counters["save10k_ms"] = 1000 * median(times[0]);
    state.counters["save100k_ms"] = 1000 * median(times[1]);
    state.counters["slope"] = slope;
    std::printf("save after one edit, 10,000 -> 100,000 entries: median %.1f -> %.1f ms, slope %.2f (target 1.05 or less)\n",
                1000 * median(times[0]), 1000 * median(times[1]), slope);
}
BENCHMARK(BM_save_growth)->Unit(benchmark::kMillisecond)->Iterations(9);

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

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], OPEN_ONCE) == 0)
        return open_once_child(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
