#pragma once
// The generator settings kept in the vault settings: the random-password
// options under "gen", the page mode under "genMode" and the sentence
// options under "sentence". Readers supply the defaults; a missing or
// odd value is never an error.

#include <QString>

#include "vellkeep/core/json.h"

namespace vk {

// What generate() takes. The stored record names the last option "avoid".
struct GeneratorOptions {
    int length = 20;
    bool upper = true;
    bool lower = true;
    bool digits = true;
    bool symbols = true;
    bool avoid_ambiguous = true;
};

// The options of a stored "gen" record (anything else reads as empty).
// A present length is passed on as stored: generate() clamps it.
GeneratorOptions gen_options_of(const Json& gen);
// The record stored under "gen": always these six members in this order.
Json gen_record(const GeneratorOptions& o);
// The stored mode: "chars" when "genMode" is missing or no text.
QString gen_mode_of(const Json& settings);

// The bits shown for a sentence password the user typed: 3 a letter, 3.3
// an ASCII digit, 1 anything else, summed exactly and cut to a whole number.
int typed_sentence_bits(const QString& password);
// The meter caption of a generated sentence of `bits` bits.
QString generated_sentence_caption(int bits);
// The meter caption of a typed sentence whose password is `password`.
QString typed_sentence_caption(const QString& password);

} // namespace vk
