/*
 * Builds a password in three steps: one character from each chosen set, more from all sets joined
 * until the length is reached, and a shuffle. Every random choice, in the picks and in the
 * shuffle, goes through randbelow.
 */
#include "vellkeep/tools/generator.h"

#include <QStringList>
#include <algorithm>
#include <utility>

#include "vellkeep/core/random.h"

namespace vk {

namespace {

const QString UPPER = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
const QString LOWER = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
const QString DIGITS = QStringLiteral("0123456789");
const QString SYMBOLS = QStringLiteral("!@#$%^&*-_=+?");
const QString AMBIGUOUS = QStringLiteral("Il1O0o");

QChar pick(const QString& set) { return set.at(qsizetype(randbelow(std::uint64_t(set.size())))); }

} // namespace

QString generate(int length, bool upper, bool lower, bool digits, bool symbols, bool avoid_ambiguous)
{
    QStringList sets;
    if (upper)
        sets << UPPER;
    if (lower)
        sets << LOWER;
    if (digits)
        sets << DIGITS;
    if (symbols)
        sets << SYMBOLS;
    if (sets.isEmpty())
        sets << LOWER;
    // Filtering comes before the pool is joined, so guaranteed and later picks both obey it. No
    // set runs empty, which pick relies on: the digits, for example, keep 2 to 9.
    if (avoid_ambiguous)
        for (QString& set : sets)
            set.removeIf([](QChar c) { return AMBIGUOUS.contains(c); });
    const QString pool = sets.join(QString());

    // The lower bound of 8 leaves room for the guaranteed picks, four at most.
    const int n = std::clamp(length, 8, 128);
    QString out;
    out.reserve(n);
    for (const QString& set : sets)
        out += pick(set);
    while (out.size() < n)
        out += pick(pool);

    // Fisher-Yates, so the guaranteed picks land anywhere.
    for (qsizetype i = out.size() - 1; i > 0; --i) {
        // The bound is i + 1 so a character may also stay where it is.
        const qsizetype j = qsizetype(randbelow(std::uint64_t(i) + 1));
        std::swap(out[i], out[j]);
    }
    return out;
}

} // namespace vk
