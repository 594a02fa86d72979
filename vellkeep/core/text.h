#pragma once
// Text as Unicode code points: counting, cutting, comparing, white space,
// full case mapping, NFKC, and the "is set" rule over stored JSON values.
// Everyone uses these; nobody re-implements them.

#include <QString>
#include <QStringList>
#include <string>

#include "vellkeep/core/json.h"

namespace vk {

// Number of code points (a surrogate pair counts once).
qsizetype cp_len(const QString& s);
// The first n code points (all of s when it is shorter).
QString cp_left(const QString& s, qsizetype n);
// Code points [start, start+n); n < 0 means to the end.
QString cp_mid(const QString& s, qsizetype start, qsizetype n = -1);
// Three-way comparison by code point value (not by UTF-16 unit).
int cp_compare(const QString& a, const QString& b);
inline bool cp_less(const QString& a, const QString& b) { return cp_compare(a, b) < 0; }
// The code points of s.
std::u32string to_u32(const QString& s);
QString from_u32(const std::u32string& s);

// Unicode white space as Python's str.isspace() sees it.
bool is_space(char32_t c);
// Strip white space from both ends (Python str.strip()).
QString strip(const QString& s);
// Split on runs of white space, dropping empty pieces (Python str.split()).
QStringList split_ws(const QString& s);

// Full case mapping (one character may become several: "ß" -> "SS").
QString upper(const QString& s);
// Full lower-case mapping with the final-sigma rule.
QString lower(const QString& s);
// Unicode NFKC.
QString nfkc(const QString& s);

// Unicode classes by general category / numeric type.
bool is_letter(char32_t c);       // Lu Ll Lt Lm Lo
bool is_decimal(char32_t c);      // Nd
bool is_numeric(char32_t c);      // numeric type decimal, digit or numeric
bool is_upper_cat(char32_t c);    // Lu
bool is_lower_cat(char32_t c);    // Ll
bool is_digit(char32_t c);        // numeric type decimal or digit (superscripts, circled digits)
int decimal_value(char32_t c);    // 0..9 for a decimal digit (Nd) of any script, else -1

// Case-insensitive match of one code point against an ASCII letter, as
// Unicode regular expressions match it: besides both ASCII cases, the
// dotted capital I and the dotless i match "i", the long s matches "s" and
// the Kelvin sign matches "k".
bool ci_equal_ascii(char32_t c, char ascii);

// A stored value is set unless it is absent, null, false, 0, "", [] or {}.
bool is_set(const Json& v);
// The member `key` of object `obj` is set.
bool is_set(const Json& obj, const char* key);

// UTF-8 std::string <-> QString at the edge of JSON records.
inline QString qs(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline std::string u8(const QString& s) { const QByteArray b = s.toUtf8(); return std::string(b.constData(), size_t(b.size())); }
// The text of a JSON value that should be a string; empty for anything else.
QString json_text(const Json& v);

} // namespace vk
