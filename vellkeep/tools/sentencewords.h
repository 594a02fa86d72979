#pragma once
// The fixed word lists, templates and rules of sentence passwords. The
// website uses the same ones, so one sentence gives one password on both.

#include <QHash>
#include <QString>
#include <QStringList>

namespace vk {

extern const QStringList ADJ;       // 66 adjectives
extern const QStringList NOUN;      // 63 plural nouns
extern const QStringList VERB;      // 49 past-tense verbs
extern const QStringList PREP;      // 16 prepositions
extern const QStringList PLACE;     // 49 places
extern const QStringList NAME;      // 48 first names
extern const QStringList END;       // "!", "?", "."
extern const QStringList TEMPLATES; // the 4 sentence templates
// Placeholder key to its list: "adj", "noun", "verb", "prep", "place", "name", "end".
extern const QHash<QString, const QStringList*> LISTS;
// Short words that become a symbol or a digit.
extern const QHash<QString, QString> SWAPS;
// Marks that count as punctuation at the end of a word.
extern const QString PUNCT;

} // namespace vk
