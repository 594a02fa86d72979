/*
 * Turns the text of a two-step key into its current code. parse_totp takes either an otpauth URI,
 * which parse_uri splits into its fields, or a bare base32 key, and checks the resulting
 * parameters in one place. totp calls it, signs the number of the current time step with the key
 * and cuts the decimal digits out of the result. Nothing is kept between calls, so each code
 * starts from the text again.
 */
#include "vellkeep/tools/otp.h"

#include <openssl/evp.h>
#include <openssl/crypto.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "vellkeep/core/base32.h"
#include "vellkeep/core/clock.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/core/text.h"

namespace vk {

namespace {

const char* const INVALID = "That authenticator key isn't valid.";
const char* const HOTP = "Only TOTP codes are supported (not HOTP).";
const char* const NOT_OTP = "Not an authenticator QR code.";
const char* const MIGRATION =
    "That's a Google Authenticator export QR. Scan each website's own QR code instead.";

// Returns -1 for anything but an ASCII hex digit; unquote uses that to leave a stray "%" in the
// text as it is.
int hex_value(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// UTF-8 bytes as text; each maximal ill-formed part of a sequence (a
// cut-off sequence counts as one) becomes one U+FFFD.
QString utf8_replacing(const QByteArray& bytes)
{
    std::u32string out;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = b[i];
        if (c < 0x80) {
            out += char32_t(c);
            ++i;
            continue;
        }
        int need = 0;
        // The range allowed for the next byte. Only the second byte of a sequence can have a
        // narrower one: after E0 and F0 it shuts out overlong forms, after ED surrogates, and
        // after F4 values above U+10FFFF. The loop widens it again after the first match.
        unsigned char lo = 0x80, hi = 0xBF;
        char32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            cp = c & 0x0F;
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            cp = c & 0x07;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        int got = 0;
        while (got < need && j < n && b[j] >= lo && b[j] <= hi) {
            cp = (cp << 6) | (b[j] & 0x3F);
            lo = 0x80;
            hi = 0xBF;
            ++j;
            ++got;
        }
        out += got == need ? cp : U'\uFFFD';
        // Goes on at the first byte that didn't fit, which may start a character of its own: E2 82
        // 41 gives one U+FFFD and then "A".
        i = j;
    }
    return from_u32(out);
}

// Percent-decoding of a URI component. Runs of ASCII are decoded to bytes
// and read as UTF-8; other characters pass through as they are. With
// `plus_is_space`, "+" is a space first.
QString unquote(QString s, bool plus_is_space)
{
    // Must come before the percent-decoding, or an encoded plus would turn into a space as well:
    // "a+b%2Bc" becomes "a b+c".
    if (plus_is_space)
        s.replace(QLatin1Char('+'), QLatin1Char(' '));
    QString out;
    QByteArray bytes;
    // Bytes are gathered and decoded as a run because one character can span several escapes:
    // "%C3%A9" is two bytes but a single letter.
    auto flush = [&] {
        out += utf8_replacing(bytes);
        bytes.clear();
    };
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c.unicode() >= 0x80) {
            flush();
            out += c;
        } else if (c == QLatin1Char('%') && i + 2 < s.size() && hex_value(s.at(i + 1)) >= 0
                   && hex_value(s.at(i + 2)) >= 0) {
            bytes += char(hex_value(s.at(i + 1)) * 16 + hex_value(s.at(i + 2)));
            i += 2;
        } else {
            bytes += char(c.unicode());
        }
    }
    flush();
    return out;
}

// A decimal integer (digits of any script) with optional white space
// around it and one leading sign. Anything else, and any value outside 32
// bits, is refused rather than wrapped.
std::optional<int> parse_int(const QString& text)
{
    // Works on whole code points, so a digit outside the 16-bit range counts as one character and
    // not as two surrogates.
    const std::u32string s = to_u32(strip(text));
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == U'+' || s[i] == U'-')) {
        negative = s[i] == U'-';
        ++i;
    }
    if (i == s.size())
        return std::nullopt;
    std::int64_t v = 0;
    for (; i < s.size(); ++i) {
        const int digit = decimal_value(s[i]);
        if (digit < 0)
            return std::nullopt;
        v = v * 10 + digit;
        // Tested after each digit, so `v` is at most 2147483647 before the next multiplication and
        // can't overflow its 64 bits, however long the text is.
        if (v > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    return int(negative ? -v : v);
}

// Only the text is lowered, so `prefix` must be given in lower case.
bool starts_with_ci(const QString& s, const char* prefix)
{
    const QString p = QString::fromLatin1(prefix);
    return lower(cp_left(s, cp_len(p))) == p;
}

// Reads an otpauth URI into `p`; returns its secret, still in base32.
QString parse_uri(QString uri, TotpParams& p)
{
    uri.remove(QLatin1Char('\t')).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    const QString rest = uri.mid(10); // after "otpauth://"
    // The host ends at the nearest of the three marks or at the end of the text, so
    // "totp?secret=..." without a slash is read too.
    qsizetype end = rest.size();
    for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = rest.indexOf(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    const QString host = lower(rest.left(end));
    if (host == QLatin1String("hotp"))
        throw VaultError(HOTP);
    if (host != QLatin1String("totp"))
        throw VaultError(NOT_OTP);

    // The fragment is cut off before the query is looked for; a "?" behind the "#" would otherwise
    // start one.
    QString tail = rest.mid(end);
    const qsizetype hash = tail.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        tail.truncate(hash);
    const qsizetype q = tail.indexOf(QLatin1Char('?'));
    const QString path = q >= 0 ? tail.left(q) : tail;
    const QString query = q >= 0 ? tail.mid(q + 1) : QString();

    // Only the first non-blank value of each name counts; names keep their case.
    QHash<QString, QString> values;
    for (const QString& piece : query.split(QLatin1Char('&'))) {
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        if (piece.isEmpty() || eq < 0)
            continue;
        // Pieces are split at "&" and "=" while still encoded, so "%26" or "%3D" stays part of a
        // value. A blank value is skipped before its name is stored: "secret=&secret=ABC" yields
        // "ABC".
        const QString value = piece.mid(eq + 1);
        if (value.isEmpty())
            continue;
        const QString name = unquote(piece.left(eq), true);
        if (!values.contains(name))
            values.insert(name, unquote(value, true));
    }

    if (values.contains(QStringLiteral("digits"))) {
        const auto d = parse_int(values.value(QStringLiteral("digits")));
        if (!d)
            throw VaultError(INVALID);
        // Taken over without a range check, like the period below; parse_totp tests both once the
        // URI is read.
        p.digits = *d;
    }
    if (values.contains(QStringLiteral("period"))) {
        const auto d = parse_int(values.value(QStringLiteral("period")));
        if (!d)
            throw VaultError(INVALID);
        p.period = *d;
    }
    // A missing algorithm, or a name other than these two in any letter case, counts as sha1.
    const QString algo = upper(values.value(QStringLiteral("algorithm"), QStringLiteral("SHA1")));
    p.algo = algo == QLatin1String("SHA256") ? QStringLiteral("sha256")
        : algo == QLatin1String("SHA512")    ? QStringLiteral("sha512")
                                             : QStringLiteral("sha1");

    qsizetype slashes = 0;
    while (slashes < path.size() && path.at(slashes) == QLatin1Char('/'))
        ++slashes;
    // Decoded before the colon is searched, so an encoded one separates too: "/Shop%3Auser1" gives
    // issuer "Shop" and account "user1". Without a colon the whole label is the account.
    const QString label = unquote(path.mid(slashes), false);
    const qsizetype colon = label.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        p.issuer = label.left(colon);
        p.account = label.mid(colon + 1);
    } else {
        p.account = label;
    }
    // An issuer parameter wins over the one in the label.
    if (values.contains(QStringLiteral("issuer")))
        p.issuer = values.value(QStringLiteral("issuer"));
    return values.value(QStringLiteral("secret"));
}

} // namespace

TotpParams parse_totp(const QString& s)
{
    const QString text = strip(s);
    TotpParams p;
    QString secret = text;
    if (starts_with_ci(text, "otpauth://"))
        secret = parse_uri(text, p);
    else if (starts_with_ci(text, "otpauth-migration://"))
        throw VaultError(MIGRATION);
    try {
        p.key = b32dec(secret);
    } catch (const DecodeError&) {
        throw VaultError(INVALID);
    }
    // totp depends on these limits: it divides by the period, and ten to the power of 8 still fits
    // its 32-bit modulus. A bare key passes with the defaults of 6 digits and 30 seconds.
    if (p.key.isEmpty() || p.digits < 6 || p.digits > 8 || p.period <= 0 || p.period > 300)
        throw VaultError(INVALID);
    p.issuer = strip(p.issuer);
    p.account = strip(p.account);
    return p;
}

TotpCode totp(const QString& s, std::optional<double> now_opt)
{
    TotpParams p = parse_totp(s);
    const double t = now_opt ? *now_opt : now();
    // A clock beyond the 64-bit counter's range counts from its nearest end.
    constexpr double LIMIT = 9223372036854775808.0; // 2^63
    // Rounds down rather than toward zero, so times before the epoch get steps of their own: with
    // a period of 30, second 59 is step 1 and second -1 is step -1.
    const double steps = std::floor(t / p.period);
    const std::int64_t counter = steps >= LIMIT ? std::numeric_limits<std::int64_t>::max()
        : steps >= -LIMIT                       ? std::int64_t(steps)
                                                : std::numeric_limits<std::int64_t>::min();
    // The counter is hashed as eight bytes, highest first: step 1 is seven zero bytes and then 01.
    unsigned char msg[8];
    for (int i = 0; i < 8; ++i)
        msg[i] = static_cast<unsigned char>(std::uint64_t(counter) >> (56 - 8 * i));

    const char* digest = p.algo == QLatin1String("sha256") ? "SHA256"
        : p.algo == QLatin1String("sha512")                ? "SHA512"
                                                           : "SHA1";
    unsigned char mac[EVP_MAX_MD_SIZE];
    size_t mac_len = 0;
    const bool ok = EVP_Q_mac(nullptr, "HMAC", nullptr, digest, nullptr, p.key.constData(),
                              size_t(p.key.size()), msg, sizeof msg, mac, sizeof mac, &mac_len);
    // Comes before the result is tested, so the key is overwritten on the failing path too.
    OPENSSL_cleanse(p.key.data(), size_t(p.key.size()));
    if (!ok)
        throw VaultError("Couldn't compute the one-time code.");

    // The low four bits of the last byte choose where four bytes are read. The offset is at most
    // 15, so the last index is 18, inside even the 20 bytes of SHA-1. Masking the top bit keeps
    // the number to 31 bits.
    const int offset = mac[mac_len - 1] & 0x0F;
    const std::uint32_t n = ((std::uint32_t(mac[offset]) & 0x7F) << 24) | (std::uint32_t(mac[offset + 1]) << 16)
        | (std::uint32_t(mac[offset + 2]) << 8) | std::uint32_t(mac[offset + 3]);
    std::uint32_t mod = 1;
    for (int i = 0; i < p.digits; ++i)
        mod *= 10;
    // Padded with zeros on the left, so a remainder of 4217 with six digits reads "004217".
    const QString code = QStringLiteral("%1").arg(n % mod, p.digits, 10, QLatin1Char('0'));

    // Seconds already spent in this step. fmod keeps the sign of the time, hence the correction:
    // second -1 gives -1, then 29, and leaves 1. Second 60 gives 0 and leaves the full 30.
    double r = std::fmod(std::floor(t), double(p.period));
    if (r < 0)
        r += p.period;
    return {code, p.period - int(r), p.period};
}

} // namespace vk
