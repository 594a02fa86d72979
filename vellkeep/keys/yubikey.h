#pragma once
// The YubiKey side of the hardware-key module: listing the plugged-in keys,
// programming slot 2 for HMAC-SHA1 challenge-response, one challenge with
// its touch wait, and the callback with which Vault::open asks the keys.
//
// The windows hold one YkModule (the program's own, or a test's) and call
// everything through it. Holding it touches no device: the OTP client is
// built on the first YubiKey call, so the program runs without any.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vellkeep/core/vault.h"
#include "vellkeep/keys/cancel.h"

namespace vk {

namespace otp {
class Transport;
}

// Every YubiKey failure; what() is the sentence for the user.
class YubiKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One plugged-in key as list_keys() found it. Holds no connection: every
// operation opens its own through `_dev`.
struct KeyInfo {
    std::optional<std::int64_t> serial;  // empty when the key hides it
    QString version;                     // "5.4.3"
    bool slot2_configured = false;
    bool slot2_touch = false;            // false whenever slot 2 is empty
    std::optional<std::string> _dev;     // the device as enumerated

    // "YubiKey 5.4.3 · serial 123456"; without the serial part when the
    // serial is empty or 0.
    QString label() const;
};

class YkModule {
public:
    // Builds the OTP client (the transport to the keys); throws with the
    // reason when it can't.
    using Loader = std::function<std::shared_ptr<otp::Transport>()>;

    // The real keys over hidapi and real timers.
    YkModule();
    // Keys through `loader` (tests: a soft key); `timers` empty: real ones.
    explicit YkModule(Loader loader, TimerFactory timers = {});
    virtual ~YkModule();
    YkModule(const YkModule&) = delete;
    YkModule& operator=(const YkModule&) = delete;

    // The plugged-in keys with an OTP interface, in enumeration order.
    // Throws YubiKeyError, or the enumeration's own failure unchanged.
    virtual std::vector<KeyInfo> list_keys();

    // Writes a fresh random HMAC-SHA1 secret into slot 2 (touch-triggered
    // unless `require_touch` is false), replacing what slot 2 held. The
    // secret never leaves the call. Throws YubiKeyError.
    virtual void program_slot2(const KeyInfo& key, bool require_touch = true);

    // The 20-byte HMAC-SHA1 response of slot 2 over exactly `chal` (at most
    // 63 bytes). Blocks until the key answers, fails or `timeout` seconds
    // pass (the wait is then cancelled). `on_touch` (may be empty) runs
    // at most once, on this thread, when the key first reports that it is
    // busy or waits for its touch. Throws YubiKeyError.
    virtual QByteArray challenge(const KeyInfo& key, const QByteArray& chal, std::function<void()> on_touch = {},
                                 double timeout = 20.0);

    // Lists the keys once and returns the callback for Vault::open: for a
    // stored slot it asks the plugged-in key with that slot's serial (a
    // slot without one: the key without a readable serial, else the only
    // configured key) and returns its response, or nullopt when no key
    // fits. Every challenge gets `on_touch`. The listing's failure comes
    // out of responder() itself.
    virtual YubiKeyResponse responder(std::function<void()> on_touch = {});

protected:
    // The OTP client, built on first use; throws YubiKeyError "YubiKey
    // support isn't available: " and the reason (and tries again next time).
    otp::Transport& lib();

private:
    Loader loader_;
    TimerFactory timers_;
    std::mutex m_;
    std::shared_ptr<otp::Transport> transport_;
};

// The program's own module; lives for the whole process.
YkModule& yubikey_module();

} // namespace vk
