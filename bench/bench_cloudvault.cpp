// The cloud vault: one load of an account with 10,000 entries and 200
// folders from the stand-in service over TLS (whole, and the decrypt and
// parse of an answer already fetched), and an import of 1,200 entries
// (three "import" calls). Medians of 5 repetitions; the request counts are
// reported as counters.

#include <benchmark/benchmark.h>

#include <memory>

#include "tests/support/cloudaccount.h"
#include "tests/support/standin.h"
#include "vellkeep/cloud/cloudvault.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/text.h"
#include "vellkeep/transfer/transfer.h"

using vk::Json;

namespace {

// One instance, built on first use and kept until exit, serves every benchmark here, so its
// accounts and request log carry over from one benchmark to the next.
vk::test::StandIn& service()
{
    static vk::test::StandIn svc;
    return svc;
}

// The first call encrypts the whole data set and seeds the service; later calls return the same
// account. Signing in needs that seed to have run.
const vk::test::TestAccount& account()
{
    static const vk::test::TestAccount acct = [] {
        auto a = vk::test::make_account("bench@example.org", "bench password");
        Json rec = a.seed();
        // Folders and items go into the seeded record only; the returned account supplies the
        // credentials and keys that match it.
        rec["folders"] = Json::array();
        for (int f = 0; f < 200; ++f) {
            const QString id = vk::uuid4();
            rec["folders"].push_back({{"id", vk::u8(id)}, {"data", vk::u8(a.folder_data(id, "Folder " + QString::number(f)))}});
        }
        rec["items"] = Json::array();
        for (int i = 0; i < 10000; ++i) {
            const QString id = vk::uuid4();
            const Json d = {{"type", "login"}, {"name", vk::u8("Entry " + QString::number(i))}, {"folderId", ""},
                            {"login", {{"username", "user@example.org"}, {"password", "correct horse battery staple"},
                                       {"uris", Json::array({"https://example.org/login"})}}},
                            {"notes", "A short note."}};
            rec["items"].push_back({{"id", vk::u8(id)}, {"data", vk::u8(a.item_data(id, d))}, {"updated_at", 1700000000},
                                    {"deleted_at", nullptr}});
        }
        service().seed({{"accounts", Json::array({rec})}});
        return a;
    }();
    return acct;
}

// Both arguments are evaluated before the sign-in starts, so the account is seeded by then,
// whichever comes first.
std::shared_ptr<vk::CloudVault> signed_in()
{
    return vk::CloudVault::sign_in(service().base(), account().email, account().password);
}

// Signing in, and on first use building the account, happens before the loop and stays out of the
// measured time.
void BM_load_10000(benchmark::State& state)
{
    auto v = signed_in();
    for (auto _ : state)
        benchmark::DoNotOptimize(v->sync());
    state.counters["entries"] = double(v->items().size());
    v->lock();
}

// The decrypt and parse share of a load: the own part of a "sync" answer
// fetched once beforehand.
void BM_decrypt_parse_10000(benchmark::State& state)
{
    auto v = signed_in();
    const Json answer = v->api->call("sync");
    for (auto _ : state) {
        // A fresh Load for each pass starts empty; destroying it also falls within the measured
        // time.
        vk::CloudVault::Load load;
        vk::CloudVault::read_own(answer, account().vault_key, load);
        benchmark::DoNotOptimize(load.items.size());
    }
    v->lock();
}

void BM_import_1200(benchmark::State& state)
{
    auto v = signed_in();
    // Odd entries name "Folder 1", one of the seeded folders, and even ones "New", which is not:
    // 600 of each.
    std::vector<vk::ImportEntry> entries;
    for (int i = 0; i < 1200; ++i)
        entries.push_back(Json{{"type", "login"}, {"name", vk::u8("Imported " + QString::number(i))}, {"folderId", ""},
                               {"_folder", i % 2 ? "Folder 1" : "New"}});
    size_t calls = 0;
    for (auto _ : state) {
        // Emptying the log first makes the count below cover this import alone.
        service().clear_log();
        vk::add_imported(*v, entries);
        // Reading the log is kept out of the measured time.
        state.PauseTiming();
        calls = service().log_of("import").size();
        state.ResumeTiming();
    }
    state.counters["import_calls"] = double(calls);
    v->lock();
}

} // namespace

// Wall time includes waiting for the service's answers, which the calling thread's CPU time would
// miss.
BENCHMARK(BM_load_10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_decrypt_parse_10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
// Registered last: benchmarks run in this order by default, so the imports come after both load
// measurements on the shared account.
BENCHMARK(BM_import_1200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
