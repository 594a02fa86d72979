#pragma once
// The one JSON writer and reader. Every stored or sent JSON text goes
// through here so that bytes are the same everywhere: the vault file, the
// sealed payload, fingerprints, preferences, backups, exports and the
// service bodies.

#include <QByteArray>
#include <cstddef>
#include <string>

#include "vellkeep/core/json.h"
#include "vellkeep/core/secret.h"

namespace vk {

struct JsonStyle {
    int indent = -1;              // < 0: one line; >= 0: new line per member, this many spaces a level
    std::string item_sep = ", ";  // between members (with an indent, written before the line break)
    std::string key_sep = ": ";   // between a key and its value
    bool ascii = true;            // escape everything outside printable ASCII as lower-case \uXXXX
    bool sort_keys = false;       // members sorted by code point
};

// The vault and preferences file form: indent 1, "," and ": ", ASCII.
inline const JsonStyle JSON_FILE{1, ",", ": ", true, false};
// What gets encrypted: one line, "," and ":".
inline const JsonStyle JSON_COMPACT{-1, ",", ":", true, false};
// One line with the default separators ", " and ": " (the encrypted backup).
inline const JsonStyle JSON_LINE{-1, ", ", ": ", true, false};
// Fingerprints: compact with sorted keys.
inline const JsonStyle JSON_SORTED{-1, ",", ":", true, true};
// The plain export: indent 2.
inline const JsonStyle JSON_EXPORT{2, ",", ": ", true, false};

// How many levels an indented style lays out, one member a line: the
// containers nested deeper than this (no file the program writes for
// itself has any) are written on one line, so that rewriting any value the
// reader accepts costs a few times its size, not its depth squared.
inline constexpr std::size_t JSON_LAYOUT_LEVELS = 8;

std::string dump_json(const Json& v, const JsonStyle& style);
// Appends the text of `v` to `out`, a buffer for secrets.
void dump_json_to(SecretText& out, const Json& v, const JsonStyle& style);
// Appends the text of `v` to `out`.
void dump_json_append(std::string& out, const Json& v, const JsonStyle& style);
inline QByteArray dump_json_bytes(const Json& v, const JsonStyle& style)
{
    const std::string s = dump_json(v, style);
    return QByteArray(s.data(), qsizetype(s.size()));
}

// The deepest nesting of arrays and objects the reader accepts. Every JSON
// text read from outside passes the reader, so no value the program holds
// is deeper than this.
inline constexpr std::size_t JSON_MAX_DEPTH = 512;

// Parses UTF-8 JSON text. Text that is not exactly one JSON value (a
// leading byte-order mark, invalid UTF-8, bytes after the value, a NUL
// byte, nesting deeper than JSON_MAX_DEPTH) throws JsonError whose text
// says in words what is wrong, as the end of a sentence ("it isn't valid
// JSON (line 3, column 7)."), for example after "Can't read the vault
// file: ". Callers that accept a BOM strip it first with strip_bom().
Json parse_json(const QByteArray& text);
Json parse_json(const std::string& text);
// The same reader, refusing a text of more than `max_values` values (every
// number, string, literal, array and object counts one) before it builds
// them: for answers from a server, where a short text of tiny values would
// otherwise become a tree many times its size.
Json parse_json(const QByteArray& text, std::size_t max_values);
// The same reader with one list cut short while it is read: the array that
// is the member `key` of the outermost object keeps only its first `keep`
// strings. The rest of it is read (the text must still be valid JSON) but
// never built, so a list of millions costs neither time nor memory later.
struct JsonShortList {
    std::string key;
    std::size_t keep;
};
Json parse_json(const QByteArray& text, const JsonShortList& cut);
bool has_bom(const QByteArray& text);
namespace detail {
// The reader over [begin, end) with a nesting limit of its own: for a value
// cut out of a larger text, which stands that much deeper in it.
Json parse_json_part(const char* begin, const char* end, std::size_t max_depth);
} // namespace detail
QByteArray strip_bom(const QByteArray& text);

} // namespace vk
