#pragma once
// Small vault files for tests: a cheap key derivation so that creating and
// unlocking take milliseconds, entry makers, and a soft YubiKey that answers
// HMAC-SHA1 challenges behind the yubikey_response callback.

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vellkeep/core/json.h"
#include "vellkeep/core/vault.h"

namespace vk::test {

inline const char* const PASSWORD = "correct horse battery staple";

// Argon2id with 1 pass over 8 KiB on one lane.
Json cheap_kdf();

// A new vault file at `path` (created and saved), with the cheap KDF.
std::pair<std::shared_ptr<Vault>, QString> make_vault(const QString& path, const QString& password = PASSWORD,
                                                      const Json& kdf = cheap_kdf());
// Login data named `name` with `password`.
Json login_data(const QString& name, const QString& password = QString(), const QString& folder_id = QString());
// Appends `n` login records straight to `items()` without saving (names
// prefixed with `prefix`); the caller saves once.
void add_logins(Vault& v, int n, const QString& prefix = QStringLiteral("Entry "));
// The name of every entry of the vault, in stored order.
QStringList names(const VaultInterface& v);
// The vault file's document as on disk.
Json disk_doc(const QString& path);

// The HMAC-SHA1 of `message` under `key` (OpenSSL).
QByteArray hmac_sha1(const QByteArray& key, const QByteArray& message);

// A YubiKey with a known HMAC-SHA1 secret in slot 2.
struct SoftYubiKey {
    QByteArray secret;                 // 20 bytes
    std::optional<std::int64_t> serial;
    QByteArray respond(const QByteArray& challenge) const;
    static SoftYubiKey make(std::optional<std::int64_t> serial);
};

// What the callback saw and did.
struct ResponderLog {
    int calls = 0;
};

// The callback over the plugged-in soft keys, picking a key by the slot's
// `serial` (a slot without one takes the only key when exactly one is
// plugged in); nullopt when no plugged-in key fits.
YubiKeyResponse soft_responder(std::vector<SoftYubiKey> plugged, std::shared_ptr<ResponderLog> log = {});

// Enrols `key` in `v` with a random 32-byte challenge; returns the slot.
Json enroll(Vault& v, const SoftYubiKey& key, const QString& name = QStringLiteral("Key"));

} // namespace vk::test
