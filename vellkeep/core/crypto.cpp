#include "vellkeep/core/crypto.h"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "vellkeep/core/errors.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/text.h"

namespace vk {

namespace {

const char* const DAMAGED = "Damaged data";
const char* const BAD_KDF = "The key derivation settings are damaged.";
constexpr int TAG_LEN = 16;
constexpr int KEY_LEN = 32;

// Overwrites a buffer that held a secret when it goes out of scope, unless
// it was kept as the result.
struct Wipe {
    QByteArray& b;
    bool keep = false;
    ~Wipe() {
        if (!keep && !b.isEmpty())
            OPENSSL_cleanse(b.data(), size_t(b.size()));
    }
};

const unsigned char* ubytes(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }
unsigned char* ubytes(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }

// ---- base64 -------------------------------------------------------------

int b64_value(char16_t c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// ---- KDF record ---------------------------------------------------------

// An unsigned 32-bit member of the record, checked before it is narrowed.
std::uint32_t record_u32(const Json& kdf, const char* key)
{
    const auto it = kdf.find(key);
    if (it == kdf.end() || !it->is_number_integer())
        throw VaultError(BAD_KDF);
    if (it->is_number_unsigned()) {
        const std::uint64_t v = it->get<std::uint64_t>();
        if (v > UINT32_MAX)
            throw VaultError(BAD_KDF);
        return std::uint32_t(v);
    }
    const std::int64_t v = it->get<std::int64_t>();
    if (v < 0 || v > std::int64_t(UINT32_MAX))
        throw VaultError(BAD_KDF);
    return std::uint32_t(v);
}

// ---- AES-GCM ------------------------------------------------------------

const EVP_CIPHER* gcm_cipher(qsizetype key_len)
{
    switch (key_len) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    case 32: return EVP_aes_256_gcm();
    default: return nullptr;
    }
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

CipherCtx new_ctx()
{
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        throw std::runtime_error("AES-GCM is not available.");
    return ctx;
}

[[noreturn]] void gcm_failed() { throw std::runtime_error("AES-GCM failed."); }

// Runs the cipher over n bytes in pieces that fit the int lengths of EVP.
qsizetype gcm_update(EVP_CIPHER_CTX* ctx, bool encrypt, unsigned char* out, const unsigned char* in, qsizetype n)
{
    constexpr qsizetype PIECE = qsizetype(1) << 30;
    qsizetype done = 0;
    while (done < n) {
        const int len = int(std::min(PIECE, n - done));
        int outl = 0;
        const int ok = encrypt ? EVP_EncryptUpdate(ctx, out + done, &outl, in + done, len)
                               : EVP_DecryptUpdate(ctx, out + done, &outl, in + done, len);
        if (ok != 1 || outl != len)
            gcm_failed();
        done += len;
    }
    return done;
}

} // namespace

// ---- constants ----------------------------------------------------------

const Json& kdf_default()
{
    static const Json k = {{"type", "argon2id"}, {"iterations", 3}, {"memory", 65536}, {"parallelism", 4}};
    return k;
}

// ---- base64 -------------------------------------------------------------

QString b64(const QByteArray& b) { return QString::fromLatin1(b.toBase64()); }

QByteArray unb64(const QString& s)
{
    for (const QChar c : s)
        if (c.unicode() > 0x7F)
            throw DecodeError("string argument should contain only ASCII characters");
    const qsizetype n = s.size();
    qsizetype pad_at = -1;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i].unicode();
        if (c == '=') {
            if (pad_at < 0)
                pad_at = i;
            continue;
        }
        if (b64_value(c) < 0)
            throw DecodeError("Only base64 data is allowed");
        if (pad_at >= 0)
            throw DecodeError("Excess data after padding");
    }
    if (pad_at == 0)
        throw DecodeError("Leading padding not allowed");
    const qsizetype data_len = pad_at < 0 ? n : pad_at;
    if (n % 4 != 0 || n - data_len > 2)
        throw DecodeError("Incorrect padding");

    QByteArray out;
    out.reserve(data_len * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (qsizetype i = 0; i < data_len; ++i) {
        acc = (acc << 6) | std::uint32_t(b64_value(s[i].unicode()));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.append(char((acc >> bits) & 0xFF));
        }
    }
    // Leftover bits of the last character carry no data and are ignored.
    return out;
}

// ---- key derivation -----------------------------------------------------

QByteArray master_bits(const QString& password, const QString& salt_b64, const Json& kdf)
{
    QString normal = nfkc(password);
    QByteArray secret = normal.toUtf8();
    Wipe wipe_secret{secret};
    OPENSSL_cleanse(normal.data(), size_t(normal.size()) * sizeof(QChar));

    if (!kdf.is_object())
        throw VaultError(BAD_KDF);
    const auto type_it = kdf.find("type");
    if (type_it == kdf.end() || type_it->is_null())
        throw VaultError(BAD_KDF);
    const QString type = type_it->is_string() ? qs(type_it->get<std::string>()) : qs(type_it->dump());

    QByteArray key(KEY_LEN, '\0');
    if (type == QLatin1String("argon2id")) {
        const QByteArray salt = unb64(salt_b64);
        const std::uint32_t passes = record_u32(kdf, "iterations");
        const std::uint32_t memory = record_u32(kdf, "memory");
        const std::uint32_t lanes = record_u32(kdf, "parallelism");
        const int rc = argon2_hash(passes, memory, lanes, secret.constData(), size_t(secret.size()),
                                   salt.constData(), size_t(salt.size()), key.data(), size_t(key.size()),
                                   nullptr, 0, Argon2_id, ARGON2_VERSION_NUMBER);
        if (rc != ARGON2_OK) {
            OPENSSL_cleanse(key.data(), size_t(key.size()));
            throw VaultError(argon2_error_message(rc));
        }
        return key;
    }
    if (type == QLatin1String("pbkdf2")) {
        const QByteArray salt = unb64(salt_b64);
        const std::uint32_t iterations = record_u32(kdf, "iterations");
        if (iterations < 1 || iterations > std::uint32_t(INT_MAX))
            throw VaultError(BAD_KDF);
        if (PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()), ubytes(salt), int(salt.size()),
                              int(iterations), EVP_sha256(), int(key.size()), ubytes(key)) != 1) {
            OPENSSL_cleanse(key.data(), size_t(key.size()));
            throw std::runtime_error("PBKDF2 failed.");
        }
        return key;
    }
    throw VaultError(("Unknown key derivation: " + type).toUtf8().toStdString());
}

QByteArray detail::hkdf_sha256(const QByteArray& salt, const QByteArray& ikm, const QByteArray& info, int length)
{
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf)
        throw std::runtime_error("HKDF is not available.");
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    if (!ctx)
        throw std::runtime_error("HKDF is not available.");
    char digest[] = "SHA256";
    // OpenSSL never writes through these pointers; the API just isn't const.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.constData()), size_t(ikm.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.constData()), size_t(salt.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.constData()), size_t(info.size())),
        OSSL_PARAM_construct_end(),
    };
    QByteArray out(length, '\0');
    const int ok = EVP_KDF_derive(ctx, ubytes(out), size_t(out.size()), params);
    EVP_KDF_CTX_free(ctx);
    if (ok != 1) {
        OPENSSL_cleanse(out.data(), size_t(out.size()));
        throw std::runtime_error("HKDF failed.");
    }
    return out;
}

QByteArray hkdf(const QByteArray& ikm, const QString& info)
{
    return detail::hkdf_sha256(QByteArray(32, '\0'), ikm, info.toUtf8(), KEY_LEN);
}

std::pair<QString, QByteArray> split(const QByteArray& material, const QString& label)
{
    const QString prefix = QStringLiteral("v7q2-morrowick/") + label;
    QByteArray auth = hkdf(material, prefix + QStringLiteral("auth"));
    Wipe wipe_auth{auth};
    return {b64(auth), hkdf(material, prefix + QStringLiteral("wrap"))};
}

QByteArray yk_wrap_key(const QByteArray& master, const QByteArray& response)
{
    QByteArray ikm = master + response;
    Wipe wipe_ikm{ikm};
    return hkdf(ikm, QStringLiteral("v7q2-tessary/pw+yk"));
}

// ---- Envelopes ----------------------------------------------------------

QByteArray detail::gcm_seal(const QByteArray& key, const QByteArray& iv, const QByteArray& data, const QByteArray& aad)
{
    const EVP_CIPHER* cipher = gcm_cipher(key.size());
    if (!cipher)
        throw std::invalid_argument("AES-GCM key must be 128, 192 or 256 bits.");
    if (iv.isEmpty())
        throw std::invalid_argument("AES-GCM needs an IV.");
    CipherCtx ctx = new_ctx();
    int len = 0;
    if (EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, ubytes(key), ubytes(iv)) != 1)
        gcm_failed();
    if (!aad.isEmpty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, ubytes(aad), int(aad.size())) != 1)
        gcm_failed();
    QByteArray out(data.size() + TAG_LEN, '\0');
    qsizetype total = gcm_update(ctx.get(), true, ubytes(out), ubytes(data), data.size());
    if (EVP_EncryptFinal_ex(ctx.get(), ubytes(out) + total, &len) != 1)
        gcm_failed();
    total += len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_LEN, ubytes(out) + total) != 1)
        gcm_failed();
    return out;
}

QByteArray detail::gcm_open(const QByteArray& key, const QByteArray& iv, const QByteArray& sealed, const QByteArray& aad)
{
    const EVP_CIPHER* cipher = gcm_cipher(key.size());
    // A sealed piece too short to hold the tag cannot be an Envelope at all.
    if (!cipher || iv.isEmpty() || sealed.size() < TAG_LEN)
        throw VaultError(DAMAGED);
    CipherCtx ctx = new_ctx();
    int len = 0;
    if (EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1)
        gcm_failed();
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr) != 1)
        throw VaultError(DAMAGED);
    if (EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, ubytes(key), ubytes(iv)) != 1)
        gcm_failed();
    if (!aad.isEmpty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, ubytes(aad), int(aad.size())) != 1)
        gcm_failed();
    const qsizetype ct_len = sealed.size() - TAG_LEN;
    QByteArray out(ct_len, '\0');
    Wipe wipe_out{out};
    const qsizetype total = gcm_update(ctx.get(), false, ubytes(out), ubytes(sealed), ct_len);
    QByteArray tag = sealed.right(TAG_LEN);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_LEN, tag.data()) != 1)
        gcm_failed();
    if (EVP_DecryptFinal_ex(ctx.get(), ubytes(out) + total, &len) != 1)
        throw WrongPassword();
    wipe_out.keep = true;
    return out;
}

QString enc(const QByteArray& key, const QByteArray& data, const std::optional<QString>& aad)
{
    const QByteArray iv = random_bytes(12);
    const QByteArray ad = aad && !aad->isEmpty() ? aad->toUtf8() : QByteArray();
    return QStringLiteral("1.") + b64(iv) + QLatin1Char('.') + b64(detail::gcm_seal(key, iv, data, ad));
}

QByteArray dec(const QByteArray& key, const QString& blob, const std::optional<QString>& aad)
{
    const QStringList parts = blob.split(QLatin1Char('.'));
    if (parts.size() != 3)
        throw VaultError(DAMAGED);
    if (parts[0] != QLatin1String("1"))
        throw VaultError("Unknown blob format");
    QByteArray iv, sealed;
    try {
        iv = unb64(parts[1]);
        sealed = unb64(parts[2]);
    } catch (const DecodeError&) {
        throw VaultError(DAMAGED);
    }
    const QByteArray ad = aad && !aad->isEmpty() ? aad->toUtf8() : QByteArray();
    return detail::gcm_open(key, iv, sealed, ad);
}

} // namespace vk
