/*
 * Converts bytes to base32 text and back through a small bit accumulator, and builds the recovery
 * key text on that pair. Decoding filters and checks the whole input before it produces a byte. A
 * typed recovery key has look-alike digits replaced first, then goes through the same decoder.
 */
#include "vellkeep/core/base32.h"

#include <cstdint>

#include "vellkeep/core/errors.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/text.h"

namespace vk {

namespace {

const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int b32_value(char16_t c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
}

} // namespace

QString b32enc(const QByteArray& b)
{
    QString out;
    out.reserve((b.size() * 8 + 4) / 5);
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char ch : b) {
        // Older bits may overflow out of the top: at most 4 are still pending here, so the low 12
        // are enough.
        acc = (acc << 8) | std::uint8_t(ch);
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.append(QLatin1Char(ALPHABET[(acc >> bits) & 31]));
        }
    }
    // Left-over bits are filled with zeros on the right: 32 bytes make 51 characters and 1 bit, so
    // the 52nd is A or Q.
    if (bits > 0)
        out.append(QLatin1Char(ALPHABET[(acc << (5 - bits)) & 31]));
    return out;
}

QByteArray b32dec(const QString& s)
{
    QString clean;
    for (const QChar c : upper(s)) {
        const char16_t u = c.unicode();
        if (u == ' ' || u == '-' || u == '=' || u == '\t' || u == '\n')
            continue;
        clean.append(c);
    }
    for (const QChar c : clean)
        if (c.unicode() > 0x7F)
            throw DecodeError("string argument should contain only ASCII characters");
    for (const QChar c : clean)
        if (b32_value(c.unicode()) < 0)
            throw DecodeError("Non-base32 digit found");
    const qsizetype rest = clean.size() % 8;
    // These remainders carry 5, 15 or 30 bits, leaving 5 or more beyond the last whole byte, which
    // an encoder would not write.
    if (rest == 1 || rest == 3 || rest == 6)
        throw DecodeError("Incorrect padding");

    QByteArray out;
    out.reserve(clean.size() * 5 / 8);
    std::uint32_t acc = 0;
    int bits = 0;
    for (const QChar c : clean) {
        acc = (acc << 5) | std::uint32_t(b32_value(c.unicode()));
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.append(char((acc >> bits) & 0xFF));
        }
    }
    // Bits of the last character beyond the last whole byte are dropped.
    return out;
}

std::pair<QByteArray, QString> new_recovery_secret()
{
    const QByteArray secret = random_bytes(32);
    const QString text = b32enc(secret);
    QStringList groups;
    for (qsizetype i = 0; i < text.size(); i += 4)
        groups.append(text.mid(i, 4));
    return {secret, groups.join(QLatin1Char('-'))};
}

QByteArray recovery_text_to_secret(const QString& text)
{
    std::u32string kept;
    for (char32_t c : to_u32(upper(text))) {
        if (!is_letter(c) && !is_numeric(c))
            continue;
        // 0, 1 and 8 are not in the alphabet, so replacing them cannot alter a correctly typed
        // key.
        if (c == U'0') c = U'O';
        else if (c == U'1') c = U'I';
        else if (c == U'8') c = U'B';
        kept.push_back(c);
    }
    if (kept.size() != 52)
        throw VaultError("A recovery key is 52 letters and digits (13 groups of 4).");
    return b32dec(from_u32(kept)).left(32);
}

} // namespace vk
