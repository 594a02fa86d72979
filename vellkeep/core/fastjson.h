#pragma once
// A faster way to the same ordered records for large JSON texts: simdjson
// parses, and the records are built from its document, large arrays split
// over the cores. Only for text whose value it gives exactly as the one
// reader (core/jsontext.h) would: anything it cannot vouch for (a number
// whose form it does not keep, any error at all) gives nullopt, and the
// caller reads the text with the one reader.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include <QByteArray>

#include "vellkeep/core/json.h"

namespace vk::detail {

// The value of `text`, or nullopt. Its own copies of the text are
// overwritten before they are freed. Some of them may be made in `room`,
// memory the caller has no more use for (overwritten too when done).
std::optional<Json> parse_json_fast(const QByteArray& text, std::span<char> room = {});

// For tests: reads `text` as parse_json_fast() does, into a string buffer
// first filled with a mark byte, overwrites what the reading wrote as it
// does when done, and returns how many bytes of the buffer are then
// neither the mark nor 0: what is left of the text's strings (0 when the
// overwriting covers all the reading wrote). The text holds no mark byte
// (0xA5).
size_t strings_left_unwiped(std::string_view text);

} // namespace vk::detail
