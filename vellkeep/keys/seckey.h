#pragma once
// FIDO2 security keys: one WebAuthn assertion in the name of a web origin,
// optionally with the key's PRF output (the WebAuthn "prf" extension, on
// the key its hmac-secret). Used by the cloud sign-in on a worker thread.
//
// Where the Windows WebAuthn API serves, the request would go through it;
// this build has no such API (it reports no usable version), so the first
// USB security key is asked directly through libfido2, and the PIN comes
// from the caller's callback.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vellkeep/core/json.h"

struct fido_dev;

namespace vk {

// Every security-key failure; what() is the sentence for the user.
class SecKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The assertion as the web vault service takes it: base64url without "=".
struct WebAuthnAssertion {
    QString id;
    QString clientDataJSON;
    QString authenticatorData;
    QString signature;

    // {"id", "clientDataJSON", "authenticatorData", "signature"} in that order.
    Json to_json() const;
};

// Asks a security key for an assertion. `public_key` is the service's
// PublicKeyCredentialRequestOptions in their JSON form (byte strings as
// base64url); it is never changed. `prf_by_cred` (a JSON object from
// credential id to PRF salt, both base64url; null or empty: none) asks for
// the PRF output of the credential the key uses. `ask_pin` (may be empty)
// gives the PIN, or nothing, when the key needs it; it runs on this thread.
// Blocks until the key answers or the request fails or times out.
// Returns the assertion and the PRF output (nothing when the key gave none).
// Throws SecKeyError; request options that can't be read throw
// std::invalid_argument.
std::pair<WebAuthnAssertion, std::optional<QByteArray>> get_assertion(
    const QString& origin, const Json& public_key, const Json& prf_by_cred = nullptr,
    std::function<std::optional<QString>()> ask_pin = {});

// Whether the Windows WebAuthn API can be used (never, in this build).
bool available();

// Base64url text without the trailing "=".
QString b64u(const QByteArray& b);

// Test seam: how security keys are listed and opened. `list` gives device
// paths in order; `open` opens one on a fresh libfido2 device (returns a
// libfido2 status). Empty functions restore the USB HID road.
struct FidoDevices {
    std::function<std::vector<std::string>()> list;
    std::function<int(fido_dev* dev, const std::string& path)> open;
};
void set_fido_devices(FidoDevices devices);

namespace detail {
// A PRF result as the client may give it: bytes, or base64url text (with
// or without "=", lenient). Throws SecKeyError "unexpected value from
// security key" for anything else.
QByteArray to_bytes(const Json& v);
// The PRF output of a response's client extension results
// (prf.results.first), or nothing; never throws.
std::optional<QByteArray> prf_output(const Json& extension_results);
} // namespace detail

} // namespace vk
