#pragma once
// A faster way to the same ordered records for large JSON texts: simdjson
// parses, and the records are built from its document, large arrays split
// over the cores. Only for text whose value it gives exactly as the one
// reader (core/jsontext.h) would: anything it cannot vouch for (a number
// whose form it does not keep, any error at all) gives nullopt, and the
// caller reads the text with the one reader.

#include <optional>

#include <QByteArray>

#include "vellkeep/core/json.h"

namespace vk::detail {

// The value of `text`, or nullopt. Its own copies of the text are
// overwritten before they are freed.
std::optional<Json> parse_json_fast(const QByteArray& text);

} // namespace vk::detail
