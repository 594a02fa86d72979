#pragma once
// Key derivation and envelopes: the master key from the master password,
// HKDF sub-keys, AES-GCM Envelopes ("1.<iv>.<sealed>") and the strict
// base64 codec through which every stored byte value passes.
// Free functions without state; safe on any thread.

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vellkeep/core/json.h"

namespace vk {

// Associated-data labels of the Envelopes in use.
inline const QString AAD_VAULT_KEY = QStringLiteral("v7q2-morrowick/vault-key");
inline const QString AAD_DATA = QStringLiteral("v7q2-tessary/data");

// The key derivation record of every vault this program creates or re-keys:
// {"type": "argon2id", "iterations": 3, "memory": 65536, "parallelism": 4}.
const Json& kdf_default();
inline const Json KDF_DEFAULT = kdf_default();

// Standard base64 with "=" padding, no line breaks.
QString b64(const QByteArray& b);
// Strict standard base64; throws DecodeError on anything malformed.
QByteArray unb64(const QString& s);

// The 32-byte master key: NFKC(password) as UTF-8 through Argon2id or
// PBKDF2-HMAC-SHA256, as the record `kdf` says. Throws VaultError for an
// unknown or malformed record or parameters Argon2 refuses, DecodeError for
// a salt that is not strict base64.
QByteArray master_bits(const QString& password, const QString& salt_b64, const Json& kdf);

// HKDF-SHA256, salt of 32 zero bytes, info as UTF-8, 32 bytes out.
QByteArray hkdf(const QByteArray& ikm, const QString& info);

// (authHash, wrapKey) of key material: the base64 of the "auth" sub-key
// (44 characters) and the 32-byte "wrap" sub-key for the label.
std::pair<QString, QByteArray> split(const QByteArray& material, const QString& label = QString());

// Seals `data` under `key` with a fresh 12-byte IV; `aad` (when non-empty)
// is bound as associated data.
QString enc(const QByteArray& key, const QByteArray& data, const std::optional<QString>& aad = std::nullopt);
// Opens an Envelope. VaultError "Damaged data" / "Unknown blob format" for a
// malformed text, WrongPassword when it does not authenticate.
QByteArray dec(const QByteArray& key, const QString& blob, const std::optional<QString>& aad = std::nullopt);

// The wrap key of a YubiKey slot: hkdf(master || response, "v7q2-tessary/pw+yk").
QByteArray yk_wrap_key(const QByteArray& master, const QByteArray& response);

namespace detail {
// The primitives under the functions above, reachable for known-answer tests.
QByteArray hkdf_sha256(const QByteArray& salt, const QByteArray& ikm, const QByteArray& info, int length);
// AES-GCM with the key size taken from the key (16, 24 or 32 bytes); the
// result of seal is ciphertext || 16-byte tag.
QByteArray gcm_seal(const QByteArray& key, const QByteArray& iv, const QByteArray& data, const QByteArray& aad);
// Throws WrongPassword when the tag does not verify and VaultError
// "Damaged data" for a key or IV length AES-GCM cannot take. From
// GCM_OPEN_ON_CORES bytes of ciphertext on (with a 12-byte IV), the text is
// opened in slices on several cores.
inline constexpr qsizetype GCM_OPEN_ON_CORES = qsizetype(4) << 20;
QByteArray gcm_open(const QByteArray& key, const QByteArray& iv, const QByteArray& sealed, const QByteArray& aad);
// gcm_open() in the buffer of `sealed`, which becomes the result (a large
// payload is not copied); when opening fails, what was written there is
// overwritten before the error.
QByteArray gcm_open_in_place(const QByteArray& key, const QByteArray& iv, QByteArray&& sealed, const QByteArray& aad);
// dec() of an Envelope held as UTF-8 text (as a JSON document holds it),
// without making a UTF-16 copy of a large payload first.
QByteArray dec_utf8(const QByteArray& key, const std::string& blob, const std::optional<QString>& aad = std::nullopt);
// enc() with the Envelope as UTF-8 text (the same characters).
std::string enc_utf8(const QByteArray& key, const QByteArray& data, const std::optional<QString>& aad = std::nullopt);
// The same over data given as pieces, sealed as their concatenation.
std::string enc_utf8(const QByteArray& key, const std::vector<std::string_view>& pieces,
                     const std::optional<QString>& aad = std::nullopt);
// The same written into `out`, whose room is used again (what it held is
// overwritten): a large payload's text then needs no fresh memory. The
// sealed bytes are made in `scratch` on the way when it has room for them
// (the pieces and the tag), and in a buffer of their own otherwise; what
// `scratch` held is overwritten.
void enc_utf8_into(std::string& out, const QByteArray& key, const std::vector<std::string_view>& pieces,
                   const std::optional<QString>& aad, std::span<unsigned char> scratch = {});
// dec_utf8() in two steps: the Envelope's text decoded into its IV and
// sealed bytes (no key needed, so it can run before the key is known; the
// text's errors are thrown here), then opened under the key.
struct EnvelopeBytes {
    QByteArray iv;
    QByteArray sealed;
};
EnvelopeBytes envelope_bytes_utf8(std::string_view blob);
// unb64() of a text given as its UTF-8 bytes: the same bytes or the same
// DecodeError.
QByteArray unb64_utf8(std::string_view text);
QByteArray open_envelope(const QByteArray& key, const EnvelopeBytes& e, const std::optional<QString>& aad = std::nullopt);
// The same, opened in the buffer of `e.sealed` (see gcm_open_in_place).
QByteArray open_envelope(const QByteArray& key, EnvelopeBytes&& e, const std::optional<QString>& aad = std::nullopt);
} // namespace detail

} // namespace vk
