#pragma once
// Memorable sentence passwords: a random sentence from fixed templates and
// word lists, and the password made of the first letter of each word,
// whole numbers, a few symbol swaps and the punctuation at word ends.

#include <QString>
#include <utility>

#include "vellkeep/tools/sentencewords.h"

namespace vk {

// A random sentence and the bits of randomness of the password made from
// it (only the first letter of each word counts). Bits are 52, 48 or 50,
// as the template decides.
std::pair<QString, int> make_sentence();

// The password of any sentence: first letters, numbers kept whole, "and"
// "at" "to" "for" swapped for "&" "@" "2" "4" when `swaps` is on, and the
// marks at the ends of words when `punct` is on. Never throws.
QString to_password(const QString& sentence, bool swaps = true, bool punct = true);

} // namespace vk
