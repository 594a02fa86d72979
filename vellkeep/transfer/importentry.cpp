// An import entry held packed: its data as CBOR, the size it needs exactly.

#include <cmath>
#include <cstdint>
#include <cstring>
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

// Reads the value a packed text holds, each list and object with room for
// exactly its members, members kept in order. Only the forms the library
// writes are read; anything else is a fault of this file's own, not of an
// import file.
class Unpacker {
public:
    explicit Unpacker(const std::string& packed)
        : p_(reinterpret_cast<const unsigned char*>(packed.data())), end_(p_ + packed.size())
    {
    }

    Json value()
    {
        const unsigned char head = byte();
        const unsigned info = head & 0x1F;
        switch (head >> 5) {
        case 0:
            return Json(Json::number_unsigned_t(count(info)));
        case 1: {
            // The library writes -1 - n for a negative n, so n fits.
            const std::uint64_t n = count(info);
            if (n > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                damaged();
            return Json(Json::number_integer_t(-1 - std::int64_t(n)));
        }
        case 3:
            return Json(text(info));
        case 4: {
            const std::size_t n = members(info);
            Json a = Json::array();
            Json::array_t& items = a.get_ref<Json::array_t&>();
            items.reserve(n);
            for (std::size_t i = 0; i < n; ++i)
                items.push_back(value());
            return a;
        }
        case 5: {
            const std::size_t n = members(info);
            Json o = Json::object();
            Json::object_t& all = o.get_ref<Json::object_t&>();
            all.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
                const unsigned char key = byte();
                if (key >> 5 != 3)
                    damaged();
                std::string name = text(key & 0x1F);
                // A packed object never holds a key twice: nothing to look up.
                all.emplace_back(std::move(name), value());
            }
            return o;
        }
        case 7:
            switch (info) {
            case 20:
                return Json(false);
            case 21:
                return Json(true);
            case 22:
                return Json(nullptr);
            case 25: {
                // Written only for a value that is not a number or infinite.
                const auto half = unsigned(take(2));
                const unsigned exp = (half >> 10) & 0x1F, mant = half & 0x3FF;
                const double d = exp == 0    ? std::ldexp(mant, -24)
                                 : exp != 31 ? std::ldexp(mant + 1024, int(exp) - 25)
                                 : mant == 0 ? std::numeric_limits<double>::infinity()
                                             : std::numeric_limits<double>::quiet_NaN();
                return Json(half & 0x8000 ? -d : d);
            }
            case 26: {
                const auto bits = std::uint32_t(take(4));
                float f;
                std::memcpy(&f, &bits, sizeof f);
                return Json(double(f));
            }
            case 27: {
                const std::uint64_t bits = take(8);
                double d;
                std::memcpy(&d, &bits, sizeof d);
                return Json(d);
            }
            }
        }
        damaged();
    }

    bool done() const { return p_ == end_; }

private:
    [[noreturn]] static void damaged() { throw std::logic_error("import entry damaged"); }
    std::size_t left() const { return std::size_t(end_ - p_); }
    unsigned char byte()
    {
        if (p_ == end_)
            damaged();
        return *p_++;
    }
    // `n` bytes as a big-endian number.
    std::uint64_t take(std::size_t n)
    {
        if (left() < n)
            damaged();
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v = (v << 8) | *p_++;
        return v;
    }
    std::uint64_t count(unsigned info)
    {
        if (info < 24)
            return info;
        if (info > 27)
            damaged();
        return take(std::size_t(1) << (info - 24));
    }
    // The number of members that follow; each takes a byte at least.
    std::size_t members(unsigned info)
    {
        const std::uint64_t n = count(info);
        if (n > left())
            damaged();
        return std::size_t(n);
    }
    std::string text(unsigned info)
    {
        const std::uint64_t n = count(info);
        if (n > left())
            damaged();
        std::string out(reinterpret_cast<const char*>(p_), std::size_t(n));
        p_ += n;
        return out;
    }

    const unsigned char* p_;
    const unsigned char* const end_;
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
    if (packed_.empty())
        return Json();
    Unpacker unpack(packed_);
    Json d = unpack.value();
    if (!unpack.done())
        throw std::logic_error("import entry damaged");
    return d;
}

} // namespace vk
