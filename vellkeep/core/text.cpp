/*
 * Turns UTF-16 text into code points and back, and builds counting, cutting, comparing, splitting
 * and normalising on that. Two approaches run side by side: the cutting and stripping functions
 * work on UTF-16 indices and take slices of the text, while comparing, splitting, sigma-aware
 * lowering and NFKC decode to a std::u32string first. Both treat a surrogate without its partner
 * as one code point, so their counts agree. The functions keep no state between calls, apart from
 * a composition table built on first use and read-only afterwards. The character tests work on
 * single code points, and the JSON helpers at the end accept a value of any type.
 */
#include "vellkeep/core/text.h"

#include <QChar>
#include <QHash>

#include <openssl/crypto.h>

namespace vk {

std::u32string to_u32(const QString& s)
{
    std::u32string out;
    // There are never more code points than UTF-16 units, so the buffer does not grow while it is
    // filled and leaves no outgrown copy behind. nfkc() wipes only the final buffer and depends on
    // this.
    out.reserve(size_t(s.size()));
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s.at(i).unicode();
        // The bound check comes before the look at the next unit, so a high surrogate at the very
        // end falls to the else branch. Unpaired surrogates are kept as their own value, neither
        // dropped nor replaced.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s.at(i + 1).unicode())) {
            out.push_back(QChar::surrogateToUcs4(c, s.at(i + 1).unicode()));
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

QString from_u32(const std::u32string& s)
{
    QString out;
    out.reserve(qsizetype(s.size()));
    for (char32_t c : s) {
        // True from U+10000 on. U+1F600 becomes the units D83D and DE00, while a lone surrogate
        // value takes the other branch and comes out as it went in.
        if (QChar::requiresSurrogates(c)) {
            out.append(QChar(QChar::highSurrogate(c)));
            out.append(QChar(QChar::lowSurrogate(c)));
        } else {
            out.append(QChar(char16_t(c)));
        }
    }
    return out;
}

namespace {

// Index in UTF-16 units of code point number `cp` (s.size() when past the end).
qsizetype unit_index(const QString& s, qsizetype cp)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    // Steps over whole pairs, so the index never lands between the two halves of one. For "a",
    // U+1F600, "b" and cp = 2 it goes 0, 1, 3 and returns 3.
    while (cp > 0 && i < n) {
        if (s.at(i).isHighSurrogate() && i + 1 < n && s.at(i + 1).isLowSurrogate())
            i += 2;
        else
            i += 1;
        --cp;
    }
    return i;
}

} // namespace

qsizetype cp_len(const QString& s)
{
    qsizetype count = 0;
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        // Must pair surrogates exactly as unit_index() and to_u32() do, or lengths and cut
        // positions would disagree.
        if (s.at(i).isHighSurrogate() && i + 1 < n && s.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

QString cp_left(const QString& s, qsizetype n)
{
    if (n <= 0)
        return QString();
    return s.left(unit_index(s, n));
}

QString cp_mid(const QString& s, qsizetype start, qsizetype n)
{
    // Only the start is clamped; n is not shortened to match, so start = -2 with n = 3 gives the
    // first three code points.
    if (start < 0)
        start = 0;
    const qsizetype a = unit_index(s, start);
    if (n < 0)
        return s.mid(a);
    // The count is applied to the remainder, so unit_index() walks n code points from the cut and
    // not from the start of s. A start past the end leaves an empty remainder and gives an empty
    // result.
    const QString rest = s.mid(a);
    return rest.left(unit_index(rest, n));
}

int cp_compare(const QString& a, const QString& b)
{
    // Comparing the QStrings directly would order by UTF-16 unit. U+FF5E would then sort after
    // U+1F600, whose first unit is D83D; decoded, it sorts before.
    const std::u32string x = to_u32(a), y = to_u32(b);
    return x < y ? -1 : (x == y ? 0 : 1);
}

bool is_space(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        // The range stops at U+200A, so the zero-width space U+200B does not count as white space.
        return c >= 0x2000 && c <= 0x200A;
    }
}

QString strip(const QString& s)
{
    // Every white-space character is one UTF-16 unit (none lies outside the
    // Basic Multilingual Plane), so the ends are found without decoding or
    // copying the text; a text with nothing to strip is shared, not copied.
    qsizetype a = 0, b = s.size();
    while (a < b && is_space(s.at(a).unicode()))
        ++a;
    while (b > a && is_space(s.at(b - 1).unicode()))
        --b;
    // For text that is all white space the first loop brings a up to b, the second does nothing,
    // and the slice is empty.
    return a == 0 && b == s.size() ? s : s.mid(a, b - a);
}

QStringList split_ws(const QString& s)
{
    QStringList out;
    const std::u32string u = to_u32(s);
    std::u32string cur;
    for (char32_t c : u) {
        if (is_space(c)) {
            // A second white-space character in a row finds cur empty, as does leading white
            // space, so neither yields an empty piece.
            if (!cur.empty()) {
                out.append(from_u32(cur));
                cur.clear();
            }
        } else {
            cur.push_back(c);
        }
    }
    // The last piece has no white space after it to flush it. Empty or all-blank text gets here
    // with cur empty and gives an empty list.
    if (!cur.empty())
        out.append(from_u32(cur));
    return out;
}

QString upper(const QString& s) { return s.toUpper(); }

namespace {

bool in_ranges(char32_t c, std::initializer_list<std::pair<char32_t, char32_t>> ranges)
{
    for (const auto& r : ranges)
        if (c >= r.first && c <= r.second)
            return true;
    return false;
}

// Unicode "Cased": Lu, Ll, Lt, or Other_Lowercase / Other_Uppercase.
bool is_cased(char32_t c)
{
    const auto cat = QChar::category(c);
    if (cat == QChar::Letter_Uppercase || cat == QChar::Letter_Lowercase || cat == QChar::Letter_Titlecase)
        return true;
    // Characters that count as cased although their general category is not a cased letter, such
    // as the Roman numerals from U+2160 and the circled letters from U+24B6. Both ends of each
    // range are included.
    return in_ranges(c, {{0xAA, 0xAA}, {0xBA, 0xBA}, {0x2B0, 0x2B8}, {0x2C0, 0x2C1}, {0x2E0, 0x2E4},
                         {0x345, 0x345}, {0x37A, 0x37A}, {0x1D2C, 0x1D6A}, {0x1D78, 0x1D78},
                         {0x1D9B, 0x1DBF}, {0x2071, 0x2071}, {0x207F, 0x207F}, {0x2090, 0x209C},
                         {0x2160, 0x217F}, {0x24B6, 0x24E9}, {0x2C7C, 0x2C7D}, {0xA69C, 0xA69D},
                         {0xA770, 0xA770}, {0xA7F8, 0xA7F9}, {0xAB5C, 0xAB5F}, {0x1F130, 0x1F149},
                         {0x1F150, 0x1F169}, {0x1F170, 0x1F189}});
}

// Unicode "Case_Ignorable": Mn, Me, Cf, Lm, Sk, or word-break MidLetter,
// MidNumLet and Single_Quote.
bool is_case_ignorable(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Letter_Modifier:
    case QChar::Symbol_Modifier:
        return true;
    default:
        break;
    }
    switch (c) {
    case 0x27: case 0x2E: case 0x3A: case 0xB7: case 0x387: case 0x55F: case 0x5F4:
    case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52:
    case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
        return true;
    default:
        return false;
    }
}

} // namespace

QString lower(const QString& s)
{
    // Only capital sigma depends on its neighbours; without one, Qt's
    // code-point-wise mapping is the whole answer (and much faster).
    if (!s.contains(QChar(char16_t(0x03A3))))
        return s.toLower();
    const std::u32string u = to_u32(s);
    QString out;
    out.reserve(s.size());
    for (size_t i = 0; i < u.size(); ++i) {
        const char32_t c = u[i];
        if (c == 0x03A3) {
            bool before = false;
            // Looks back for the nearest character that is not case-ignorable. The ignorable test
            // has to come first, since some characters pass both tests: U+02B0 is a modifier
            // letter and also in the cased ranges, and must be skipped. With i = 0 the body never
            // runs and before stays false.
            for (size_t j = i; j-- > 0;) {
                if (is_case_ignorable(u[j]))
                    continue;
                before = is_cased(u[j]);
                break;
            }
            bool after = false;
            for (size_t j = i + 1; j < u.size(); ++j) {
                if (is_case_ignorable(u[j]))
                    continue;
                after = is_cased(u[j]);
                break;
            }
            // The final form needs a cased letter before and none after. The last sigma of a Greek
            // word in capitals becomes U+03C2; a sigma standing alone has nothing before it and
            // becomes U+03C3. In alpha, sigma, apostrophe, alpha the apostrophe is skipped, the
            // second alpha is found, and the sigma becomes U+03C3.
            out.append(QChar(char16_t(before && !after ? 0x03C2 : 0x03C3)));
            continue;
        }
        out.append(from_u32(std::u32string(1, c)).toLower());
    }
    return out;
}

namespace {

// Canonical composition of the primary composites, keyed by (first << 21) | second.
// Qt 6.4 composes wrongly right after a pair whose second character lies
// outside the BMP (Kaithi, Chakma, Grantha, ...): it skips the next
// character, which then neither composes nor starts a new composition. So
// we take Qt's decomposition and compose ourselves, with the pairs that
// Qt's own table composes (which leaves out the composition exclusions).
const QHash<quint64, char32_t>& composites()
{
    // Built once, by the first caller, which pays for a pass over the whole code point range; the
    // language makes other threads wait until it is finished.
    static const QHash<quint64, char32_t> table = [] {
        QHash<quint64, char32_t> t;
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            if (c >= 0xAC00 && c <= 0xD7A3)
                continue; // Hangul syllables compose by rule
            if (QChar::decompositionTag(c) != QChar::Canonical)
                continue;
            const QString d = QChar::decomposition(c);
            const std::u32string pair = to_u32(d);
            // A character that decomposes to a single other one, as U+212B does to U+00C5, is no
            // pair and gets no entry.
            if (pair.size() != 2)
                continue;
            const std::u32string composed = to_u32(d.normalized(QString::NormalizationForm_C));
            // Keeps the pair only if composing it leads back to c. U+0958 decomposes to U+0915 and
            // U+093C but is excluded from composition, so the pair stays out of the table. The
            // 21-bit shift holds any code point up to 0x10FFFF, so two pairs cannot share a key.
            if (composed.size() == 1 && composed[0] == c)
                t.insert((quint64(pair[0]) << 21) | pair[1], c);
        }
        return t;
    }();
    return table;
}

char32_t compose_pair(char32_t a, char32_t b)
{
    constexpr char32_t S_BASE = 0xAC00, L_BASE = 0x1100, V_BASE = 0x1161, T_BASE = 0x11A7;
    constexpr char32_t L_COUNT = 19, V_COUNT = 21, T_COUNT = 28, N_COUNT = V_COUNT * T_COUNT;
    // Leading consonant plus vowel: U+1112 and U+1161 give 0xAC00 + (18 * 21 + 0) * 28 = U+D558.
    if (a >= L_BASE && a < L_BASE + L_COUNT && b >= V_BASE && b < V_BASE + V_COUNT)
        return S_BASE + ((a - L_BASE) * V_COUNT + (b - V_BASE)) * T_COUNT;
    // Adds a trailing consonant to a syllable that has none yet, which is what the remainder of 0
    // tests. U+D558 with U+11AB gives U+D558 + 4 = U+D55C. T_BASE itself means "no trailing
    // consonant", hence the strict comparison.
    if (a >= S_BASE && a < S_BASE + L_COUNT * N_COUNT && (a - S_BASE) % T_COUNT == 0 && b > T_BASE
        && b < T_BASE + T_COUNT)
        return a + (b - T_BASE);
    // 0 means the pair does not compose; U+0000 is never a composite, so the value is free for
    // this.
    return composites().value((quint64(a) << 21) | b, 0);
}

} // namespace

QString nfkc(const QString& s)
{
    // The text may be a master password: the working copies are wiped.
    QString kd = s.normalized(QString::NormalizationForm_KD);
    std::u32string d = to_u32(kd);
    // data() detaches first, so if normalized() handed back a string sharing the buffer of s, the
    // caller's text is left as it was.
    OPENSSL_cleanse(kd.data(), size_t(kd.size()) * sizeof(QChar));
    std::u32string out;
    // Each input character adds at most one to out, so the buffer is never reallocated and the
    // wipe at the end covers every place the text was written to.
    out.reserve(d.size());
    qsizetype starter = -1; // index in out of the last starter
    int last_class = -1;    // class of the last character after it; -1: none yet
    for (const char32_t c : d) {
        const int cc = QChar::combiningClass(c);
        // A character may join the starter only if nothing kept in between has an equal or higher
        // class. In "a", U+0327 (202), U+0301 (230) the cedilla finds no composite and is kept,
        // yet 202 < 230 lets the acute join, giving U+00E1, U+0327. The initial -1 lets even a
        // class 0 character join a starter directly before it, as Hangul vowels need.
        if (starter >= 0 && last_class < cc) {
            if (const char32_t comp = compose_pair(out[size_t(starter)], c)) {
                out[size_t(starter)] = comp;
                // last_class stays unchanged because the absorbed mark is not in out and blocks
                // nothing. So "a", U+0323, U+0302 goes to U+1EA1 and then to U+1EAD.
                continue;
            }
        }
        if (cc == 0) {
            starter = qsizetype(out.size());
            last_class = -1;
        } else {
            last_class = cc;
        }
        out.push_back(c);
    }
    // Must be built before out is wiped. The result is the caller's to wipe.
    QString result = from_u32(out);
    OPENSSL_cleanse(d.data(), d.size() * sizeof(char32_t));
    OPENSSL_cleanse(out.data(), out.size() * sizeof(char32_t));
    return result;
}

bool is_letter(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
        return true;
    default:
        return false;
    }
}

bool is_decimal(char32_t c) { return QChar::category(c) == QChar::Number_DecimalDigit; }

bool is_numeric(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        // Ideographs with a Unihan numeric value (accounting, primary and
        // other numerals): letters by category, yet numeric.
        switch (c) {
        case 0x3405: case 0x3483: case 0x382A: case 0x3B4D: case 0x4E00: case 0x4E03: case 0x4E07: case 0x4E09:
        case 0x4E5D: case 0x4E8C: case 0x4E94: case 0x4E96: case 0x4EBF: case 0x4EC0: case 0x4EDF: case 0x4EE8:
        case 0x4F0D: case 0x4F70: case 0x5104: case 0x5146: case 0x5169: case 0x516B: case 0x516D: case 0x5341:
        case 0x5343: case 0x5344: case 0x5345: case 0x534C: case 0x53C1: case 0x53C2: case 0x53C3: case 0x53C4:
        case 0x56DB: case 0x58F1: case 0x58F9: case 0x5E7A: case 0x5EFE: case 0x5EFF: case 0x5F0C: case 0x5F0D:
        case 0x5F0E: case 0x5F10: case 0x62FE: case 0x634C: case 0x67D2: case 0x6F06: case 0x7396: case 0x767E:
        case 0x8086: case 0x842C: case 0x8CAE: case 0x8CB3: case 0x8D30: case 0x9621: case 0x9646: case 0x964C:
        case 0x9678: case 0x96F6: case 0xF96B: case 0xF973: case 0xF978: case 0xF9B2: case 0xF9D1: case 0xF9D3:
        case 0xF9FD: case 0x20001: case 0x20064: case 0x200E2: case 0x20121: case 0x2092A: case 0x20983: case 0x2098C:
        case 0x2099C: case 0x20AEA: case 0x20AFD: case 0x20B19: case 0x22390: case 0x22998: case 0x23B1B: case 0x2626D:
        case 0x2F890:
            return true;
        default:
            return false;
        }
    }
}

// Titlecase letters such as U+01C5 are neither upper nor lower here, though is_letter() accepts
// them.
bool is_upper_cat(char32_t c) { return QChar::category(c) == QChar::Letter_Uppercase; }
bool is_lower_cat(char32_t c) { return QChar::category(c) == QChar::Letter_Lowercase; }

bool is_digit(char32_t c) { return QChar::digitValue(c) >= 0; }

// The category check matters because digitValue() also answers for superscripts: U+00B2 passes
// is_digit() but gives -1 here, while the Arabic-Indic digit U+0663 gives 3.
int decimal_value(char32_t c) { return is_decimal(c) ? QChar::digitValue(c) : -1; }

bool ci_equal_ascii(char32_t c, char ascii)
{
    const char32_t a = char32_t(ascii >= 'A' && ascii <= 'Z' ? ascii + 32 : ascii);
    if (c == a)
        return true;
    switch (c) {
    case 0x0130: return a == U'i';   // LATIN CAPITAL LETTER I WITH DOT ABOVE
    case 0x0131: return a == U'i';   // LATIN SMALL LETTER DOTLESS I
    case 0x017F: return a == U's';   // LATIN SMALL LETTER LONG S
    case 0x212A: return a == U'k';   // KELVIN SIGN
    default:
        // The letter range keeps the subtraction from pairing up punctuation: without it '['
        // (0x5B) would match ';' (0x3B).
        return a >= U'a' && a <= U'z' && c == a - 32;
    }
}

bool is_set(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return false;
    case Json::value_t::boolean:
        return v.get<bool>();
    case Json::value_t::number_integer:
        return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
        return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
        return v.get<double>() != 0.0;
    case Json::value_t::string:
        // Only emptiness counts, so the texts "0", "false" and " " are all set.
        return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
        // Members are not looked at: an array holding a single null is set.
        return !v.empty();
    }
    return false;
}

bool is_set(const Json& obj, const char* key)
{
    // Lets callers pass on a looked-up member without checking its type first; anything but an
    // object has no members and so nothing set.
    if (!obj.is_object())
        return false;
    const auto it = obj.find(key);
    return it != obj.end() && is_set(*it);
}

QString json_text(const Json& v)
{
    // Other types are not converted: the number 5 gives an empty text, not "5".
    return v.is_string() ? qs(v.get_ref<const std::string&>()) : QString();
}

} // namespace vk
