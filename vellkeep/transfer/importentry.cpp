// An import entry held packed: its data as CBOR, the size it needs exactly.

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "vellkeep/transfer/transfer.h"

namespace vk {

namespace {

// The bytes of the head CBOR writes for a count or a length `n`.
std::size_t head_size(std::uint64_t n)
{
    return n < 24 ? 1 : n <= 0xFF ? 2 : n <= 0xFFFF ? 3 : n <= 0xFFFFFFFF ? 5 : 9;
}

// The size of the CBOR text of `v` as the library writes it, to make room
// for it once. Only the room depends on it: a text longer than this still
// comes out whole.
std::size_t packed_size(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::number_unsigned:
        return head_size(v.get<Json::number_unsigned_t>());
    case Json::value_t::number_integer: {
        const auto n = v.get<Json::number_integer_t>();
        return head_size(n >= 0 ? std::uint64_t(n) : std::uint64_t(-(n + 1)));
    }
    case Json::value_t::number_float: {
        const double d = v.get<double>();
        if (!std::isfinite(d))
            return 3;
        const bool as_float = d >= double(std::numeric_limits<float>::lowest()) &&
                              d <= double(std::numeric_limits<float>::max()) && double(float(d)) == d;
        return as_float ? 5 : 9;
    }
    case Json::value_t::string: {
        const std::size_t n = v.get_ref<const Json::string_t&>().size();
        return head_size(n) + n;
    }
    case Json::value_t::array: {
        std::size_t n = head_size(v.size());
        for (const Json& item : v)
            n += packed_size(item);
        return n;
    }
    case Json::value_t::object: {
        std::size_t n = head_size(v.size());
        for (const auto& [key, item] : v.get_ref<const Json::object_t&>())
            n += head_size(key.size()) + key.size() + packed_size(item);
        return n;
    }
    default:
        return 1;
    }
}

// Builds the value a packed text holds, each list and object with room for
// exactly its members (a text packed here always says how many), members
// kept in order.
class Unpacker {
public:
    explicit Unpacker(Json& root) : root_(root) {}

    bool null() { return put(nullptr); }
    bool boolean(bool b) { return put(b); }
    bool number_integer(Json::number_integer_t n) { return put(n); }
    bool number_unsigned(Json::number_unsigned_t n) { return put(n); }
    bool number_float(Json::number_float_t n, const Json::string_t&) { return put(n); }
    bool string(Json::string_t& s)
    {
        // Read a character at a time, the text may have room to spare.
        s.shrink_to_fit();
        return put(std::move(s));
    }
    bool binary(Json::binary_t& b) { return put(Json::binary(std::move(b))); }
    bool start_object(std::size_t n)
    {
        Json& o = place(Json::object());
        if (n != std::size_t(-1))
            o.get_ref<Json::object_t&>().reserve(n);
        open_.push_back(&o);
        return true;
    }
    bool key(Json::string_t& k)
    {
        // A packed object never holds a key twice, so there is nothing to
        // look up.
        Json::object_t& members = open_.back()->get_ref<Json::object_t&>();
        members.emplace_back(std::move(k), nullptr);
        slot_ = &members.back().second;
        return true;
    }
    bool end_object()
    {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t n)
    {
        Json& a = place(Json::array());
        if (n != std::size_t(-1))
            a.get_ref<Json::array_t&>().reserve(n);
        open_.push_back(&a);
        return true;
    }
    bool end_array()
    {
        open_.pop_back();
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&)
    {
        return false;
    }

private:
    template <class V>
    bool put(V&& v)
    {
        place(Json(std::forward<V>(v)));
        return true;
    }
    // Only the innermost open list or object ever grows, so the places of
    // the ones around it, held in open_, stay where they are.
    Json& place(Json&& v)
    {
        if (open_.empty()) {
            root_ = std::move(v);
            return root_;
        }
        Json& top = *open_.back();
        if (top.is_array()) {
            Json::array_t& items = top.get_ref<Json::array_t&>();
            items.push_back(std::move(v));
            return items.back();
        }
        *slot_ = std::move(v);
        return *slot_;
    }

    Json& root_;
    std::vector<Json*> open_;
    Json* slot_ = nullptr;
};

} // namespace

ImportEntry::ImportEntry(const Json& d)
{
    // Room made first, so the text is written once into exactly its room.
    packed_.reserve(packed_size(d));
    Json::to_cbor(d, packed_);
}

Json ImportEntry::json() const
{
    Json d;
    if (packed_.empty())
        return d;
    Unpacker unpack(d);
    if (!Json::sax_parse(packed_.begin(), packed_.end(), &unpack, Json::input_format_t::cbor))
        throw std::logic_error("import entry damaged");
    return d;
}

} // namespace vk
