// master_bits with KDF_DEFAULT beside a bare argon2_hash with the same
// parameters, measured in one run; prints master_bits' overhead as a ratio.

#include <benchmark/benchmark.h>

#include <argon2.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "vellkeep/core/crypto.h"

namespace {

const QString PASSWORD = QStringLiteral("correct horse battery staple");
const QByteArray SALT = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");

void BM_master_bits(benchmark::State& state)
{
    const QString salt_b64 = vk::b64(SALT);
    for (auto _ : state)
        benchmark::DoNotOptimize(vk::master_bits(PASSWORD, salt_b64, vk::KDF_DEFAULT));
}

void BM_argon2_hash(benchmark::State& state)
{
    const vk::Json& k = vk::KDF_DEFAULT;
    const auto passes = k["iterations"].get<std::uint32_t>();
    const auto memory = k["memory"].get<std::uint32_t>();
    const auto lanes = k["parallelism"].get<std::uint32_t>();
    const QByteArray pw = PASSWORD.toUtf8();
    unsigned char out[32];
    for (auto _ : state) {
        const int rc = argon2_hash(passes, memory, lanes, pw.constData(), size_t(pw.size()), SALT.constData(),
                                   size_t(SALT.size()), out, sizeof out, nullptr, 0, Argon2_id, ARGON2_VERSION_NUMBER);
        if (rc != ARGON2_OK)
            state.SkipWithError(argon2_error_message(rc));
        benchmark::DoNotOptimize(out);
    }
}

// Argon2 runs its lanes on threads of its own, so wall time is what counts.
BENCHMARK(BM_master_bits)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_argon2_hash)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(9)->ReportAggregatesOnly(true);

// Console output as usual, plus the median of each benchmark kept aside.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    MedianReporter() : ConsoleReporter(OO_Tabular) {}
    std::map<std::string, double> median;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.aggregate_name == "median")
                median[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Repetitions of the two run interleaved, so that a change in the
    // machine's load falls on both sides of the ratio alike.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int n = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    argc = n;
    argv = args.data();
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto mb = reporter.median.find("BM_master_bits");
    const auto ah = reporter.median.find("BM_argon2_hash");
    if (mb != reporter.median.end() && ah != reporter.median.end() && ah->second > 0)
        std::printf("master_bits / argon2_hash (median wall time): %.3f (target <= 1.05)\n", mb->second / ah->second);
    return 0;
}
