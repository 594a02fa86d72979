/*
 * Builds a random sentence from a template and turns any sentence into its password. make_sentence
 * fills each placeholder and adds up the bits that survive in the password, so its count depends
 * on the rules of to_password: a word is worth its first letter, a number or closing mark its full
 * choice. A change to one must be matched in the other. Neither keeps state between calls.
 */
#include "vellkeep/tools/sentencepw.h"

#include <QHash>
#include <cmath>
#include <string>

#include "vellkeep/core/random.h"
#include "vellkeep/core/text.h"

namespace vk {

namespace {

// Quotes and brackets stripped from both ends of a word.
const std::u32string QUOTES = U"\"'\u201C\u201D\u2018\u2019()[]";

const QString& pick(const QStringList& lst) { return lst.at(qsizetype(randbelow(std::uint64_t(lst.size())))); }

// Shannon entropy of the first letter of a uniformly picked word.
double letter_bits(const QStringList& words)
{
    // Uneven first letters are worth less than log2 of the list size: 7 of the 49 verbs begin with
    // s, so s adds 1/7 * log2(7), about 0.40 bits. An empty word would make at(0) throw.
    QHash<char32_t, int> counts;
    for (const QString& w : words)
        ++counts[to_u32(w).at(0)];
    const double n = double(words.size());
    double h = 0;
    for (int k : counts) {
        const double p = double(k) / n;
        h -= p * std::log2(p);
    }
    return h;
}

std::u32string strip_quotes(const std::u32string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && QUOTES.find(s[a]) != std::u32string::npos)
        ++a;
    while (b > a && QUOTES.find(s[b - 1]) != std::u32string::npos)
        --b;
    return s.substr(a, b - a);
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

} // namespace

std::pair<QString, int> make_sentence()
{
    const std::u32string tpl = to_u32(pick(TEMPLATES));
    double bits = std::log2(double(TEMPLATES.size()));
    QString out;
    size_t pos = 0;
    while (pos < tpl.size()) {
        if (tpl[pos] != U'{') {
            out += from_u32(std::u32string(1, tpl[pos]));
            ++pos;
            continue;
        }
        // Every "{" needs its "}", and the key between them must be "N" or a key of LISTS, since
        // value() gives a null pointer for others.
        const size_t close = tpl.find(U'}', pos);
        const QString key = from_u32(tpl.substr(pos + 1, close - pos - 1));
        if (key == QLatin1String("N")) {
            // 2 to 99; to_password keeps the number whole, so all 98 choices count, about 6.61
            // bits.
            out += QString::number(2 + randbelow(98));
            bits += std::log2(98.0);
        } else {
            const QStringList& lst = *LISTS.value(key);
            out += pick(lst);
            bits += key == QLatin1String("end") ? std::log2(double(lst.size())) : letter_bits(lst);
        }
        pos = close + 1;
    }
    out = upper(cp_left(out, 1)) + cp_mid(out, 1);
    return {out, int(std::trunc(bits))};
}

// With both options on, "My 12 big dogs danced near 7 tiny owls at Rosa's barn!" gives
// "M12bddn7to@Rb!".
QString to_password(const QString& sentence, bool swaps, bool punct)
{
    const std::u32string punct_marks = to_u32(PUNCT);
    QString out;
    for (const QString& piece : split_ws(sentence)) {
        std::u32string tok = strip_quotes(to_u32(piece));
        std::u32string trail;
        while (!tok.empty() && punct_marks.find(tok.back()) != std::u32string::npos) {
            trail.insert(trail.begin(), tok.back());
            tok.pop_back();
        }
        // Quotes inside the marks are reachable only now: "(barn)!" has lost "(" and "!" and loses
        // ")" here.
        tok = strip_quotes(tok);
        if (!tok.empty()) {
            const QString word = from_u32(tok);
            const QString low = lower(word);
            if (swaps && SWAPS.contains(low)) {
                out += SWAPS.value(low);
            } else if (is_ascii_digit(tok[0])) {
                // Commas are skipped and the first other character ends the number: "1,500" gives
                // "1500", "10:30pm" gives "10:30".
                std::u32string num;
                for (char32_t c : tok) {
                    if (is_ascii_digit(c) || c == U':' || c == U'.' || c == U'/')
                        num.push_back(c);
                    else if (c != U',')
                        break;
                }
                out += from_u32(num);
            } else if (word == QLatin1String("&") || word == QLatin1String("@")) {
                out += word;
            } else if (is_letter(tok[0])) {
                out += from_u32(std::u32string(1, tok[0]));
            }
        }
        if (punct && !trail.empty())
            out += from_u32(trail);
    }
    return out;
}

} // namespace vk
