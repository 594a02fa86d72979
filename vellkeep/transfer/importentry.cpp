// An import entry held packed: its data as CBOR, the size it needs exactly.

#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <vector>

#include "vellkeep/transfer/transfer.h"

namespace vk {

namespace {

// Counts what is written to it and keeps none of it.
class Counter : public std::streambuf {
public:
    std::size_t n = 0;

protected:
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            ++n;
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize k) override
    {
        n += std::size_t(k);
        return k;
    }
};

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
    // Measured first, so the text is written once into exactly its room.
    Counter size;
    std::ostream counted(&size);
    Json::to_cbor(d, counted);
    packed_.reserve(size.n);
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
