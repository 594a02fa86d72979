/*
 * Makes an Ed25519 key pair in memory and signs update records with it. An unsigned record from
 * feed_record goes into signed_record, which takes the bytes to sign from the updater's
 * signed_message, so signer and updater share one message format. The private key stays inside
 * Impl, and public_b64url gives out the half a verifier needs.
 */
#include "tests/support/feedkey.h"

#include <QCryptographicHash>

#include <openssl/evp.h>

#include <stdexcept>

#include "vellkeep/update/updater.h"

namespace vk::test {

struct FeedKey::Impl {
    EVP_PKEY* key = nullptr;
};

FeedKey::FeedKey() : d(std::make_unique<Impl>())
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    // EVP_PKEY_keygen allocates the key into the null d->key, and the destructor frees it.
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &d->key) != 1)
        throw std::runtime_error("no Ed25519 key");
    EVP_PKEY_CTX_free(ctx);
}

FeedKey::~FeedKey()
{
    EVP_PKEY_free(d->key);
}

QString FeedKey::public_b64url() const
{
    // A raw Ed25519 public key is 32 bytes, which gives 43 base64url characters without fill.
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(d->key, raw, &len);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(raw), int(len))
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray FeedKey::sign(const QByteArray& msg) const
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char sig[64];
    size_t len = sizeof sig;
    // The digest argument stays null because Ed25519 does its own hashing, and the message must go
    // in with one EVP_DigestSign call.
    if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, d->key) != 1 ||
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(msg.constData()),
                       size_t(msg.size())) != 1)
        throw std::runtime_error("Ed25519 signing failed");
    EVP_MD_CTX_free(ctx);
    return QByteArray(reinterpret_cast<const char*>(sig), int(len));
}

Json FeedKey::signed_record(Json m) const
{
    // The right side is evaluated first, so the message is built before this assignment adds
    // "sig".
    m["sig"] = sign(updater::signed_message(m)).toBase64().toStdString();
    return m;
}

QString sha256_hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

Json feed_record(const QString& url_prefix, const QString& version, const QByteArray& installer,
                 const QString& notes)
{
    Json m = {
        {"product", "tessarydesk"},
        {"version", version.toStdString()},
        {"url", (url_prefix + QStringLiteral("Vellkeep-Setup-") + version + QStringLiteral(".exe")).toStdString()},
        {"sha256", sha256_hex(installer).toStdString()},
        {"size", installer.size()},
        {"min_edition", "standard"},
    };
    // A null string leaves the field out, while an empty one that is not null writes empty notes.
    if (!notes.isNull())
        m["notes"] = notes.toStdString();
    return m;
}

} // namespace vk::test
