// Hardware-key costs without the hardware: one HMAC-SHA1 challenge-response
// through the OTP framing against the soft key (with the real time-out
// thread), and one security-key assertion with the PRF output through
// libfido2 against the soft CTAP2 key. A real key's USB round trips and the
// user's touch are not measured here; they dominate on a real device.

#include <benchmark/benchmark.h>

#include "tests/support/softfido.h"
#include "tests/support/softotpkey.h"
#include "vellkeep/core/random.h"
#include "vellkeep/keys/seckey.h"
#include "vellkeep/keys/yubikey.h"

using namespace vk;
using namespace vk::test;

namespace {

void BM_yubikey_challenge(benchmark::State& state)
{
    SoftOtpBus bus;
    auto key = bus.plug("soft", std::make_shared<SoftOtpKey>(4242));
    key->set_slot2(random_bytes(20), true);
    YkModule yk(bus.loader());
    const KeyInfo info = yk.list_keys().at(0);
    const QByteArray chal = random_bytes(32);
    for (auto _ : state)
        benchmark::DoNotOptimize(yk.challenge(info, chal));
}
BENCHMARK(BM_yubikey_challenge)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_seckey_assertion_prf(benchmark::State& state)
{
    SoftFidoBus bus;
    auto key = bus.plug("/dev/soft0");
    const auto& cred = key->add_credential("vault.example.com");
    Json options = Json::object();
    options["challenge"] = b64u(random_bytes(32)).toStdString();
    options["rpId"] = "vault.example.com";
    options["allowCredentials"] = Json::array({Json{{"type", "public-key"}, {"id", b64u(cred.id).toStdString()}}});
    options["userVerification"] = "discouraged";
    const Json by = Json{{b64u(cred.id).toStdString(), b64u(random_bytes(32)).toStdString()}};
    for (auto _ : state)
        benchmark::DoNotOptimize(get_assertion(QStringLiteral("https://vault.example.com"), options, by));
}
BENCHMARK(BM_seckey_assertion_prf)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
