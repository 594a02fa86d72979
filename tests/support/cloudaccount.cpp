/*
 * Builds cloud accounts, shares and passkeys as JSON records for tests, using the same key
 * derivation, encryption and sealing calls as the vellkeep headers provide. An account starts from
 * a password and ends as a seed that holds only derived or encrypted values, while the plain vault
 * key stays in the object so that items and folders can be encrypted later. Share records and
 * their items are tied together by a content key that the caller supplies to both. The software
 * passkey keeps one P-256 key for its lifetime, publishes the public half in its seed and signs
 * WebAuthn challenges with the private half.
 */
#include "tests/support/cloudaccount.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <stdexcept>

#include "vellkeep/cloud/sharekeys.h"
#include "vellkeep/core/crypto.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/text.h"

namespace vk::test {

namespace {

QByteArray sha256(const QByteArray& b)
{
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(b.constData()), size_t(b.size()), d);
    return QByteArray(reinterpret_cast<const char*>(d), SHA256_DIGEST_LENGTH);
}

} // namespace

Json cheap_account_kdf() { return Json{{"type", "pbkdf2"}, {"iterations", 1000}}; }

// The vault key is random and does not depend on the password. The password, salt and kdf give
// master bits, which split into an auth half and a wrap half, and only the wrap half encrypts the
// vault key.
TestAccount make_account(const QString& email, const QString& password, const Json& kdf)
{
    TestAccount a;
    a.email = email;
    a.password = password;
    a.kdf = kdf;
    a.salt = b64(random_bytes(16));
    a.vault_key = random_bytes(32);
    // Derivation takes the salt in its base64 text form, the same text that seed() hands out.
    const QByteArray master = master_bits(password, a.salt, kdf);
    auto [auth, wrap] = split(master);
    a.auth_hash = auth;
    a.wrap = wrap;
    a.protected_key = enc(wrap, a.vault_key, AAD_VAULT_KEY);
    return a;
}

// Items must already be encrypted under this same key, as shared_item_seed does. The key itself is
// sealed to member_pub with a label bound to the share, so sid "s1" gives "share-key:s1".
Json share_seed(const QString& sid, const QByteArray& key, const char* kind, bool can_edit, const QString& name,
                const QString& member, const QString& member_pub, const Json& items)
{
    return Json{
        {"id", u8(sid)},
        {"owner", "bob@example.org"},
        {"kind", kind},
        {"data", u8(enc(key, dump_json_bytes(Json{{"name", u8(name)}}, JSON_COMPACT), sid))},
        {"members",
         {{u8(member),
           {{"keyEnc", u8(sharekeys::seal(member_pub, key, QStringLiteral("share-key:") + sid))}, {"canEdit", can_edit}}}}},
        {"items", items},
    };
}

Json shared_item_seed(const QByteArray& key, const QString& id, const Json& d, qint64 updated)
{
    return Json{{"id", u8(id)}, {"data", u8(enc(key, dump_json_bytes(d, JSON_COMPACT), id))}, {"updated_at", updated},
                {"deleted_at", nullptr}};
}

Json TestAccount::seed() const
{
    Json r = {
        {"email", u8(email)},
        {"kdf", kdf},
        {"salt", u8(salt)},
        {"authHash", u8(auth_hash)},
        {"protectedKey", u8(protected_key)},
    };
    // The field is left out, not written empty, when the account has no second factor.
    if (!totp_secret.isEmpty())
        r["totp"] = u8(totp_secret);
    return r;
}

QString TestAccount::item_data(const QString& id, const Json& d) const
{
    return enc(vault_key, dump_json_bytes(d, JSON_COMPACT), id);
}

QString TestAccount::folder_data(const QString& id, const QString& name) const
{
    return enc(vault_key, dump_json_bytes(Json{{"name", u8(name)}}, JSON_COMPACT), id);
}

SoftPasskey::SoftPasskey()
{
    // A throw here leaves nothing to free; after it, key_ owns the key until the destructor runs.
    EVP_PKEY* k = EVP_EC_gen("P-256");
    if (!k)
        throw std::runtime_error("soft passkey: no key");
    key_ = k;
    id = sharekeys::detail::b64u(random_bytes(16));
    unsigned char* raw = nullptr;
    // OpenSSL allocates this buffer, so it is copied into public_b64 and then released with
    // OPENSSL_free.
    const size_t n = EVP_PKEY_get1_encoded_public_key(k, &raw);
    public_b64 = b64(QByteArray(reinterpret_cast<const char*>(raw), qsizetype(n)));
    OPENSSL_free(raw);
}

SoftPasskey::~SoftPasskey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

Json SoftPasskey::seed(const QString& prf_salt, const QString& prf_key) const
{
    Json r = {{"id", u8(id)}, {"name", "Soft key"}, {"publicKey", u8(public_b64)}};
    if (!prf_salt.isEmpty())
        r["prfSalt"] = u8(prf_salt);
    if (!prf_key.isEmpty())
        r["prfKey"] = u8(prf_key);
    return r;
}

Json SoftPasskey::assertion(const Json& options, const QString& origin, unsigned char flags) const
{
    const Json client = {
        {"type", "webauthn.get"},
        {"challenge", options.value("challenge", "")},
        {"origin", u8(origin)},
        {"crossOrigin", false},
    };
    const QByteArray client_json = dump_json_bytes(client, JSON_COMPACT);
    // Authenticator data is 37 bytes: a 32-byte hash of rpId, one flags byte taken as given, and a
    // big-endian signature counter that is 1 in each assertion.
    QByteArray auth_data = sha256(QByteArray::fromStdString(options.value("rpId", "")));
    auth_data.append(char(flags));
    auth_data.append(QByteArray::fromHex("00000001"));
    const QByteArray message = auth_data + sha256(client_json);

    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t sig_len = 0;
    QByteArray sig;
    // The first EVP_DigestSign call has no output buffer and only reports the largest possible
    // size.
    if (ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(key_)) == 1
        && EVP_DigestSign(ctx, nullptr, &sig_len, reinterpret_cast<const unsigned char*>(message.constData()),
                          size_t(message.size())) == 1) {
        sig.resize(qsizetype(sig_len));
        if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &sig_len,
                           reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size())) != 1)
            sig.clear();
        // A DER-encoded ECDSA signature varies in length, so the buffer is cut to what was really
        // written. After a failure it is already empty and stays so.
        sig.truncate(qsizetype(sig_len));
    }
    EVP_MD_CTX_free(ctx);
    if (sig.isEmpty())
        throw std::runtime_error("soft passkey: signing failed");
    using sharekeys::detail::b64u;
    // client_json must be the very bytes hashed above, since serialising again with another layout
    // would break the signature.
    return Json{
        {"id", u8(id)},
        {"clientDataJSON", u8(b64u(client_json))},
        {"authenticatorData", u8(b64u(auth_data))},
        {"signature", u8(b64u(sig))},
    };
}

} // namespace vk::test
