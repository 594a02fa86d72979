#pragma once
// The hardware-key module as the windows hold it, and the YubiKey failure.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <stdexcept>

#include "vellkeep/core/vault.h"

namespace vk {

// Every YubiKey failure; what() is the sentence for the user.
class YubiKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One plugged-in YubiKey as list_keys() found it.
struct KeyInfo {
    std::optional<std::int64_t> serial;
    QString version;
    bool slot2_configured = false;
    bool slot2_touch = false;
    std::shared_ptr<void> _dev;
    // "YubiKey 5.4.3", then " · serial N" when the serial is known and not 0.
    QString label() const;
};

// The hardware-key module that the controller hands, unchanged, to the start
// window and to every main window. Holding it touches no device and loads
// no library.
class YkModule {
public:
    virtual ~YkModule();

    // Lists the plugged-in YubiKeys once and returns the callback for
    // Vault::open. `on_touch` (may be empty) is called once when a key waits
    // for its touch. Blocks; called on a worker thread. Throws YubiKeyError.
    // This build has no YubiKey client: it always throws "YubiKey support
    // isn't available: " and the reason.
    virtual YubiKeyResponse responder(std::function<void()> on_touch = {});
    virtual std::vector<KeyInfo> list_keys();
    virtual void program_slot2(const KeyInfo& key, bool require_touch = true);
    virtual QByteArray challenge(const KeyInfo& key, const QByteArray& chal, std::function<void()> on_touch = {},
                                 double timeout = 20.0);
};

// The program's own module; lives for the whole process.
YkModule& yubikey_module();

} // namespace vk
