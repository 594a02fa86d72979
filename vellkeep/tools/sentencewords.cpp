/*
 * Holds the data that drives make_sentence and to_password. A template's placeholders are looked
 * up in LISTS, which points to the word lists; "{N}" has no list, as make_sentence draws a number
 * for it. The first letters of a list set how many bits a word is worth, so editing a list changes
 * the reported strength as well as the sentences.
 */
#include "vellkeep/tools/sentencewords.h"

namespace vk {

const QStringList ADJ = {
    "angry", "big", "bold", "brave", "bright", "busy", "calm", "clever", "cold", "cozy", "crazy",
    "curly", "dusty", "eager", "early", "fancy", "fast", "fierce", "fluffy", "foggy", "frozen",
    "fuzzy", "giant", "gentle", "golden", "grumpy", "happy", "hairy", "heavy", "hungry", "icy",
    "jolly", "jumpy", "kind", "lazy", "little", "loud", "lucky", "mighty", "muddy", "noisy", "odd",
    "orange", "proud", "purple", "quick", "quiet", "rapid", "rusty", "shiny", "silly", "sleepy",
    "slow", "smelly", "sneaky", "soggy", "spicy", "sticky", "tiny", "tough", "ugly", "wild",
    "windy", "wobbly", "young", "zany"
};

// Plural, because in the templates a number of at least 2 comes before each noun.
const QStringList NOUN = {
    "ants", "apples", "bears", "beavers", "bikes", "boats", "bricks", "bunnies", "buses", "camels",
    "cats", "cookies", "cows", "crabs", "dogs", "donkeys", "ducks", "eagles", "engines", "frogs",
    "geese", "goats", "hammers", "horses", "jeeps", "kites", "lambs", "lemons", "llamas", "mice",
    "monkeys", "moose", "mules", "nails", "otters", "owls", "pandas", "parrots", "peppers", "pigs",
    "pirates", "ponies", "puppies", "rabbits", "robots", "rockets", "sharks", "sheep", "skunks",
    "snakes", "spiders", "tacos", "tigers", "toads", "tractors", "trucks", "turtles", "vans",
    "wagons", "whales", "wolves", "yaks", "zebras"
};

// Past tense fits one name as well as a group: "Abby visited", "12 big dogs visited".
const QStringList VERB = {
    "baked", "bounced", "built", "carried", "chased", "climbed", "danced", "dragged", "drove",
    "dug", "fixed", "flew", "followed", "grabbed", "hid", "hugged", "jumped", "kicked", "kissed",
    "lifted", "lost", "painted", "parked", "pulled", "pushed", "raced", "rode", "rolled", "sang",
    "skipped", "slid", "sold", "spun", "stacked", "swam", "threw", "tickled", "towed", "tripped",
    "tugged", "visited", "walked", "washed", "waved", "welded", "whistled", "wrapped", "yelled",
    "zipped"
};

// Six of the 16 begin with b and four with a, so a pick is worth about 2.53 bits, not 4. A word
// that is also in SWAPS would break that count, since it would become a symbol instead of its
// first letter.
const QStringList PREP = {
    "above", "across", "after", "around", "behind", "below", "beside", "between", "beyond", "by",
    "inside", "near", "over", "past", "through", "under"
};

const QStringList PLACE = {
    "attic", "bakery", "barn", "beach", "bridge", "cabin", "canyon", "castle", "cave", "church",
    "corner", "creek", "desert", "diner", "dock", "farm", "field", "forest", "garage", "garden",
    "harbor", "hill", "island", "jungle", "kitchen", "lake", "library", "market", "meadow",
    "mountain", "office", "orchard", "park", "pond", "porch", "prairie", "ranch", "river", "road",
    "school", "shed", "shop", "station", "street", "swamp", "temple", "tower", "valley", "yard"
};

// Each of the 26 letters begins one or two names, so a pick is worth about 4.67 bits. The capitals
// carry over into the password.
const QStringList NAME = {
    "Abby", "Alice", "Bella", "Billy", "Carl", "Chloe", "Dave", "Daisy", "Ella", "Eddie", "Frank",
    "Fiona", "Gus", "Grace", "Hank", "Holly", "Ivan", "Iris", "Jack", "Jenny", "Kurt", "Katie",
    "Leo", "Lucy", "Max", "Mia", "Ned", "Nora", "Otto", "Olive", "Pete", "Penny", "Quinn", "Ray",
    "Rosa", "Sam", "Sally", "Tom", "Tina", "Uma", "Vince", "Vera", "Walt", "Wendy", "Xena", "Yuri",
    "Zack", "Zoe"
};

// Each mark must also be in PUNCT, or to_password would not take it off the last word and keep it.
const QStringList END = {"!", "?", "."};

// Fixed words such as "the" and "with" add characters to the password but no bits; only the choice
// of template and the placeholders do.
const QStringList TEMPLATES = {
    "{name} {verb} {N} {adj} {noun} {prep} the {adj} {place} with {N} {adj} {noun}{end}",
    "My {N} {adj} {noun} {verb} {prep} {N} {adj} {noun} at {name}'s {place}{end}",
    "{N} {adj} {noun} and {N} {adj} {noun} {verb} {prep} {name}'s {place}{end}",
    "{name} and {name} {verb} {N} {noun} to the {adj} {place} for {N} {adj} {noun}{end}",
};

// Holds pointers to the lists above, not copies.
const QHash<QString, const QStringList*> LISTS = {
    {"adj", &ADJ}, {"noun", &NOUN}, {"verb", &VERB}, {"prep", &PREP},
    {"place", &PLACE}, {"name", &NAME}, {"end", &END},
};

// Keys must be lower case, as to_password lowers a word before the look-up: "To" and "to" both
// give "2".
const QHash<QString, QString> SWAPS = {
    {"and", "&"}, {"at", "@"}, {"to", "2"}, {"for", "4"},
};

// Counts only at a word's end; the colon in "10:30" is left to the number rule.
const QString PUNCT = QStringLiteral(".,!?;:");

} // namespace vk
