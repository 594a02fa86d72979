// The service client and the sharing keys: 1,000 small signed-in requests
// to the stand-in service over one Api (one connection pool, TLS sessions
// and cookies shared), against 1,000 requests that each open a fresh Api;
// sealing and opening 1,000 share keys. Each benchmark reports the time
// per 1,000 operations; the medians of 5 repetitions are printed.

#include <benchmark/benchmark.h>

#include <memory>

#include "tests/support/cloudaccount.h"
#include "tests/support/standin.h"
#include "vellkeep/cloud/api.h"
#include "vellkeep/cloud/sharekeys.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/text.h"

namespace {

vk::test::StandIn& service()
{
    static vk::test::StandIn svc;
    return svc;
}

const vk::test::TestAccount& account()
{
    static const vk::test::TestAccount acct = [] {
        auto a = vk::test::make_account("bench@example.org", "bench password");
        service().seed({{"accounts", vk::Json::array({a.seed()})}});
        return a;
    }();
    return acct;
}

void sign_in(vk::Api& api)
{
    const vk::Json r = api.call("login", {{"email", vk::u8(account().email)}, {"authHash", vk::u8(account().auth_hash)}});
    api.set_csrf(vk::qs(r["csrf"].get<std::string>()));
}

// 1,000 "item_save" calls of a small entry on one signed-in Api.
void BM_requests_one_pool(benchmark::State& state)
{
    vk::Api api(service().base());
    sign_in(api);
    const QString id = vk::uuid4();
    const vk::Json body = {{"id", vk::u8(id)}, {"data", vk::u8(account().item_data(id, {{"type", "note"}}))}};
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(api.call("item_save", body));
    service().clear_log();
}

// The same number of "ping" calls, each on a fresh Api (a new connection
// and TLS handshake every time): what the pool saves.
void BM_requests_fresh_api(benchmark::State& state)
{
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i) {
            vk::Api api(service().base());
            benchmark::DoNotOptimize(api.call("ping"));
        }
    service().clear_log();
}

void BM_seal_1000(benchmark::State& state)
{
    const auto kp = vk::sharekeys::new_keypair(vk::random_bytes(32));
    const QByteArray share_key = vk::random_bytes(32);
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(vk::sharekeys::seal(kp.pub_key, share_key, "share-key:s"));
}

void BM_unseal_1000(benchmark::State& state)
{
    const auto kp = vk::sharekeys::new_keypair(vk::random_bytes(32));
    std::vector<QString> sealed;
    for (int i = 0; i < 1000; ++i)
        sealed.push_back(vk::sharekeys::seal(kp.pub_key, vk::random_bytes(32), "share-key:s"));
    for (auto _ : state)
        for (const QString& s : sealed)
            benchmark::DoNotOptimize(vk::sharekeys::unseal(kp.key, kp.pub_key, s, "share-key:s"));
}

BENCHMARK(BM_requests_one_pool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_requests_fresh_api)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_seal_1000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_unseal_1000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
