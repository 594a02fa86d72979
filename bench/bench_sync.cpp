// Two-way sync of a vault file with 10,000 entries against the stand-in
// service over TLS: a pass with nothing changed (one "sync" fetch, then the
// save), the first pass where both sides already hold the same entries, and
// passes after N local edits (1 + N requests). Medians of 5 repetitions; the
// requests of the last pass are reported as a counter. A first sync that
// brings N entries from the account into an empty vault file must cost the
// same time per entry at every N ("per_entry"), also when the file holds
// twice as many tombstones as the account has entries.

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "tests/support/cloudaccount.h"
#include "tests/support/standin.h"
#include "tests/support/vaultfixture.h"
#include "vellkeep/core/clock.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vault.h"
#include "vellkeep/sync/cloudsync.h"

using vk::Json;

namespace {

constexpr int ENTRIES = 10000;
const QString EMAIL = QStringLiteral("bench@example.org");
const QString PW = QStringLiteral("bench password");

struct Setup {
    vk::test::StandIn svc;
    vk::test::TestAccount acct = vk::test::make_account(EMAIL, PW);
    QTemporaryDir dir;
    std::shared_ptr<vk::Vault> v;
    std::shared_ptr<vk::CloudLink> link;

    Setup()
    {
        v = vk::test::make_vault(dir.filePath("bench.vellkeep")).first;
        vk::test::add_logins(*v, ENTRIES);
        v->save();
        // The account holds the same entries already.
        Json rec = acct.seed();
        rec["items"] = Json::array();
        for (const auto& r : v->items()) {
            const QString id = vk::qs((*r)["id"].get<std::string>());
            rec["items"].push_back({{"id", vk::u8(id)}, {"data", vk::u8(acct.item_data(id, (*r)["d"]))},
                                    {"updated_at", 1700000000}, {"deleted_at", nullptr}});
        }
        svc.seed({{"accounts", Json::array({rec})}});
        link = vk::CloudLink::link(v, svc.base(), EMAIL, PW);
    }
    double requests() { return double(svc.log().size()); }
};

Setup& setup()
{
    static Setup s;
    return s;
}

void BM_first_sync_equal_content_10000(benchmark::State& state)
{
    Setup& s = setup();
    vk::SyncCounts c;
    for (auto _ : state) {
        state.PauseTiming();
        s.v->settings().erase("cloudSync");
        s.svc.clear_log();
        state.ResumeTiming();
        c = vk::cloudsync::sync(*s.v, *s.link);
    }
    state.counters["requests"] = s.requests();
    state.counters["moved"] = double(c.up + c.down + c.deleted_here + c.deleted_there);
}

void BM_nothing_changed_10000(benchmark::State& state)
{
    Setup& s = setup();
    vk::cloudsync::sync(*s.v, *s.link);
    vk::SyncCounts c;
    for (auto _ : state) {
        state.PauseTiming();
        s.svc.clear_log();
        state.ResumeTiming();
        c = vk::cloudsync::sync(*s.v, *s.link);
    }
    state.counters["requests"] = s.requests();
    state.counters["moved"] = double(c.up + c.down + c.deleted_here + c.deleted_there);
}

void BM_local_edits_10000(benchmark::State& state)
{
    Setup& s = setup();
    vk::cloudsync::sync(*s.v, *s.link);
    const int n = int(state.range(0));
    int round = 0;
    vk::SyncCounts c;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        for (int i = 0; i < n; ++i) {
            const auto& r = s.v->items()[size_t(i) * size_t(ENTRIES / n)];
            Json d = (*r)["d"];
            d["notes"] = vk::u8(QStringLiteral("Edit %1").arg(round));
            s.v->put_item(d, vk::qs((*r)["id"].get<std::string>()));
        }
        s.svc.clear_log();
        state.ResumeTiming();
        c = vk::cloudsync::sync(*s.v, *s.link);
    }
    state.counters["edits"] = double(n);
    state.counters["requests"] = s.requests();
    state.counters["up"] = double(c.up);
}

// Accounts of 2,500, 5,000 and 10,000 entries, each pulled into a new,
// empty vault file by every round.
struct PullSetup {
    vk::test::StandIn svc;
    QTemporaryDir dir;
    std::map<int, std::shared_ptr<vk::CloudLink>> links;
    std::map<int, Json> ids; // the account's entry ids
    int made = 0;

    PullSetup()
    {
        Json accounts = Json::array();
        std::vector<std::pair<int, QString>> mails;
        for (int n : {2500, 5000, 10000}) {
            const QString mail = QStringLiteral("pull%1@example.org").arg(n);
            vk::test::TestAccount acct = vk::test::make_account(mail, PW);
            auto src = vk::test::make_vault(dir.filePath(QStringLiteral("src%1.vellkeep").arg(n))).first;
            vk::test::add_logins(*src, n);
            Json rec = acct.seed();
            rec["items"] = Json::array();
            ids[n] = Json::array();
            for (const auto& r : src->items()) {
                const QString id = vk::qs((*r)["id"].get<std::string>());
                ids[n].push_back(vk::u8(id));
                rec["items"].push_back({{"id", vk::u8(id)}, {"data", vk::u8(acct.item_data(id, (*r)["d"]))},
                                        {"updated_at", 1700000000}, {"deleted_at", nullptr}});
            }
            accounts.push_back(std::move(rec));
            mails.emplace_back(n, mail);
        }
        svc.seed({{"accounts", accounts}});
        for (const auto& [n, mail] : mails)
            links[n] = vk::CloudLink::link(fresh(), svc.base(), mail, PW);
    }
    std::shared_ptr<vk::Vault> fresh()
    {
        return vk::test::make_vault(dir.filePath(QStringLiteral("pull-%1.vellkeep").arg(++made))).first;
    }
};

PullSetup& pull_setup()
{
    static PullSetup s;
    return s;
}

// Tombstones of `count` ids, every other one an id the account holds.
Json tombstones(int count, const Json& account_ids)
{
    Json t = Json::object();
    auto& m = vk::members_of(t);
    m.reserve(size_t(count));
    const double now = double(vk::now_ms());
    for (int i = 0; i < count; ++i) {
        const size_t k = size_t(i / 2);
        const std::string id = i % 2 == 0 && k < account_ids.size() ? account_ids[k].get<std::string>()
                                                                    : "gone-" + std::to_string(i);
        m.emplace_back(id, now - double(i));
    }
    return t;
}

void BM_first_sync_pull(benchmark::State& state)
{
    PullSetup& s = pull_setup();
    const int n = int(state.range(0));
    const int tombs = int(state.range(1));
    vk::SyncCounts c;
    for (auto _ : state) {
        state.PauseTiming();
        auto v = s.fresh();
        if (tombs)
            v->settings()["purged"] = tombstones(tombs, s.ids.at(n));
        s.svc.clear_log();
        state.ResumeTiming();
        c = vk::cloudsync::sync(*v, *s.links.at(n));
    }
    state.counters["requests"] = double(s.svc.log().size());
    state.counters["down"] = double(c.down);
    state.counters["tombstones"] = double(tombs);
    state.counters["per_entry"] =
        benchmark::Counter(double(n) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetComplexityN(n);
}

} // namespace

BENCHMARK(BM_first_sync_pull)->Args({2500, 0})->Args({5000, 0})->Args({10000, 0})->Unit(benchmark::kMillisecond)->Iterations(2)
    ->Repetitions(3)->ReportAggregatesOnly(true)->Complexity(benchmark::oN);
// Into a file holding twice as many tombstones as the account has entries.
BENCHMARK(BM_first_sync_pull)->Name("BM_first_sync_pull_tombstones")->Args({2500, 5000})->Args({5000, 10000})
    ->Args({10000, 20000})->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->ReportAggregatesOnly(true)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_first_sync_equal_content_10000)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_nothing_changed_10000)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_local_edits_10000)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3)
    ->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
