/*
 * Estimates a password's strength from its length and the kinds of characters in it. One pass over
 * the code points gathers the character classes and the distinct characters; their product gives
 * the raw bits, which the checks for common words, triples and digits then lower. The order
 * matters: a common word with a triple is capped at 10 first and then cut to at most 8.
 */
#include "vellkeep/tools/strength.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "vellkeep/core/text.h"

namespace vk {

namespace {

// A password that begins with one of these is capped at 10 bits.
const char* const COMMON_WORDS[] = {
    "password", "qwerty", "letmein", "welcome", "admin", "iloveyou", "monkey", "dragon",
};

bool is_ascii_lower(char32_t c) { return c >= U'a' && c <= U'z'; }
bool is_ascii_upper(char32_t c) { return c >= U'A' && c <= U'Z'; }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool starts_with_common_word(const std::u32string& pw)
{
    for (const char* word : COMMON_WORDS) {
        const size_t n = std::char_traits<char>::length(word);
        if (pw.size() < n)
            continue;
        bool match = true;
        for (size_t i = 0; i < n && match; ++i)
            match = ci_equal_ascii(pw[i], word[i]);
        if (match)
            return true;
    }
    return false;
}

// Three identical characters in a row; a line feed never counts.
bool has_triple(const std::u32string& pw)
{
    for (size_t i = 2; i < pw.size(); ++i)
        if (pw[i] != U'\n' && pw[i] == pw[i - 1] && pw[i] == pw[i - 2])
            return true;
    return false;
}

// `score` indexes the table unchecked, so it must be 0 to 4.
const char* label_for(int score)
{
    static const char* const LABELS[] = {"Very weak", "Weak", "Fair", "Strong", "Very strong"};
    return LABELS[score];
}

} // namespace

Strength strength(const QString& pw)
{
    const std::u32string cps = to_u32(pw);
    if (cps.empty())
        return {0, QStringLiteral("Empty"), 0};

    bool lower = false, upper = false, decimal = false, other = false, all_digits = true;
    std::set<char32_t> distinct;
    for (char32_t c : cps) {
        lower = lower || is_ascii_lower(c);
        upper = upper || is_ascii_upper(c);
        decimal = decimal || is_decimal(c);
        // Everything but ASCII letters and digits, so a space or an accented letter counts here
        // too.
        other = other || !(is_ascii_lower(c) || is_ascii_upper(c) || is_ascii_digit(c));
        all_digits = all_digits && is_digit(c);
        distinct.insert(c);
    }
    int pool = 0;
    if (lower)
        pool += 26;
    if (upper)
        pool += 26;
    if (decimal)
        pool += 10;
    if (other)
        pool += 33;

    const double length = double(cps.size());
    // Each distinct character counts at most twice: "abababab" is rated as 4 characters, not 8,
    // about 18.8 bits. The floor of 2 keeps the logarithm at 1 or more.
    double bits = std::log2(double(std::max(pool, 2)))
        * double(std::min(cps.size(), 2 * distinct.size()));
    if (starts_with_common_word(cps))
        bits = std::min(bits, 10.0);
    if (has_triple(cps))
        bits = bits * 0.8;
    // Digits outside ASCII can set both `decimal` and `other`, a pool of 43 worth about 5.4 bits
    // each; this holds them to 3.3.
    if (all_digits)
        bits = std::min(bits, 3.3 * length);

    const double b = bits;
    // Compares the unrounded value: 27.6 bits scores 0 although it is reported as 28.
    const int score = b < 28 ? 0 : b < 45 ? 1 : b < 60 ? 2 : b < 80 ? 3 : 4;
    // nearbyint under the default rounding mode sends halves to the even neighbour.
    return {score, QString::fromLatin1(label_for(score)), int(std::nearbyint(b))};
}

} // namespace vk
