/*
 * Makes P-256 key pairs, keeps the private half encrypted under a vault key, and seals data to a
 * public key so that the matching private key can open it. Sealing pairs a one-time key with the
 * recipient's public key through ECDH, derives a key from the result and encrypts with GCM.
 * Unsealing repeats that derivation from the recipient's side, so both directions must feed the
 * same bytes in the same order. Public keys travel as base64 of the uncompressed point, private
 * keys as an encrypted JSON record from which only the scalar is read back.
 */
#include "vellkeep/cloud/sharekeys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/sha.h>

#include "vellkeep/core/crypto.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/text.h"

namespace vk::sharekeys {

namespace {

// Enters every seal key derivation; with a different string, blobs sealed earlier no longer open.
const QString SEAL_INFO = QStringLiteral("v7q2-vault/seal-v1");
// One tag byte, 0x04, then 32 bytes of X and 32 bytes of Y.
constexpr int RAW_LEN = 65;
constexpr int SCALAR_LEN = 32;

// Reports the oldest entry of OpenSSL's error queue and clears the rest, so that a later failure
// doesn't report a leftover one. With an empty queue the message is just the given text.
[[noreturn]] void key_failed(const char* what)
{
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    char buf[256];
    if (e) {
        ERR_error_string_n(e, buf, sizeof buf);
        throw KeyError(std::string(what) + ": " + buf);
    }
    throw KeyError(what);
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
// Zeroes the number before freeing it, because a Bn here may hold a private scalar.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct BldFree {
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct GroupFree {
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};

const unsigned char* ubytes(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }

// OpenSSL allocates the encoded point and the caller must free it. It is copied and freed before
// the format check, so a throw there leaks nothing. A compressed point, 33 bytes long, is refused
// because new_keypair cuts X and Y out at fixed offsets.
QByteArray raw_of(EVP_PKEY* key)
{
    unsigned char* out = nullptr;
    const size_t n = EVP_PKEY_get1_encoded_public_key(key, &out);
    if (n == 0 || !out)
        key_failed("public key");
    QByteArray raw(reinterpret_cast<const char*>(out), qsizetype(n));
    OPENSSL_free(out);
    if (raw.size() != RAW_LEN || raw[0] != char(0x04))
        throw KeyError("public key is not an uncompressed P-256 point");
    return raw;
}

// A P-256 public key from its 65-byte form; a point off the curve fails.
Pkey public_from_raw(const QByteArray& raw)
{
    std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1
        || OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, raw.constData(), size_t(raw.size())) != 1)
        key_failed("public key");
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1
        || EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        key_failed("not a P-256 public key");
    // Owned from here on, so a failed curve check below still frees the key.
    Pkey out(key);
    // fromdata takes the point as given; make sure it lies on the curve.
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1)
        key_failed("not a P-256 public key");
    return out;
}

Pkey generate()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key)
        key_failed("key generation");
    return Pkey(key);
}

// The first derive call, with no buffer, only asks for the size; the second writes the secret and
// sets n to the length really used, hence the truncate. The caller has to wipe the result.
QByteArray ecdh(EVP_PKEY* mine, EVP_PKEY* peer)
{
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, mine, nullptr));
    size_t n = 0;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1
        || EVP_PKEY_derive(ctx.get(), nullptr, &n) != 1)
        key_failed("ECDH");
    QByteArray shared(qsizetype(n), '\0');
    if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(shared.data()), &n) != 1)
        key_failed("ECDH");
    shared.truncate(qsizetype(n));
    return shared;
}

// data() detaches a QByteArray that shares its buffer, in which case only the fresh copy is
// zeroed. Call it on an array that is the sole owner of its bytes. OPENSSL_cleanse is used because
// a plain memset before destruction may be optimized away.
void wipe(QByteArray& b)
{
    if (!b.isEmpty())
        OPENSSL_cleanse(b.data(), size_t(b.size()));
}

} // namespace

// Takes over the caller's reference, so the caller must not free the key afterwards. The deleter
// casts back to EVP_PKEY and runs when the last owner goes.
PrivateKey adopt(void* evp_pkey)
{
    PrivateKey k;
    k.key_ = std::shared_ptr<void>(evp_pkey, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
    return k;
}

QByteArray PrivateKey::raw_public() const
{
    if (!key_)
        throw KeyError("no private key");
    return raw_of(static_cast<EVP_PKEY*>(key_.get()));
}

// ---- helpers ----------------------------------------------------------------

QString detail::b64u(const QByteArray& b)
{
    return QString::fromLatin1(b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray detail::unb64u(const QString& s)
{
    // toLatin1 can't represent characters beyond Latin-1, so converting back and comparing reveals
    // any that were lost.
    QByteArray text = s.toLatin1();
    if (s.size() != text.size() || QString::fromLatin1(text) != s)
        throw DecodeError("Only base64url data is allowed");
    // Puts back the padding that b64u leaves off: a 32-byte value is 43 characters and gets one
    // '=' to make 44.
    while (text.size() % 4)
        text.append('=');
    // Without the abort flag, Qt would skip illegal characters and decode the rest.
    auto r = QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding
                                                      | QByteArray::AbortOnBase64DecodingErrors);
    if (!r)
        throw DecodeError("Only base64url data is allowed");
    return *r;
}

// Both public points go in beside the shared secret, which ties the key to this sender and
// recipient pair. The ephemeral point comes first; swapping the two gives a different key.
QByteArray detail::seal_key(const QByteArray& eph_raw, const QByteArray& rec_raw, const QByteArray& shared)
{
    return vk::detail::hkdf_sha256(eph_raw + rec_raw, shared, SEAL_INFO.toUtf8(), 32);
}

QByteArray detail::private_scalar(const PrivateKey& key)
{
    BIGNUM* raw_bn = nullptr;
    if (key.empty() || EVP_PKEY_get_bn_param(static_cast<EVP_PKEY*>(key.handle()), OSSL_PKEY_PARAM_PRIV_KEY, &raw_bn) != 1)
        key_failed("private key");
    // The call above allocated the number, so it is owned here and zeroed when freed.
    Bn bn(raw_bn);
    QByteArray out(SCALAR_LEN, '\0');
    // Pads with leading zeros to the full width: a scalar with 31 significant bytes gets one zero
    // byte in front, so the record's d has a constant length.
    if (BN_bn2binpad(bn.get(), reinterpret_cast<unsigned char*>(out.data()), SCALAR_LEN) != SCALAR_LEN)
        key_failed("private key");
    return out;
}

// Rebuilds the whole key pair from the scalar alone by multiplying the curve's generator by it, so
// the x and y stored in a record are not consulted.
PrivateKey detail::key_from_scalar(const QByteArray& scalar)
{
    Bn d(BN_bin2bn(ubytes(scalar), int(scalar.size()), nullptr));
    std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    if (!d || !group)
        key_failed("private key");
    const BIGNUM* order = EC_GROUP_get0_order(group.get());
    // A valid scalar lies between 1 and the group order minus 1; zero would give the point at
    // infinity, which has no 65-byte form.
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), order) >= 0)
        throw KeyError("private key out of range");
    std::unique_ptr<EC_POINT, PointFree> pub(EC_POINT_new(group.get()));
    if (!pub || EC_POINT_mul(group.get(), pub.get(), d.get(), nullptr, nullptr, nullptr) != 1)
        key_failed("private key");
    QByteArray raw(RAW_LEN, '\0');
    if (EC_POINT_point2oct(group.get(), pub.get(), POINT_CONVERSION_UNCOMPRESSED,
                           reinterpret_cast<unsigned char*>(raw.data()), size_t(raw.size()), nullptr)
        != size_t(RAW_LEN))
        key_failed("private key");
    std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1
        || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1
        || OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, raw.constData(), size_t(raw.size())) != 1)
        key_failed("private key");
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1
        || EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1)
        key_failed("private key");
    return adopt(key);
}

// ---- the formats -------------------------------------------------------------

KeyPair new_keypair(const QByteArray& vault_key)
{
    Pkey key = generate();
    const QByteArray raw = raw_of(key.get());
    // release() leaves key empty, so the public bytes have to be read before this step.
    PrivateKey priv = adopt(key.release());
    QByteArray d = detail::private_scalar(priv);
    Json rec = Json::object();
    rec["d"] = u8(detail::b64u(d));
    // Byte 0 is the 0x04 tag, so X fills bytes 1 to 32 and Y bytes 33 to 64.
    rec["x"] = u8(detail::b64u(raw.mid(1, 32)));
    rec["y"] = u8(detail::b64u(raw.mid(33, 32)));
    QByteArray text = dump_json_bytes(rec, JSON_COMPACT);
    KeyPair out{b64(raw), enc(vault_key, text, PRIV_AAD), priv};
    wipe(d);
    wipe(text);
    // get_ref reaches the string inside rec itself; get would return a copy, and wiping that would
    // leave the encoded scalar in place.
    std::string& ds = rec["d"].get_ref<std::string&>();
    OPENSSL_cleanse(ds.data(), ds.size());
    return out;
}

PrivateKey open_private(const QByteArray& vault_key, const QString& blob)
{
    QByteArray plain = dec(vault_key, blob, PRIV_AAD);
    Json rec;
    try {
        rec = parse_json(plain);
    } catch (...) {
        // The decrypted record holds the scalar, so it is wiped when parsing fails too.
        wipe(plain);
        throw;
    }
    wipe(plain);
    const Json& d = member(rec, "d");
    if (!d.is_string())
        throw std::invalid_argument("The private-key record has no d.");
    QByteArray scalar = detail::unb64u(qs(d.get<std::string>()));
    PrivateKey key = detail::key_from_scalar(scalar);
    wipe(scalar);
    return key;
}

QString seal(const QString& pub_b64, const QByteArray& data, const QString& aad)
{
    const QByteArray rec_raw = unb64(pub_b64);
    // Checked here because OpenSSL would also accept a compressed point, and these exact bytes go
    // into the key derivation.
    if (rec_raw.size() != RAW_LEN || rec_raw[0] != char(0x04))
        throw std::invalid_argument("Bad public key");
    Pkey recipient = public_from_raw(rec_raw);
    // A fresh pair for each call: sealing the same data twice gives different blobs. Its private
    // half is freed on return, so the sender can't open the blob again.
    Pkey eph = generate();
    const QByteArray eph_raw = raw_of(eph.get());
    QByteArray shared = ecdh(eph.get(), recipient.get());
    QByteArray key = detail::seal_key(eph_raw, rec_raw, shared);
    const QByteArray iv = random_bytes(12);
    const QByteArray sealed = vk::detail::gcm_seal(key, iv, data, aad.toUtf8());
    wipe(shared);
    wipe(key);
    // Format version, ephemeral point, IV and ciphertext. The base64 alphabet has no dot, so
    // unseal can split on it and expect four parts.
    return QStringLiteral("2.") + b64(eph_raw) + QLatin1Char('.') + b64(iv) + QLatin1Char('.') + b64(sealed);
}

// my_pub_b64 must be the public key the blob was sealed to, and aad the same text. The public key
// is not compared with priv, but its bytes enter the derivation, so another one yields a different
// key and decryption fails.
QByteArray unseal(const PrivateKey& priv, const QString& my_pub_b64, const QString& blob, const QString& aad)
{
    const QStringList parts = blob.split(QLatin1Char('.'));
    if (parts.size() != 4)
        throw std::invalid_argument(std::string());
    if (parts[0] != QLatin1String("2"))
        throw std::invalid_argument("Unknown format");
    const QByteArray eph_raw = unb64(parts[1]);
    Pkey eph = public_from_raw(eph_raw);
    const QByteArray rec_raw = unb64(my_pub_b64);
    if (priv.empty())
        throw KeyError("no private key");
    QByteArray shared = ecdh(static_cast<EVP_PKEY*>(priv.handle()), eph.get());
    QByteArray key = detail::seal_key(eph_raw, rec_raw, shared);
    wipe(shared);
    // Bad base64 and a failed decryption both leave by exception, and the key has to be wiped on
    // that path as well.
    try {
        const QByteArray iv = unb64(parts[2]);
        const QByteArray sealed = unb64(parts[3]);
        QByteArray out = vk::detail::gcm_open(key, iv, sealed, aad.toUtf8());
        wipe(key);
        return out;
    } catch (...) {
        wipe(key);
        throw;
    }
}

// Hashes the decoded bytes, not the base64 text, and keeps the first 10 of the 32 digest bytes.
// These make 20 hex digits, shown as five groups of four: a digest starting 0a 1b 2c 3d begins
// 0A1B-2C3D.
QString fingerprint(const QString& pub_b64)
{
    const QByteArray raw = unb64(pub_b64);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(ubytes(raw), size_t(raw.size()), digest);
    const QString hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), 10).toHex()).toUpper();
    QStringList groups;
    for (int i = 0; i < 20; i += 4)
        groups << hex.mid(i, 4);
    return groups.join(QLatin1Char('-'));
}

} // namespace vk::sharekeys
