/*
 * Turns the stored generator settings into typed options and back, and words the strength captions
 * for sentence passwords. gen_options_of and gen_record use the same six keys, so a key changed in
 * one must change in the other. The functions keep no state between calls.
 */
#include "vellkeep/pages/gensettings.h"

#include <cmath>

#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/text.h"

namespace vk {

namespace {

// A null value counts as on, like the defaults in GeneratorOptions; is_set decides for the rest.
bool flag(const Json& gen, const char* key)
{
    const Json& v = member(gen, key);
    return v.is_null() ? true : is_set(v);
}

} // namespace

GeneratorOptions gen_options_of(const Json& gen)
{
    GeneratorOptions o;
    const Json& len = member(gen, "length");
    if (len.is_number_integer() || len.is_number_unsigned()) {
        // Outside int the value is cut to the nearer end; generate()
        // clamps to its own range anyway.
        const double d = len.get<double>();
        // Compared as a double, because casting one that int can't hold is undefined: 5000000000
        // becomes 1000000000.
        o.length = d > 1e9 ? 1000000000 : d < -1e9 ? -1000000000 : int(d);
    } else if (len.is_number_float()) {
        const double d = len.get<double>();
        // The bounds come before the cast, which drops the fraction: 16.9 gives 16. NaN and
        // infinity fall back to 20.
        o.length = std::isfinite(d) ? int(std::fmax(-1e9, std::fmin(1e9, d))) : 20;
    }
    o.upper = flag(gen, "upper");
    o.lower = flag(gen, "lower");
    o.digits = flag(gen, "digits");
    o.symbols = flag(gen, "symbols");
    o.avoid_ambiguous = flag(gen, "avoid");
    return o;
}

Json gen_record(const GeneratorOptions& o)
{
    Json r = Json::object();
    r["length"] = o.length;
    r["upper"] = o.upper;
    r["lower"] = o.lower;
    r["digits"] = o.digits;
    r["symbols"] = o.symbols;
    r["avoid"] = o.avoid_ambiguous;
    return r;
}

QString gen_mode_of(const Json& settings)
{
    const Json& m = member(settings, "genMode");
    if (m.is_null())
        return QStringLiteral("chars");
    // A value of another type names no mode: neither segment is checked.
    return m.is_string() ? qs(m.get<std::string>()) : qs(m.dump());
}

int typed_sentence_bits(const QString& password)
{
    // Tenths, so that the 3.3 steps add up exactly.
    long long tenths = 0;
    for (const char32_t c : to_u32(password)) {
        if (c >= U'0' && c <= U'9')
            tenths += 33;
        else if (is_letter(c))
            tenths += 30;
        else
            tenths += 10;
    }
    // "ab 12" sums to 30 + 30 + 10 + 33 + 33 = 136 tenths, shown as 13 bits.
    return int(tenths / 10);
}

QString generated_sentence_caption(int bits)
{
    // The comparison divides by 6.5 bits a character and rounds to the nearest: 70 bits give
    // 10.77, so 11 characters.
    return QStringLiteral("About ") + QString::number(bits) + QStringLiteral(" bits - like a random ")
        + QString::number(std::llround(bits / 6.5))
        + QStringLiteral("-character password. Want stronger? Add your own words.");
}

QString typed_sentence_caption(const QString& password)
{
    QString c = QStringLiteral("~") + QString::number(typed_sentence_bits(password))
        + QStringLiteral(" bits (estimate for a sentence you typed)");
    if (cp_len(password) < 12)
        c += QStringLiteral(" - use a longer sentence (12+ words)");
    return c;
}

} // namespace vk
