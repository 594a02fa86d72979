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
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VK_B64_AVX2 1
#endif

#include "vellkeep/core/errors.h"
#include "vellkeep/core/parallel.h"
#include "vellkeep/core/secret.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/text.h"
#include "vellkeep/platform/freemem.h"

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

// The value of each base64 character, B64_BAD for everything else ("="
// included); only ASCII has entries.
constexpr unsigned char B64_BAD = 0xFF;
struct B64Table {
    unsigned char v[128];
    constexpr B64Table() : v()
    {
        for (auto& x : v)
            x = B64_BAD;
        for (int i = 0; i < 26; ++i) {
            v['A' + i] = static_cast<unsigned char>(i);
            v['a' + i] = static_cast<unsigned char>(26 + i);
        }
        for (int i = 0; i < 10; ++i)
            v['0' + i] = static_cast<unsigned char>(52 + i);
        v['+'] = 62;
        v['/'] = 63;
    }
};
constexpr B64Table B64;

template <class Ch> unsigned b64_value(Ch c)
{
    const auto u = static_cast<std::make_unsigned_t<Ch>>(c);
    return u < 128 ? B64.v[u] : B64_BAD;
}

// Finds why a text is not strict base64, in the order the checks are
// defined: any character outside ASCII first, then, from the left, a
// character outside the alphabet or data after padding, then padding at
// the start, then a length or padding count that does not fit. Returns
// normally when the text is well-formed.
template <class Ch> void b64_check(const Ch* s, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i)
        if (static_cast<std::make_unsigned_t<Ch>>(s[i]) > 0x7F)
            throw DecodeError("string argument should contain only ASCII characters");
    qsizetype pad_at = -1;
    for (qsizetype i = 0; i < n; ++i) {
        if (s[i] == Ch('=')) {
            if (pad_at < 0)
                pad_at = i;
            continue;
        }
        if (b64_value(s[i]) == B64_BAD)
            throw DecodeError("Only base64 data is allowed");
        if (pad_at >= 0)
            throw DecodeError("Excess data after padding");
    }
    if (pad_at == 0)
        throw DecodeError("Leading padding not allowed");
    const qsizetype data_len = pad_at < 0 ? n : pad_at;
    if (n % 4 != 0 || n - data_len > 2)
        throw DecodeError("Incorrect padding");
}

#ifdef VK_B64_AVX2
// Blocks of 32 characters, 8 groups of four, decoded 32 at a time with
// AVX2. A character is in the alphabet when its low nibble is one of those
// its high nibble allows: each high nibble (0-15) names a set of allowed
// low nibbles, one bit per distinct set; `lo` holds, for each low nibble,
// the bits of the sets it is not in, and the bit 0x80 that the high
// nibbles allowing none have. Its value is the character plus an offset
// fixed by its high nibble, but for "/", which has its own (`roll` at the
// high nibble less one). All three tables are made from B64, and the
// blocks are decoded so only when they can say exactly what B64 says.
struct B64Nibbles {
    alignas(16) unsigned char lo[16] = {}, hi[16] = {}, roll[16] = {};
    bool usable = false;
    B64Nibbles()
    {
        std::uint16_t allowed[16] = {};
        for (int c = 0; c < 128; ++c)
            if (B64.v[c] != B64_BAD)
                allowed[c >> 4] |= std::uint16_t(1u << (c & 15));
        std::uint16_t sets[7];
        int count = 0;
        for (int h = 0; h < 16; ++h) {
            if (!allowed[h]) {
                hi[h] = 0x80;
                continue;
            }
            int k = 0;
            while (k < count && sets[k] != allowed[h])
                ++k;
            if (k == count) {
                if (count == 7)
                    return;
                sets[count++] = allowed[h];
            }
            hi[h] = static_cast<unsigned char>(1u << k);
        }
        for (int l = 0; l < 16; ++l) {
            lo[l] = 0x80;
            for (int k = 0; k < count; ++k)
                if (!(sets[k] >> l & 1))
                    lo[l] |= static_cast<unsigned char>(1u << k);
        }
        bool set[16] = {};
        for (int c = 0; c < 128; ++c) {
            if (B64.v[c] == B64_BAD)
                continue;
            const int at = (c >> 4) - (c == '/' ? 1 : 0);
            const auto offset = static_cast<unsigned char>(B64.v[c] - c);
            if (set[at] && roll[at] != offset)
                return;
            // "/" may not share its place with a high nibble of its own.
            if (c == '/' && allowed[at])
                return;
            set[at] = true;
            roll[at] = offset;
        }
        usable = true;
    }
};

// Decodes blocks of 32 characters from `s` into 24 bytes each at `o`, at
// most `blocks` of them, up to the first that holds any character outside
// the alphabet; returns how many it decoded.
__attribute__((target("avx2"))) size_t b64_blocks_avx2(const char* s, size_t blocks, unsigned char* o,
                                                      const B64Nibbles& t)
{
    const __m256i lo_t = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.lo)));
    const __m256i hi_t = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.hi)));
    const __m256i roll_t = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.roll)));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i slash = _mm256_set1_epi8('/');
    // Four 6-bit values a, b, c, d make a << 18 | b << 12 | c << 6 | d,
    // whose three bytes go out high one first.
    const __m256i pairs = _mm256_set1_epi32(0x01400140);
    const __m256i quads = _mm256_set1_epi32(0x00011000);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10,
                                           9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    size_t b = 0;
    for (; b < blocks; ++b, s += 32, o += 24) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
        const __m256i lo = _mm256_and_si256(in, nibble);
        const __m256i bad = _mm256_and_si256(_mm256_shuffle_epi8(lo_t, lo), _mm256_shuffle_epi8(hi_t, hi));
        if (!_mm256_testz_si256(bad, bad))
            break;
        const __m256i at = _mm256_add_epi8(hi, _mm256_cmpeq_epi8(in, slash));
        const __m256i values = _mm256_add_epi8(in, _mm256_shuffle_epi8(roll_t, at));
        const __m256i joined = _mm256_madd_epi16(_mm256_maddubs_epi16(values, pairs), quads);
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(joined, order), join);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_extracti128_si256(bytes, 1));
    }
    return b;
}
#endif

// What b64_blocks_avx2 does, where the machine can; 0 otherwise.
size_t b64_blocks(const char* s, size_t blocks, unsigned char* o)
{
#ifdef VK_B64_AVX2
    static const B64Nibbles tables;
    static const bool avx2 = tables.usable && __builtin_cpu_supports("avx2");
    if (avx2)
        return b64_blocks_avx2(s, blocks, o, tables);
#endif
    return 0;
}

// Strict standard base64 in one pass over the text: whole groups of four
// characters are decoded straight into the result; the first character
// outside the alphabet ends the pass, and only then are the rest (padding)
// and, for a malformed text, the exact reason looked at.
template <class Ch> QByteArray unb64_of(const Ch* s, qsizetype n)
{
    QByteArray out(n / 4 * 3, Qt::Uninitialized);
    prefer_huge_pages(out.data(), size_t(out.size()));
    unsigned char* const start = reinterpret_cast<unsigned char*>(out.data());
    // Decodes the groups [from, to); the index of the first character of the
    // first group that is not four data characters, or 4 * to.
    auto groups = [&](qsizetype from, qsizetype to) {
        unsigned char* o = start + 3 * from;
        qsizetype g = from;
        if constexpr (std::is_same_v<Ch, char>) {
            // Whole blocks of eight groups first; the groups of a block
            // with any other character are decoded (or refused) below.
            const auto blocks = qsizetype(b64_blocks(s + 4 * g, size_t((to - g) / 8), o));
            g += 8 * blocks;
            o += 24 * blocks;
        }
        for (; g < to; ++g) {
            const Ch* q = s + 4 * g;
            const unsigned a = b64_value(q[0]), b = b64_value(q[1]), c = b64_value(q[2]), d = b64_value(q[3]);
            if ((a | b | c | d) & 0x80) // B64_BAD has the top bit, values don't
                return 4 * g;
            const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
            *o++ = static_cast<unsigned char>(v >> 16);
            *o++ = static_cast<unsigned char>(v >> 8);
            *o++ = static_cast<unsigned char>(v);
        }
        return 4 * to;
    };
    // A payload's text runs to tens of megabytes: its groups are decoded on
    // several cores, and the pass ends at the first odd group of them all.
    const qsizetype whole = n / 4;
    qsizetype i = 4 * whole;
    if (n < qsizetype(1) << 20) {
        i = groups(0, whole);
    } else {
        constexpr qsizetype PARTS = 8;
        std::vector<qsizetype> odd(PARTS, 4 * whole); // 4 * whole: none in that part
        parallel_ranges(size_t(PARTS), 1, [&](size_t first, size_t last) {
            for (size_t k = first; k < last; ++k) {
                const qsizetype from = whole * qsizetype(k) / PARTS, to = whole * qsizetype(k + 1) / PARTS;
                const qsizetype at = groups(from, to);
                if (at < 4 * to)
                    odd[k] = at;
            }
        });
        i = *std::min_element(odd.begin(), odd.end());
    }
    unsigned char* o = start + 3 * (i / 4);
    if (i == n) {
        out.truncate(qsizetype(o - start));
        return out;
    }
    // The last group: data characters, then only "=" to the end.
    qsizetype k = i;
    while (k < n && b64_value(s[k]) != B64_BAD)
        ++k;
    qsizetype e = k;
    while (e < n && s[e] == Ch('='))
        ++e;
    const qsizetype data = k - i;
    if (e != n || k == 0 || n % 4 != 0 || n - k > 2 || data < 2) {
        b64_check(s, n);
        // Well-formed after all can't happen here; refuse rather than guess.
        throw DecodeError("Incorrect padding");
    }
    std::uint32_t v = 0;
    for (qsizetype j = i; j < k; ++j)
        v = (v << 6) | b64_value(s[j]);
    // Leftover bits of the last character carry no data and are ignored.
    if (data == 2) {
        *o++ = static_cast<unsigned char>(v >> 4);
    } else {
        *o++ = static_cast<unsigned char>(v >> 10);
        *o++ = static_cast<unsigned char>(v >> 2);
    }
    out.truncate(qsizetype(o - start));
    return out;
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

QByteArray unb64(const QString& s) { return unb64_of(reinterpret_cast<const char16_t*>(s.utf16()), s.size()); }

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
        wipe_stack();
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
            wipe_stack();
            OPENSSL_cleanse(key.data(), size_t(key.size()));
            throw std::runtime_error("PBKDF2 failed.");
        }
        wipe_stack();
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
    // HMAC and SHA-256 leave blocks of the input key in their frames.
    wipe_stack();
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

namespace {

// AES-GCM over the pieces in turn, as over their concatenation, into
// `out` (room for all of them and the tag).
void gcm_seal_into(unsigned char* out, const QByteArray& key, const QByteArray& iv,
                   const std::vector<std::string_view>& pieces, const QByteArray& aad)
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
    qsizetype total = 0;
    for (const std::string_view piece : pieces)
        total += gcm_update(ctx.get(), true, out + total, reinterpret_cast<const unsigned char*>(piece.data()),
                            qsizetype(piece.size()));
    if (EVP_EncryptFinal_ex(ctx.get(), out + total, &len) != 1)
        gcm_failed();
    total += len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_LEN, out + total) != 1)
        gcm_failed();
}

size_t b64_size(size_t n) { return (n + 2) / 3 * 4; }

// Standard base64 with padding of in[0, n) into out[0, b64_size(n)); a
// large input is encoded in slices on several cores (each slice a whole
// number of three-byte groups, so that the slices' texts join up).
void b64_into(char* out, const unsigned char* in, size_t n)
{
    static const char* const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const size_t groups = n / 3;
    parallel_ranges(groups, size_t(1) << 18, [&](size_t from, size_t to) {
        const unsigned char* p = in + 3 * from;
        char* o = out + 4 * from;
        for (size_t g = from; g < to; ++g, p += 3, o += 4) {
            const std::uint32_t v = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
            o[0] = ALPHABET[v >> 18];
            o[1] = ALPHABET[(v >> 12) & 63];
            o[2] = ALPHABET[(v >> 6) & 63];
            o[3] = ALPHABET[v & 63];
        }
    });
    const size_t rest = n - 3 * groups;
    if (rest) {
        const unsigned char* p = in + 3 * groups;
        char* o = out + 4 * groups;
        const std::uint32_t v = (std::uint32_t(p[0]) << 16) | (rest > 1 ? std::uint32_t(p[1]) << 8 : 0);
        o[0] = ALPHABET[v >> 18];
        o[1] = ALPHABET[(v >> 12) & 63];
        o[2] = rest > 1 ? ALPHABET[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
}

} // namespace

QByteArray detail::gcm_seal(const QByteArray& key, const QByteArray& iv, const QByteArray& data, const QByteArray& aad)
{
    QByteArray out(data.size() + TAG_LEN, '\0');
    gcm_seal_into(ubytes(out), key, iv, {std::string_view(data.constData(), size_t(data.size()))}, aad);
    return out;
}

namespace {

// ---- AES-GCM on several cores -------------------------------------------
//
// GCM is counter mode (each 16-byte block on its own) and a GHASH tag, a
// polynomial in the hash key H over the associated data and ciphertext
// blocks. A large ciphertext is opened in slices at once: each slice is
// decrypted in counter mode from its own counter, and the library's GHASH
// of the slice alone is taken as the tag of a GCM call that has the slice
// as associated data (with the same key and IV, so that E_K(J0) is known
// and can be taken off). The tag of the whole follows from those with a
// few products in GF(2^128).

// A 16-byte block as two big-endian halves.
struct Block {
    std::uint64_t hi = 0, lo = 0;
};

Block load_block(const unsigned char* p)
{
    Block b;
    for (int i = 0; i < 8; ++i) {
        b.hi = (b.hi << 8) | p[i];
        b.lo = (b.lo << 8) | p[8 + i];
    }
    return b;
}

void store_block(const Block& b, unsigned char* p)
{
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<unsigned char>(b.hi >> (56 - 8 * i));
        p[8 + i] = static_cast<unsigned char>(b.lo >> (56 - 8 * i));
    }
}

Block operator^(const Block& a, const Block& b) { return Block{a.hi ^ b.hi, a.lo ^ b.lo}; }

// The product in GF(2^128) as GCM defines it (the first bit of the first
// byte is the lowest power), without branches on the values.
Block gf_mul(const Block& x, const Block& y)
{
    Block z, v = y;
    for (int i = 0; i < 128; ++i) {
        const std::uint64_t bit = (i < 64 ? x.hi >> (63 - i) : x.lo >> (127 - i)) & 1;
        const std::uint64_t take = 0 - bit;
        z.hi ^= v.hi & take;
        z.lo ^= v.lo & take;
        const std::uint64_t carry = 0 - (v.lo & 1);
        v.lo = (v.lo >> 1) | (v.hi << 63);
        v.hi = (v.hi >> 1) ^ (0xE100000000000000ULL & carry);
    }
    return z;
}

// h to the power n (n >= 0).
Block gf_pow(Block h, std::uint64_t n)
{
    Block r{0x8000000000000000ULL, 0}; // the unit
    while (n) {
        if (n & 1)
            r = gf_mul(r, h);
        h = gf_mul(h, h);
        n >>= 1;
    }
    return r;
}

// The length block of GHASH: bit lengths of the associated data and of the
// ciphertext.
Block length_block(std::uint64_t aad_bytes, std::uint64_t text_bytes) { return Block{aad_bytes * 8, text_bytes * 8}; }

// E_K of one block.
Block aes_block(const EVP_CIPHER* ecb, const QByteArray& key, const Block& in)
{
    unsigned char buf[16], out[32];
    store_block(in, buf);
    CipherCtx ctx = new_ctx();
    int len = 0;
    if (EVP_EncryptInit_ex(ctx.get(), ecb, nullptr, ubytes(key), nullptr) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 || EVP_EncryptUpdate(ctx.get(), out, &len, buf, 16) != 1
        || len != 16)
        gcm_failed();
    const Block b = load_block(out);
    OPENSSL_cleanse(out, sizeof out);
    return b;
}

const EVP_CIPHER* ecb_cipher(qsizetype key_len)
{
    switch (key_len) {
    case 16: return EVP_aes_128_ecb();
    case 24: return EVP_aes_192_ecb();
    case 32: return EVP_aes_256_ecb();
    default: return nullptr;
    }
}

const EVP_CIPHER* ctr_cipher(qsizetype key_len)
{
    switch (key_len) {
    case 16: return EVP_aes_128_ctr();
    case 24: return EVP_aes_192_ctr();
    case 32: return EVP_aes_256_ctr();
    default: return nullptr;
    }
}

// The tag of GCM (key, iv) with `aad` as associated data and no text: the
// GHASH of `aad` alone, with E_K(J0) added.
Block gmac(const EVP_CIPHER* gcm, const QByteArray& key, const QByteArray& iv, const unsigned char* aad, qsizetype n)
{
    CipherCtx ctx = new_ctx();
    int len = 0;
    if (EVP_EncryptInit_ex(ctx.get(), gcm, nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, ubytes(key), ubytes(iv)) != 1)
        gcm_failed();
    constexpr qsizetype PIECE = qsizetype(1) << 30;
    for (qsizetype done = 0; done < n;) {
        const int step = int(std::min(PIECE, n - done));
        if (EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad + done, step) != 1)
            gcm_failed();
        done += step;
    }
    unsigned char tag[TAG_LEN], none[16];
    if (EVP_EncryptFinal_ex(ctx.get(), none, &len) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_LEN, tag) != 1)
        gcm_failed();
    const Block b = load_block(tag);
    OPENSSL_cleanse(tag, sizeof tag);
    return b;
}

// Counter mode over n bytes from counter block `counter`, in (or into) place.
void ctr_run(const EVP_CIPHER* ctr, const QByteArray& key, const Block& counter, unsigned char* out,
             const unsigned char* in, qsizetype n)
{
    unsigned char iv[16];
    store_block(counter, iv);
    CipherCtx ctx = new_ctx();
    if (EVP_DecryptInit_ex(ctx.get(), ctr, nullptr, ubytes(key), iv) != 1)
        gcm_failed();
    gcm_update(ctx.get(), false, out, in, n);
}

// Opens `ct_len` bytes of ciphertext at `in` into `out` (which may be `in`)
// and checks `tag`, with a 12-byte IV, in slices on several cores; as
// EVP's GCM would, apart from the speed. False when the tag does not
// verify.
bool gcm_open_sliced(const QByteArray& key, const QByteArray& iv, const unsigned char* in, qsizetype ct_len,
                     const unsigned char* tag, unsigned char* out, const QByteArray& aad)
{
    const EVP_CIPHER* gcm = gcm_cipher(key.size());
    const EVP_CIPHER* ecb = ecb_cipher(key.size());
    const EVP_CIPHER* ctr = ctr_cipher(key.size());
    if (!gcm || !ecb || !ctr)
        gcm_failed();
    const Block h = aes_block(ecb, key, Block{});
    // J0 = IV || 1; the text's blocks run from J0 + 1.
    Block j0 = load_block(reinterpret_cast<const unsigned char*>((iv + QByteArray("\0\0\0\1", 4)).constData()));
    const Block ek_j0 = aes_block(ecb, key, j0);
    const std::uint64_t blocks = (std::uint64_t(ct_len) + 15) / 16;
    // Slices of whole blocks (all but the last), a fixed number for a
    // size, so that the result does not hang on the number of cores.
    const size_t slices = size_t(std::clamp<std::uint64_t>(blocks / 65536, 2, 16));
    std::vector<Block> partial(slices);
    parallel_ranges(slices, 1, [&](size_t first, size_t last) {
        for (size_t k = first; k < last; ++k) {
            const std::uint64_t b0 = blocks * k / slices, b1 = blocks * (k + 1) / slices;
            const qsizetype from = qsizetype(b0 * 16);
            const qsizetype to = std::min(ct_len, qsizetype(b1 * 16));
            // The GHASH of the slice, before it is overwritten in place.
            const Block g = gmac(gcm, key, iv, in + from, to - from) ^ ek_j0;
            // The low 32 bits of the counter never carry: there are fewer
            // than 2^32 - 2 blocks.
            ctr_run(ctr, key, Block{j0.hi, j0.lo + 1 + b0}, out + from, in + from, to - from);
            // The slice's share of the whole GHASH: its own GHASH less its
            // length block, times H for each block after it and for the
            // whole's length block.
            const Block own = g ^ gf_mul(length_block(std::uint64_t(to - from), 0), h);
            partial[k] = gf_mul(own, gf_pow(h, blocks - b1));
        }
    });
    // The associated data comes before all the text's blocks.
    Block s = gf_mul(length_block(std::uint64_t(aad.size()), std::uint64_t(ct_len)), h);
    if (!aad.isEmpty()) {
        const Block ga = gmac(gcm, key, iv, ubytes(aad), aad.size()) ^ ek_j0;
        s = s ^ gf_mul(ga ^ gf_mul(length_block(std::uint64_t(aad.size()), 0), h), gf_pow(h, blocks));
    }
    for (const Block& p : partial)
        s = s ^ p;
    unsigned char expected[TAG_LEN];
    store_block(s ^ ek_j0, expected);
    const bool ok = CRYPTO_memcmp(expected, tag, TAG_LEN) == 0;
    OPENSSL_cleanse(expected, sizeof expected);
    OPENSSL_cleanse(partial.data(), partial.size() * sizeof(Block));
    return ok;
}

// AES-GCM opening of the `sealed_len` bytes at `in` (ciphertext, then the
// tag) into `out`, which may be `in` itself.
void gcm_open_to(const QByteArray& key, const QByteArray& iv, const unsigned char* in, qsizetype sealed_len,
                 unsigned char* out, const QByteArray& aad)
{
    const EVP_CIPHER* cipher = gcm_cipher(key.size());
    // A sealed piece too short to hold the tag cannot be an Envelope at all.
    if (!cipher || iv.isEmpty() || sealed_len < TAG_LEN)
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
    const qsizetype ct_len = sealed_len - TAG_LEN;
    // The tag first: opening in place overwrites what comes before it only,
    // but it is read before any of that is written all the same.
    unsigned char tag[TAG_LEN];
    std::memcpy(tag, in + ct_len, TAG_LEN);
    if (iv.size() == 12 && ct_len >= detail::GCM_OPEN_ON_CORES && ct_len < (qsizetype(1) << 35)) {
        if (!gcm_open_sliced(key, iv, in, ct_len, tag, out, aad))
            throw WrongPassword();
        return;
    }
    const qsizetype total = gcm_update(ctx.get(), false, out, in, ct_len);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_LEN, tag) != 1)
        gcm_failed();
    if (EVP_DecryptFinal_ex(ctx.get(), out + total, &len) != 1)
        throw WrongPassword();
}

} // namespace

QByteArray detail::gcm_open(const QByteArray& key, const QByteArray& iv, const QByteArray& sealed, const QByteArray& aad)
{
    QByteArray out(std::max<qsizetype>(sealed.size() - TAG_LEN, 0), '\0');
    Wipe wipe_out{out};
    gcm_open_to(key, iv, ubytes(sealed), sealed.size(), ubytes(out), aad);
    wipe_out.keep = true;
    return out;
}

QByteArray detail::gcm_open_in_place(const QByteArray& key, const QByteArray& iv, QByteArray&& sealed,
                                     const QByteArray& aad)
{
    QByteArray out = std::move(sealed);
    sealed = QByteArray();
    // Bytes shared with another holder are opened into a copy of their own
    // (data() makes it), never under the other holder's eyes.
    Wipe wipe_out{out};
    gcm_open_to(key, iv, ubytes(out), out.size(), ubytes(out), aad);
    wipe_out.keep = true;
    out.truncate(out.size() - TAG_LEN);
    return out;
}

std::string detail::enc_utf8(const QByteArray& key, const QByteArray& data, const std::optional<QString>& aad)
{
    return enc_utf8(key, std::vector<std::string_view>{std::string_view(data.constData(), size_t(data.size()))}, aad);
}

std::string detail::enc_utf8(const QByteArray& key, const std::vector<std::string_view>& pieces,
                             const std::optional<QString>& aad)
{
    std::string out;
    enc_utf8_into(out, key, pieces, aad);
    return out;
}

void detail::enc_utf8_into(std::string& out, const QByteArray& key, const std::vector<std::string_view>& pieces,
                           const std::optional<QString>& aad, std::span<unsigned char> scratch)
{
    const QByteArray iv = random_bytes(12);
    const QByteArray ad = aad && !aad->isEmpty() ? aad->toUtf8() : QByteArray();
    size_t plain = 0;
    for (const std::string_view piece : pieces)
        plain += piece.size();
    // The sealed bytes go straight from the cipher into their base64 text
    // in the Envelope, with no copy in between.
    const size_t sealed_len = plain + size_t(TAG_LEN);
    std::unique_ptr<unsigned char[]> own;
    unsigned char* sealed = scratch.data();
    if (scratch.size() < sealed_len) {
        own.reset(new unsigned char[sealed_len]);
        sealed = own.get();
    }
    gcm_seal_into(sealed, key, iv, pieces, ad);
    const QByteArray iv_text = iv.toBase64();
    const size_t head = 3 + size_t(iv_text.size());
    // Every byte up to the new length is written below.
    out.resize(head + b64_size(sealed_len));
    out[0] = '1';
    out[1] = '.';
    std::memcpy(out.data() + 2, iv_text.constData(), size_t(iv_text.size()));
    out[head - 1] = '.';
    b64_into(out.data() + head, sealed, sealed_len);
}

QString enc(const QByteArray& key, const QByteArray& data, const std::optional<QString>& aad)
{
    const std::string text = detail::enc_utf8(key, data, aad);
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

namespace {

// The IV and sealed bytes of "1.<iv>.<sealed>", given as its characters.
template <class Ch> detail::EnvelopeBytes envelope_pieces(const Ch* s, qsizetype n)
{
    qsizetype dots[2];
    int found = 0;
    if constexpr (std::is_same_v<Ch, char>) {
        // A payload's text runs to megabytes: memchr goes through it in
        // wide steps.
        for (const char* at = s;;) {
            const void* dot = std::memchr(at, '.', size_t(n - (at - s)));
            if (!dot)
                break;
            if (found == 2)
                throw VaultError(DAMAGED);
            dots[found] = static_cast<const char*>(dot) - s;
            at = s + dots[found++] + 1;
        }
    } else {
        for (qsizetype i = 0; i < n; ++i) {
            if (s[i] == Ch('.')) {
                if (found == 2)
                    throw VaultError(DAMAGED);
                dots[found++] = i;
            }
        }
    }
    if (found != 2)
        throw VaultError(DAMAGED);
    if (!(dots[0] == 1 && s[0] == Ch('1')))
        throw VaultError("Unknown blob format");
    detail::EnvelopeBytes out;
    try {
        out.iv = unb64_of(s + dots[0] + 1, dots[1] - dots[0] - 1);
        out.sealed = unb64_of(s + dots[1] + 1, n - dots[1] - 1);
    } catch (const DecodeError&) {
        throw VaultError(DAMAGED);
    }
    return out;
}

} // namespace

detail::EnvelopeBytes detail::envelope_bytes_utf8(std::string_view blob)
{
    return envelope_pieces(blob.data(), qsizetype(blob.size()));
}

QByteArray detail::unb64_utf8(std::string_view text) { return unb64_of(text.data(), qsizetype(text.size())); }

QByteArray detail::open_envelope(const QByteArray& key, const EnvelopeBytes& e, const std::optional<QString>& aad)
{
    const QByteArray ad = aad && !aad->isEmpty() ? aad->toUtf8() : QByteArray();
    return gcm_open(key, e.iv, e.sealed, ad);
}

QByteArray detail::open_envelope(const QByteArray& key, EnvelopeBytes&& e, const std::optional<QString>& aad)
{
    const QByteArray ad = aad && !aad->isEmpty() ? aad->toUtf8() : QByteArray();
    return gcm_open_in_place(key, e.iv, std::move(e.sealed), ad);
}

QByteArray dec(const QByteArray& key, const QString& blob, const std::optional<QString>& aad)
{
    return detail::open_envelope(key, envelope_pieces(reinterpret_cast<const char16_t*>(blob.utf16()), blob.size()), aad);
}

QByteArray detail::dec_utf8(const QByteArray& key, const std::string& blob, const std::optional<QString>& aad)
{
    return open_envelope(key, envelope_bytes_utf8(blob), aad);
}

} // namespace vk
