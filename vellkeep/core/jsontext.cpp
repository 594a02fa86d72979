#include "vellkeep/core/jsontext.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "vellkeep/core/errors.h"

namespace vk {

namespace {

template <class Out>
void put_hex4(Out& out, unsigned v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", v & 0xFFFFu);
    out += buf;
}

// Decodes one UTF-8 sequence starting at s[i]; returns the code point and
// advances i. Input has been validated by nlohmann on parse or is ours.
char32_t next_cp(const std::string& s, size_t& i)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int len = (c >= 0xF0) ? 4 : (c >= 0xE0) ? 3 : (c >= 0xC0) ? 2 : 1;
    if (len == 1 || i + size_t(len) > s.size())
        throw JsonError("Invalid UTF-8 in JSON text");
    char32_t cp = c & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + size_t(k)]);
        if ((d & 0xC0) != 0x80)
            throw JsonError("Invalid UTF-8 in JSON text");
        cp = (cp << 6) | (d & 0x3F);
    }
    i += size_t(len);
    return cp;
}

// Whether any of the eight bytes of w is written other than as itself: a
// control character, DEL or anything above it, a quotation mark or a
// backslash (each test sets the top bit of the bytes it finds).
constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t TOPS = 0x8080808080808080ULL;
inline bool any_special(std::uint64_t w)
{
    auto zero_byte = [](std::uint64_t x) { return (x - ONES) & ~x & TOPS; };
    const std::uint64_t below_space = (w - ONES * 0x20) & ~w & TOPS;
    const std::uint64_t high = w & TOPS;
    return (below_space | high | zero_byte(w ^ (ONES * 0x7F)) | zero_byte(w ^ (ONES * '"'))
            | zero_byte(w ^ (ONES * '\\')))
        != 0;
}

// The length of the run of characters from `from` on that are written as
// themselves, eight at a time while no special one is among them.
inline size_t plain_run(const std::string& s, size_t from)
{
    const char* p = s.data();
    const size_t n = s.size();
    size_t j = from;
    while (j + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, p + j, 8);
        if (any_special(w))
            break;
        j += 8;
    }
    while (j < n) {
        const unsigned char c = static_cast<unsigned char>(p[j]);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\')
            break;
        ++j;
    }
    return j - from;
}

template <class Out>
void write_string(Out& out, const std::string& s, bool ascii)
{
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        // A run of characters written as themselves goes out in one piece.
        const size_t j = i + plain_run(s, i);
        if (j > i) {
            out.append(s.data() + i, j - i);
            i = j;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; ++i; continue;
        case '\\': out += "\\\\"; ++i; continue;
        case '\n': out += "\\n"; ++i; continue;
        case '\r': out += "\\r"; ++i; continue;
        case '\t': out += "\\t"; ++i; continue;
        case '\b': out += "\\b"; ++i; continue;
        case '\f': out += "\\f"; ++i; continue;
        default: break;
        }
        if (c < 0x20) {
            put_hex4(out, c);
            ++i;
            continue;
        }
        if (c < 0x7F) {
            out += char(c);
            ++i;
            continue;
        }
        if (!ascii) {
            if (c == 0x7F) {
                out += char(c);
                ++i;
                continue;
            }
            const size_t start = i;
            next_cp(s, i);
            out.append(s.data() + start, i - start);
            continue;
        }
        const char32_t cp = next_cp(s, i);
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            put_hex4(out, 0xD800 + (v >> 10));
            put_hex4(out, 0xDC00 + (v & 0x3FF));
        } else {
            put_hex4(out, cp);
        }
    }
    out += '"';
}

// A finite double as Python's repr() writes it: the shortest digits that
// read back as the same value, in positional form while the decimal point
// falls between 4 places left of the first digit and 16 places right of
// it, otherwise as d.ddde+XX; a whole number keeps ".0".
template <class Out>
void put_double(Out& out, double d)
{
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    const size_t e_at = sci.find('e');
    std::string digits;
    size_t i = 0;
    const bool negative = sci[0] == '-';
    if (negative)
        i = 1;
    for (; i < e_at; ++i)
        if (sci[i] != '.')
            digits += sci[i];
    const int exp = std::atoi(sci.c_str() + e_at + 1);
    const int decpt = exp + 1; // digits before the decimal point
    const int n = int(digits.size());
    if (negative)
        out += '-';
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            out += "0.";
            out.append(size_t(-decpt), '0');
            out.append(digits.data(), digits.size());
        } else if (decpt >= n) {
            out.append(digits.data(), digits.size());
            out.append(size_t(decpt - n), '0');
            out += ".0";
        } else {
            out.append(digits.data(), size_t(decpt));
            out += '.';
            out.append(digits.data() + decpt, digits.size() - size_t(decpt));
        }
        return;
    }
    out += digits[0];
    if (n > 1) {
        out += '.';
        out.append(digits.data() + 1, digits.size() - 1);
    }
    std::snprintf(buf, sizeof buf, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    out += buf;
}

template <class Out>
void newline(Out& out, const JsonStyle& st, int level)
{
    out += '\n';
    out.append(size_t(st.indent) * size_t(level), ' ');
}

// Key order of sorted objects: code point order, which is the byte order
// of UTF-8. Most keys differ in their first byte.
inline bool key_less(const std::string& a, const std::string& b)
{
    if (!a.empty() && !b.empty() && a[0] != b[0])
        return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
    return a < b;
}

template <class Out>
void write_value(Out& out, const Json& v, const JsonStyle& st, int level)
{
    // An indented style lays out the shallow levels only: every line of a
    // member costs its depth in indentation, so a value nested hundreds of
    // levels deep would otherwise grow with the square of its depth on each
    // rewrite. Deeper containers stand on one line, separators unchanged.
    const bool lay = st.indent >= 0 && size_t(level) < JSON_LAYOUT_LEVELS;
    switch (v.type()) {
    case Json::value_t::object: {
        if (v.empty()) {
            out += "{}";
            return;
        }
        using Member = const std::pair<const std::string, Json>*;
        // Small objects (nearly all of them) are ordered on the stack.
        Member small[16];
        std::vector<Member> large;
        Member* members = small;
        const size_t count = v.size();
        if (count > 16) {
            large.resize(count);
            members = large.data();
        }
        size_t k = 0;
        for (const auto& kv : v.get_ref<const Json::object_t&>())
            members[k++] = &kv;
        if (st.sort_keys && count > 16) {
            std::stable_sort(large.begin(), large.end(), [](Member a, Member b) { return key_less(a->first, b->first); });
        } else if (st.sort_keys) {
            // Stable insertion sort by key (code point order = byte order of UTF-8).
            for (size_t a = 1; a < count; ++a) {
                Member m = members[a];
                size_t b = a;
                for (; b > 0 && key_less(m->first, members[b - 1]->first); --b)
                    members[b] = members[b - 1];
                members[b] = m;
            }
        }
        out += '{';
        bool first = true;
        for (size_t idx = 0; idx < count; ++idx) {
            const Member kv = members[idx];
            if (!first)
                out.append(st.item_sep.data(), st.item_sep.size());
            first = false;
            if (lay)
                newline(out, st, level + 1);
            write_string(out, kv->first, st.ascii);
            out.append(st.key_sep.data(), st.key_sep.size());
            write_value(out, kv->second, st, level + 1);
        }
        if (lay)
            newline(out, st, level);
        out += '}';
        return;
    }
    case Json::value_t::array: {
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first)
                out.append(st.item_sep.data(), st.item_sep.size());
            first = false;
            if (lay)
                newline(out, st, level + 1);
            write_value(out, e, st, level + 1);
        }
        if (lay)
            newline(out, st, level);
        out += ']';
        return;
    }
    case Json::value_t::string:
        write_string(out, v.get_ref<const std::string&>(), st.ascii);
        return;
    case Json::value_t::number_float: {
        const double d = v.get<double>();
        if (d != d) { out += "NaN"; return; }
        if (d == std::numeric_limits<double>::infinity()) { out += "Infinity"; return; }
        if (d == -std::numeric_limits<double>::infinity()) { out += "-Infinity"; return; }
        put_double(out, d);
        return;
    }
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
        // Plain decimal digits, as the library writes them, without a
        // string made for each number.
        char buf[24];
        const auto r = v.is_number_unsigned()
            ? std::to_chars(buf, buf + sizeof buf, v.get_ref<const Json::number_unsigned_t&>())
            : std::to_chars(buf, buf + sizeof buf, v.get_ref<const Json::number_integer_t&>());
        out.append(buf, size_t(r.ptr - buf));
        return;
    }
    case Json::value_t::boolean:
        out += v.get_ref<const Json::boolean_t&>() ? "true" : "false";
        return;
    case Json::value_t::null:
        out += "null";
        return;
    default: {
        const std::string plain = v.dump();
        out.append(plain.data(), plain.size());
        return;
    }
    }
}

} // namespace

std::string dump_json(const Json& v, const JsonStyle& style)
{
    std::string out;
    write_value(out, v, style, 0);
    return out;
}

void dump_json_to(SecretText& out, const Json& v, const JsonStyle& style) { write_value(out, v, style, 0); }

void dump_json_append(std::string& out, const Json& v, const JsonStyle& style) { write_value(out, v, style, 0); }

bool has_bom(const QByteArray& text) { return text.startsWith("\xEF\xBB\xBF"); }

QByteArray strip_bom(const QByteArray& text) { return has_bom(text) ? text.mid(3) : text; }

namespace {

// Builds the value as the library's own reader does (a repeated key keeps
// its first place and takes the last value), but finds a key among the
// members of a large object through a hash index instead of a scan, so a
// map of thousands of ids reads in linear time.
class DomBuilder final {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Json root;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
    // Copied, not moved: the reader's buffer keeps its size for the next text.
    bool string(string_t& v) { return put(Json(v)); }
    bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t& k)
    {
        if (skip_ == 0)
            levels_.back().key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex)
    {
        error_at = position;
        error_what = ex.what();
        return false;
    }

    explicit DomBuilder(std::size_t depth = JSON_MAX_DEPTH, std::size_t values = SIZE_MAX,
                        const JsonShortList* cut = nullptr)
        : max_depth(depth), max_values(values), cut_(cut)
    {
    }
    const std::size_t max_depth;
    const std::size_t max_values;

    // Where and how the reader failed; npos while it has not.
    std::size_t error_at = std::string::npos;
    std::string error_what;
    bool too_deep = false;
    bool too_many = false;

private:
    static constexpr size_t INDEX_FROM = 16;
    struct Level {
        Json* value;
        std::string key;
        std::unique_ptr<std::unordered_map<std::string, size_t>> index;
        // The short list: how many more strings it takes.
        bool cut = false;
        std::size_t room = 0;
    };
    std::vector<Level> levels_;
    std::size_t values_ = 0;
    const JsonShortList* cut_;
    // Levels of a value that is read but not built (inside the short list).
    std::size_t skip_ = 0;

    // Whether the value the reader meets now is one the short list drops.
    bool dropped(bool is_string)
    {
        if (skip_ > 0 || levels_.empty() || !levels_.back().cut)
            return skip_ > 0;
        Level& l = levels_.back();
        if (!is_string || l.room == 0)
            return true;
        --l.room;
        return false;
    }

    // Counts one more value; false once there are more than allowed.
    bool count()
    {
        if (++values_ > max_values) {
            too_many = true;
            return false;
        }
        return true;
    }

    // Places a value where the reader stands; returns where it went.
    Json* place(Json&& v)
    {
        if (levels_.empty()) {
            root = std::move(v);
            return &root;
        }
        Level& l = levels_.back();
        if (l.value->is_array()) {
            auto& a = l.value->get_ref<Json::array_t&>();
            a.push_back(std::move(v));
            return &a.back();
        }
        // The ordered map is a vector of members underneath.
        auto& o = static_cast<Json::object_t::Container&>(l.value->get_ref<Json::object_t&>());
        if (o.size() < INDEX_FROM) {
            for (auto& kv : o)
                if (kv.first == l.key) {
                    kv.second = std::move(v);
                    return &kv.second;
                }
        } else {
            if (!l.index) {
                l.index = std::make_unique<std::unordered_map<std::string, size_t>>();
                l.index->reserve(o.size() * 4);
                for (size_t i = 0; i < o.size(); ++i)
                    l.index->emplace(o[i].first, i);
            }
            const auto it = l.index->find(l.key);
            if (it != l.index->end()) {
                o[it->second].second = std::move(v);
                return &o[it->second].second;
            }
            l.index->emplace(l.key, o.size());
        }
        o.emplace_back(std::move(l.key), std::move(v));
        return &o.back().second;
    }
    bool put(Json&& v)
    {
        if (dropped(v.is_string()))
            return true;
        if (!count())
            return false;
        place(std::move(v));
        return true;
    }
    bool open(Json&& empty)
    {
        // Stops the reader: nothing deeper is ever built, so no code that
        // walks a value recurses deeper than the limit.
        if (levels_.size() + skip_ >= max_depth) {
            too_deep = true;
            return false;
        }
        if (dropped(false)) {
            ++skip_;
            return true;
        }
        if (!count())
            return false;
        const bool cut = cut_ && empty.is_array() && levels_.size() == 1 && levels_[0].value->is_object() &&
                         levels_[0].key == cut_->key;
        Json* at = place(std::move(empty));
        levels_.push_back(Level{at, std::string(), nullptr, cut, cut ? cut_->keep : 0});
        return true;
    }
    bool close()
    {
        if (skip_ > 0)
            --skip_;
        else
            levels_.pop_back();
        return true;
    }
};

// "line L, column C" of a byte offset, columns counted in characters.
std::string where(const char* begin, const char* end, std::size_t offset)
{
    const char* at = begin + std::min<std::size_t>(offset, std::size_t(end - begin));
    std::size_t line = 1, column = 1;
    for (const char* p = begin; p < at; ++p) {
        if (*p == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

bool blank(const char* begin, const char* end)
{
    for (const char* p = begin; p < end; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
            return false;
    return true;
}

Json parse_range(const char* begin, const char* end, std::size_t max_depth = JSON_MAX_DEPTH,
                 std::size_t max_values = SIZE_MAX, const JsonShortList* cut = nullptr)
{
    if (end - begin >= 3 && std::equal(begin, begin + 3, "\xEF\xBB\xBF"))
        throw JsonError("it starts with a byte-order mark, which JSON text must not have.");
    if (blank(begin, end))
        throw JsonError("it is empty.");
    // The library's reader takes a NUL byte for the end of the text, so
    // anything after one would go unread: read only up to it, and refuse it.
    const char* nul = static_cast<const char*>(std::memchr(begin, 0, std::size_t(end - begin)));
    const char* stop = nul ? nul : end;
    DomBuilder b(max_depth, max_values, cut);
    try {
        Json::sax_parse(begin, stop, &b);
    } catch (const nlohmann::json::exception&) {
        throw JsonError("it isn't valid JSON.");
    }
    if (b.too_deep)
        throw JsonError("it is nested more than " + std::to_string(JSON_MAX_DEPTH) + " levels deep.");
    if (b.too_many)
        throw JsonError("it holds more than " + std::to_string(max_values) + " values.");
    if (b.error_at != std::string::npos) {
        // The reader counts positions from 1 and stands after the bad byte.
        const std::size_t at = b.error_at > 0 ? b.error_at - 1 : 0;
        const std::string& what = b.error_what;
        if (what.find("ill-formed UTF-8") != std::string::npos)
            throw JsonError("it holds bytes that aren't UTF-8 text (" + where(begin, end, at) + ").");
        if (what.find("unexpected end of input") != std::string::npos) {
            if (nul)
                throw JsonError("it isn't valid JSON (" + where(begin, end, std::size_t(nul - begin)) + ").");
            throw JsonError("it ends before its JSON text is complete.");
        }
        if (what.find("; expected end of input") != std::string::npos)
            throw JsonError("it goes on after the end of its JSON text (" + where(begin, end, at) + ").");
        throw JsonError("it isn't valid JSON (" + where(begin, end, at) + ").");
    }
    if (nul)
        throw JsonError("it goes on after the end of its JSON text (" + where(begin, end, std::size_t(nul - begin)) + ").");
    return std::move(b.root);
}

} // namespace

Json detail::parse_json_part(const char* begin, const char* end, std::size_t max_depth)
{
    return parse_range(begin, end, max_depth);
}

Json parse_json(const std::string& text) { return parse_range(text.data(), text.data() + text.size()); }

// Parsed in place: a large (possibly secret) text is not copied first.
Json parse_json(const QByteArray& text) { return parse_range(text.constData(), text.constData() + text.size()); }

Json parse_json(const QByteArray& text, std::size_t max_values)
{
    return parse_range(text.constData(), text.constData() + text.size(), JSON_MAX_DEPTH, max_values);
}

Json parse_json(const QByteArray& text, const JsonShortList& cut)
{
    return parse_range(text.constData(), text.constData() + text.size(), JSON_MAX_DEPTH, SIZE_MAX, &cut);
}

} // namespace vk
