#include "vellkeep/core/fastjson.h"

#include <openssl/crypto.h>
#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <future>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/parallel.h"
#include "vellkeep/core/secret.h"
#include "vellkeep/platform/freemem.h"

namespace vk::detail {

namespace {

namespace dom = simdjson::dom;

// The document holds a value the one reader would give differently.
struct NotTheSame {};

Json build(dom::element e);

// Members as the one reader keeps them: a repeated key keeps its first
// place and takes the last value. A large object finds its keys through an
// open-addressing table of member positions, each with a part of its key's
// hash so that most probes never look at a key's text (no allocation per
// member), so a map of tens of thousands of ids (the tombstones) builds in
// linear time.
class MemberPlacer {
public:
    // `count` is the object's member count, repeats included, or a guess
    // at it.
    MemberPlacer(Json::object_t::Container& m, size_t count) : m_(m)
    {
        // Positions are kept in 32 bits; no text the readers take has as
        // many members.
        if (count >= EMPTY)
            throw NotTheSame{};
        m_.reserve(count);
        if (count > SCAN)
            grow();
    }

    static size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

    void put(std::string_view key, Json&& value)
    {
        const size_t at = scanning() ? scan(key) : lookup(key, hash(key));
        if (at < m_.size())
            m_[at].second = std::move(value);
        else
            m_.emplace_back(std::string(key), std::move(value));
    }

    // The same with the key's text made already and its hash().
    void put(std::string&& key, Json&& value, size_t h)
    {
        const size_t at = scanning() ? scan(key) : lookup(key, h);
        if (at < m_.size())
            m_[at].second = std::move(value);
        else
            m_.emplace_back(std::move(key), std::move(value));
    }

    // Asks for the table's line of a key put soon after.
    void prefetch(size_t h) const
    {
        if (!slots_.empty())
            __builtin_prefetch(&slots_[h & (slots_.size() - 1)]);
    }

private:
    static constexpr size_t SCAN = 16;
    static constexpr std::uint32_t EMPTY = UINT32_MAX;
    struct Slot {
        std::uint32_t at = EMPTY;
        std::uint32_t tag = 0;
    };
    static std::uint32_t tag_of(size_t h) { return std::uint32_t(std::uint64_t(h) >> 32); }

    // An object of at most SCAN members is looked through; one that turns
    // out to have more than its count said gets the table from then on.
    bool scanning() const { return slots_.empty() && m_.size() < SCAN; }
    size_t scan(std::string_view key) const
    {
        for (size_t i = 0; i < m_.size(); ++i)
            if (m_[i].first == key)
                return i;
        return m_.size();
    }

    // The place of `key`, or m_.size() after noting that it goes there.
    size_t lookup(std::string_view key, size_t h)
    {
        if (2 * (m_.size() + 1) > slots_.size())
            grow();
        const size_t mask = slots_.size() - 1;
        const std::uint32_t tag = tag_of(h);
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.at == EMPTY) {
                s = {std::uint32_t(m_.size()), tag};
                return m_.size();
            }
            if (s.tag == tag && m_[s.at].first == key)
                return s.at;
        }
    }

    void grow()
    {
        size_t cap = 64;
        while (cap < 2 * std::max(m_.capacity(), m_.size() + 1))
            cap *= 2;
        slots_.assign(cap, Slot{});
        const size_t mask = cap - 1;
        for (size_t i = 0; i < m_.size(); ++i) {
            const size_t h = hash(m_[i].first);
            size_t k = h & mask;
            while (slots_[k].at != EMPTY)
                k = (k + 1) & mask;
            slots_[k] = {std::uint32_t(i), tag_of(h)};
        }
    }

    Json::object_t::Container& m_;
    std::vector<Slot> slots_;
};

// A member built apart from its object, with the hash of its key.
struct Member {
    std::string key;
    Json value;
    size_t hash = 0;
};

// Places `members` in order. The table's lines are asked for a few members
// ahead: the keys land all over it.
void place_all(MemberPlacer& place, std::vector<Member>& members)
{
    constexpr size_t AHEAD = 16;
    for (size_t i = 0; i < members.size(); ++i) {
        if (i + AHEAD < members.size())
            place.prefetch(members[i + AHEAD].hash);
        place.put(std::move(members[i].key), std::move(members[i].value), members[i].hash);
    }
}

Json build_object(dom::object obj)
{
    Json out = Json::object();
    MemberPlacer place(members_of(out), obj.size());
    for (dom::key_value_pair kv : obj)
        place.put(kv.key, build(kv.value));
    return out;
}

Json build(dom::element e)
{
    switch (e.type()) {
    case dom::element_type::ARRAY: {
        Json out = Json::array();
        auto& a = out.get_ref<Json::array_t&>();
        dom::array arr;
        if (e.get_array().get(arr) != simdjson::SUCCESS)
            throw NotTheSame{};
        a.reserve(arr.size());
        for (dom::element x : arr)
            a.push_back(build(x));
        return out;
    }
    case dom::element_type::OBJECT: {
        dom::object obj;
        if (e.get_object().get(obj) != simdjson::SUCCESS)
            throw NotTheSame{};
        return build_object(obj);
    }
    case dom::element_type::INT64: {
        // The one reader keeps a number without sign as unsigned.
        const std::int64_t v = e.get_int64().value_unsafe();
        return v >= 0 ? Json(std::uint64_t(v)) : Json(v);
    }
    case dom::element_type::UINT64:
        return Json(e.get_uint64().value_unsafe());
    case dom::element_type::DOUBLE: {
        const double d = e.get_double().value_unsafe();
        // "-0" and "-0.0" both come as -0.0 here; the one reader tells them
        // apart.
        if (d == 0 && std::signbit(d))
            throw NotTheSame{};
        return Json(d);
    }
    case dom::element_type::STRING: {
        const std::string_view s = e.get_string().value_unsafe();
        return Json(std::string(s));
    }
    case dom::element_type::BOOL:
        return Json(e.get_bool().value_unsafe());
    case dom::element_type::NULL_VALUE:
        return Json(nullptr);
    }
    throw NotTheSame{};
}

// A large array, built in parallel element by element.
Json build_array(dom::element e, bool parallel)
{
    dom::array arr;
    if (e.get_array().get(arr) != simdjson::SUCCESS)
        throw NotTheSame{};
    std::vector<dom::element> elements;
    elements.reserve(arr.size());
    for (dom::element x : arr)
        elements.push_back(x);
    std::vector<Json> built(elements.size());
    parallel_ranges(elements.size(), parallel ? 512 : elements.size() + 1, [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            built[i] = build(elements[i]);
    });
    Json out = Json::array();
    auto& a = out.get_ref<Json::array_t&>();
    a.reserve(built.size());
    for (Json& v : built)
        a.push_back(std::move(v));
    return out;
}

Json build_top(dom::element e, bool parallel);

// From this many members on, an object (the tombstones of removed entries)
// has its members built on several cores; they are then placed in order.
constexpr size_t MANY_MEMBERS = 8192;

Json build_many_members(dom::object obj)
{
    std::vector<dom::key_value_pair> in;
    in.reserve(obj.size());
    for (dom::key_value_pair kv : obj)
        in.push_back(kv);
    std::vector<Member> built(in.size());
    parallel_ranges(in.size(), MANY_MEMBERS / 2, [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            built[i] = {std::string(in[i].key), build_top(in[i].value, false), MemberPlacer::hash(in[i].key)};
    });
    Json out = Json::object();
    MemberPlacer place(members_of(out), built.size());
    place_all(place, built);
    return out;
}

// Without `parallel`, all on this thread, but for an object of very many
// members.
Json build_top(dom::element e, bool parallel)
{
    if (e.type() == dom::element_type::ARRAY)
        return build_array(e, parallel);
    if (e.type() != dom::element_type::OBJECT)
        return build(e);
    // An object's large arrays (a payload's entries) are built in parallel.
    Json out = Json::object();
    dom::object top;
    if (e.get_object().get(top) != simdjson::SUCCESS)
        throw NotTheSame{};
    if (top.size() >= MANY_MEMBERS)
        return build_many_members(top);
    MemberPlacer place(members_of(out), top.size());
    for (dom::key_value_pair kv : top)
        place.put(kv.key, build_top(kv.value, parallel));
    return out;
}

// The room a text of `size` bytes takes in Padded.
constexpr size_t padded_size(size_t size) { return size + simdjson::SIMDJSON_PADDING; }

// The padded copy of the text that simdjson reads, overwritten when done.
// The text may come in parts, joined in order. It is made in `room` when
// that is large enough (memory the caller has no more use for), in memory
// of its own otherwise.
struct Padded {
    explicit Padded(std::initializer_list<std::string_view> parts, std::span<char> room = {})
    {
        size = 0;
        for (std::string_view part : parts)
            size += part.size();
        if (room.size() >= padded_size(size)) {
            data = room.data();
        } else {
            own.reset(new char[padded_size(size)]);
            data = own.get();
        }
        size_t at = 0;
        for (std::string_view part : parts) {
            std::memcpy(data + at, part.data(), part.size());
            at += part.size();
        }
        std::memset(data + size, 0, simdjson::SIMDJSON_PADDING);
    }
    ~Padded() { OPENSSL_cleanse(data, padded_size(size)); }
    Padded(const Padded&) = delete;
    Padded& operator=(const Padded&) = delete;
    size_t size;
    char* data;
    std::unique_ptr<char[]> own;
};

// The size of the parser's string buffer for the capacity it was given.
size_t string_room(const dom::document& d)
{
    return d.string_buf ? SIMDJSON_ROUNDUP_N(5 * d.capacity() / 3 + simdjson::SIMDJSON_PADDING, 64) : 0;
}

// Overwrites the first `used` bytes of the string buffer (all, at most).
void wipe_strings(dom::parser& p, size_t used)
{
    if (p.doc.string_buf)
        OPENSSL_cleanse(p.doc.string_buf.get(), std::min(used, string_room(p.doc)));
}

// The parser's copy of every text of the document, overwritten when done.
// Once a document is read, only what its texts took is overwritten: the
// buffer is made for the worst case, and overwriting the rest would only
// bring pages into memory that were never written. Otherwise the whole
// buffer is.
struct WipeStrings {
    dom::parser& p;
    size_t used = SIZE_MAX;
    ~WipeStrings() { wipe_strings(p, used); }
};

// How much of the string buffer a document that was read has written: each
// text is its 32-bit length, its bytes and a 0, one after the other in the
// order of the tape (which counts its own words in its first one, and gives
// each number a second word). The parser copies texts in blocks, so it may
// have written up to a block past the end of the last one: that is counted
// too, with room to spare.
size_t strings_used(const dom::document& d)
{
    using simdjson::internal::JSON_VALUE_MASK;
    using simdjson::internal::tape_type;
    constexpr size_t BLOCK_SPILL = 2 * simdjson::SIMDJSON_PADDING;
    const std::uint64_t* tape = d.tape.get();
    if (!tape || tape_type(tape[0] >> 56) != tape_type::ROOT)
        return SIZE_MAX;
    const size_t words = size_t(tape[0] & JSON_VALUE_MASK);
    size_t end = 0;
    for (size_t i = 1; i < words; ++i) {
        switch (tape_type(tape[i] >> 56)) {
        case tape_type::STRING: {
            const size_t at = size_t(tape[i] & JSON_VALUE_MASK);
            std::uint32_t len;
            std::memcpy(&len, d.string_buf.get() + at, sizeof len);
            end = std::max(end, at + sizeof len + len + 1);
            break;
        }
        case tape_type::INT64:
        case tape_type::UINT64:
        case tape_type::DOUBLE:
            ++i;
            break;
        default:
            break;
        }
    }
    return end + BLOCK_SPILL;
}


// The value of the text made of `parts`, or nullopt. With `shape`, only
// an object whose first member is "items" (an array), given once, and
// with `only_items` nothing else.
enum class Shape { Any, ItemsFirst, OnlyItems };

// The document of a text made of parts, read with the one reader's
// nesting limit; the copies of the text are overwritten when it goes.
class DomText {
public:
    explicit DomText(std::initializer_list<std::string_view> parts, std::span<char> room = {})
        : in_(parts, room), parser_(in_.size + 1), wipe_{parser_}
    {
        ok_ = parser_.allocate(in_.size, JSON_MAX_DEPTH) == simdjson::SUCCESS
            && parser_.parse(in_.data, in_.size, false).get(root_) == simdjson::SUCCESS;
        if (ok_)
            wipe_.used = strings_used(parser_.doc);
    }
    DomText(const DomText&) = delete;
    DomText& operator=(const DomText&) = delete;
    // Whether the text reads as JSON.
    bool ok() const { return ok_; }
    dom::element root() const { return root_; }

private:
    Padded in_;
    dom::parser parser_;
    WipeStrings wipe_;
    dom::element root_;
    bool ok_ = false;
};

std::optional<Json> parse_parts(std::initializer_list<std::string_view> parts, bool parallel,
                                Shape shape = Shape::Any, std::span<char> room = {})
{
    const DomText text(parts, room);
    if (!text.ok())
        return std::nullopt;
    const dom::element root = text.root();
    if (shape != Shape::Any) {
        dom::object top;
        if (root.get_object().get(top) != simdjson::SUCCESS)
            return std::nullopt;
        size_t members = 0, items = 0;
        bool first_is_list = false;
        for (dom::key_value_pair kv : top) {
            if (kv.key == "items") {
                ++items;
                first_is_list = first_is_list || (members == 0 && kv.value.type() == dom::element_type::ARRAY);
            }
            ++members;
        }
        if (!first_is_list || items != 1 || (shape == Shape::OnlyItems && members != 1))
            return std::nullopt;
    }
    try {
        return build_top(root, parallel);
    } catch (const NotTheSame&) {
        return std::nullopt;
    }
}

// Where the entries of a payload as this program writes it end: the "]"
// of the last "}],\"folders\":[" (the folders and the settings that follow
// hold few lists, the tombstones none, so the search from the end is
// short). npos when there is none.
size_t entries_end(std::string_view all, size_t from)
{
    static constexpr std::string_view TAIL = "}],\"folders\":[";
    for (size_t end = all.size(); end > from;) {
        const void* hit = memrchr(all.data() + from, ']', end - from);
        if (!hit)
            break;
        const size_t at = size_t(static_cast<const char*>(hit) - all.data());
        if (at > from && all.compare(at - 1, TAIL.size(), TAIL) == 0)
            return at;
        end = at;
    }
    return std::string_view::npos;
}

// The tombstones as this program writes them: the settings' "purged", an
// object of ids and times, after the folders. In a tail as long as a slice
// they are most of it, so the members before its last stretch are cut
// between members and read on several cores. A piece is read at the depth
// it has in the whole, and taken only when it reads as members of that one
// object and nothing else; the stretch read with the rest of the tail starts with
// a stand-in member whose key the tail does not spell (U+0001 U+0002 has
// this one spelling), and only when the stand-in comes out as the first
// member of the settings' "purged" do the pieces' members take its place.
// The tail may spell "purged":{ just once, where it was found.
constexpr std::string_view TOMBS_KEY = "\"purged\":{";
constexpr std::string_view STAND_IN = "\"\\u0001\\u0002\":0,";
constexpr std::string_view STAND_IN_SPELLING = "\\u0001\\u0002";
constexpr std::string_view STAND_IN_KEY = "\x01\x02";
constexpr size_t TOMBS_PIECE = 128 * 1024;

// The members of a piece of the tombstones, read as
// {"items":[],"settings":{"purged":{piece}}}; nullopt when it does not read
// as exactly that (a piece that closes the object and opens others holds
// more members than these) or holds a value the one reader would give
// differently.
std::optional<std::vector<Member>> tombs_piece(std::string_view piece)
{
    static constexpr std::string_view HEAD = "{\"items\":[],\"settings\":{\"purged\":{", END = "}}}";
    const DomText text({HEAD, piece, END});
    if (!text.ok())
        return std::nullopt;
    dom::object top, settings, tombs;
    if (text.root().get_object().get(top) != simdjson::SUCCESS || top.size() != 2
        || top["settings"].get_object().get(settings) != simdjson::SUCCESS || settings.size() != 1
        || settings["purged"].get_object().get(tombs) != simdjson::SUCCESS)
        return std::nullopt;
    std::vector<Member> out;
    out.reserve(tombs.size());
    try {
        for (dom::key_value_pair kv : tombs)
            out.push_back({std::string(kv.key), build(kv.value), MemberPlacer::hash(kv.key)});
    } catch (const NotTheSame&) {
        for (Member& m : out)
            wipe_json(m.value);
        return std::nullopt;
    }
    return out;
}

// Whether `needle` begins anywhere in [from, to) of `all`.
bool spelled_in(std::string_view all, std::string_view needle, size_t from, size_t to)
{
    to = std::min(to, all.size());
    if (from >= to)
        return false;
    return all.substr(from, to - from + needle.size() - 1).find(needle) != std::string_view::npos;
}

// How a payload as this program writes it begins, and what comes between
// two of its entries ("{"id": opens every entry).
constexpr std::string_view ITEMS_OPEN = "{\"items\":[";
constexpr std::string_view ENTRY_CUT = "},{\"id\":";

// The tail of a payload from `split` (the "]" after the entries), read as
// {"items":[],...} with its tombstones in pieces beside it when they are
// long enough and cut as they were taken to be; as one slice otherwise.
// This thread places each piece's members as soon as that piece is read,
// while the later ones are still being read.
std::optional<Json> parse_tail(std::string_view all, size_t split, size_t parts)
{
    const std::string_view tail = all.substr(split);
    auto whole_tail = [&] { return parse_parts({ITEMS_OPEN, tail}, false, Shape::ItemsFirst); };
    const size_t key = tail.find(TOMBS_KEY);
    if (key == std::string_view::npos)
        return whole_tail();
    const size_t first = split + key;
    const size_t open = first + TOMBS_KEY.size();
    // The commas between the pieces; the last starts the stretch read with
    // the rest of the tail.
    std::vector<size_t> cuts;
    const size_t count = std::min(parts, (all.size() - open) / TOMBS_PIECE);
    for (size_t k = 1; k < count; ++k) {
        const size_t at =
            all.find(",\"", std::max(cuts.empty() ? open : cuts.back() + 1, open + (all.size() - open) * k / count));
        if (at == std::string_view::npos)
            break;
        cuts.push_back(at);
    }
    if (cuts.empty())
        return whole_tail();
    const size_t n = cuts.size();
    // Task j < n reads piece j, [begin(j), cuts[j]); task n reads the rest.
    // Each first looks through its share of the tail for the spellings that
    // would make the cut unsafe, and leaves its part unread when it finds
    // one; the shares, each piece's comma included, cover the whole tail.
    auto begin = [&](size_t j) { return j ? cuts[j - 1] + 1 : open; };
    std::vector<std::optional<std::vector<Member>>> pieces(n);
    std::optional<Json> rest;
    std::unique_ptr<std::atomic<bool>[]> ready(new std::atomic<bool>[n]);
    for (size_t j = 0; j < n; ++j)
        ready[j] = false;
    auto mark_done = [&](size_t j) {
        ready[j].store(true, std::memory_order_release);
        ready[j].notify_one();
    };
    // A task that fails (out of memory) leaves its piece unread, so that the
    // tail is read as one slice, where the failure shows again.
    auto task = [&](size_t j) noexcept {
        try {
            if (j == n) {
                const bool unsafe = spelled_in(all, STAND_IN_SPELLING, split, open)
                    || spelled_in(all, TOMBS_KEY, first + 1, open)
                    || spelled_in(all, STAND_IN_SPELLING, cuts.back() + 1, all.size())
                    || spelled_in(all, TOMBS_KEY, cuts.back() + 1, all.size());
                if (!unsafe)
                    rest = parse_parts(
                        {ITEMS_OPEN, all.substr(split, open - split), STAND_IN, all.substr(cuts.back() + 1)}, false,
                        Shape::ItemsFirst);
                return;
            }
            const bool unsafe = spelled_in(all, STAND_IN_SPELLING, begin(j), cuts[j] + 1)
                || spelled_in(all, TOMBS_KEY, begin(j), cuts[j] + 1);
            if (!unsafe)
                pieces[j] = tombs_piece(all.substr(begin(j), cuts[j] - begin(j)));
        } catch (...) {
            if (j == n)
                rest.reset();
            else
                pieces[j].reset();
        }
        if (j < n)
            mark_done(j);
    };
    auto read_all = [&]() noexcept {
        try {
            parallel_ranges(n + 1, 1, [&](size_t from, size_t to) {
                for (size_t j = from; j < to; ++j)
                    task(j);
            });
        } catch (...) {
            // It failed before any task ran: none of them is read.
            for (size_t j = 0; j < n; ++j)
                mark_done(j);
        }
    };
    std::future<void> reading;
    try {
        reading = std::async(std::launch::async, read_all);
    } catch (const std::system_error&) {
        read_all(); // no thread to be had: read first, then placed
    }
    Json placed = Json::object();
    std::optional<MemberPlacer> place;
    auto forget = [&] {
        for (auto& piece : pieces)
            if (piece)
                for (Member& m : *piece)
                    wipe_json(m.value);
        if (rest)
            wipe_json(*rest);
        wipe_json(placed);
    };
    bool whole = true;
    try {
        for (size_t j = 0; j < n; ++j) {
            ready[j].wait(false, std::memory_order_acquire);
            whole = pieces[j].has_value();
            if (!whole)
                break;
            // Room for about as many members as the first piece has, for
            // each task; it grows when there are more.
            if (!place)
                place.emplace(members_of(placed), pieces[0]->size() * (n + 1));
            place_all(*place, *pieces[j]);
        }
    } catch (...) {
        if (reading.valid())
            reading.wait();
        forget();
        throw;
    }
    if (reading.valid())
        reading.wait();
    whole = whole && rest;
    Json* tombs = nullptr;
    if (whole) {
        const auto settings = rest->find("settings");
        if (settings != rest->end() && settings->is_object()) {
            const auto t = settings->find("purged");
            if (t != settings->end() && t->is_object() && !t->empty() && members_of(*t)[0].first == STAND_IN_KEY)
                tombs = &*t;
        }
    }
    if (!tombs) {
        // Not cut where it was taken to be: the tail is read as one slice.
        forget();
        return whole_tail();
    }
    // The stretch's members after its stand-in come after the pieces',
    // placed as the one reader places them.
    auto& stretch = members_of(*tombs);
    for (size_t i = 1; i < stretch.size(); ++i)
        place->put(std::string(stretch[i].first), std::move(stretch[i].second), MemberPlacer::hash(stretch[i].first));
    wipe_json(*tombs);
    *tombs = std::move(placed);
    return rest;
}

// From this length of a slice of entries on, the thread that reads it
// readies its heap first (widen_thread_heap()): its records take several
// times as much memory as their text, a hundred pages and more. A
// smaller slice's records need too few for it to be worth a new heap.
constexpr size_t WIDEN_SLICE = size_t(128) << 10;

// A slice of entries at least twice this long is read in runs of about
// this length, one after another, each as {"items":[its entries]}. The
// parser's buffers take several times the length of the text they are
// made for: a slice read in one go takes that much new memory (from
// slices of 4 MiB on, mappings of their own, new at each open), where a
// run's buffers come from the thread's heap and are taken again by the
// next run. At 100,000 entries this leaves a quarter of the page faults
// of building the records, and the open's peak is 55 MB lower.
constexpr size_t ENTRIES_RUN = size_t(512) << 10;

// The runs of the entries [from, to) of `all` (a stretch of the list from
// the start of an entry to the end of one; to the end of the payload when
// `last`, whose entries end at `end`, npos when not known), appended to
// `runs`: each run but a last one read as {"items":[...]}, a last one as
// {"items":[... with the rest of the payload. Cut as the slices are, so a
// wrong cut leaves a run that does not read. False when a run does not.
bool parse_runs(std::string_view all, size_t from, size_t to, bool last, size_t end, std::span<char> room,
                std::vector<Json>& runs)
{
    const size_t cut_below = last ? (end == std::string_view::npos ? from : end) : to;
    for (size_t at = from;;) {
        size_t stop = to;
        if (cut_below > at && cut_below - at >= 2 * ENTRIES_RUN) {
            const size_t c = all.find(ENTRY_CUT, at + ENTRIES_RUN);
            if (c < cut_below)
                stop = c + 1;
        }
        std::optional<Json> read = stop == to && last
            ? parse_parts({ITEMS_OPEN, all.substr(at)}, false, Shape::ItemsFirst)
            : parse_parts({ITEMS_OPEN, all.substr(at, stop - at), "]}"}, false, Shape::OnlyItems, room);
        if (!read)
            return false;
        runs.push_back(std::move(*read));
        if (stop == to)
            return true;
        at = stop + 1;
    }
}

// A payload as this program writes it, {"items":[{"id":...},...],...},
// cut between entries into slices that are read on several cores at once,
// each as {"items":[its entries]} (the last with the rest of the text), so
// at the same depth as in the whole. A cut is made only before an entry's
// "{"id":" after "},": in valid JSON these are never inside a string, and
// a cut anywhere but between two entries of the list leaves a slice that
// does not read as one list of entries, so the whole text is read instead.
// When what follows the entries (folders and settings with their
// tombstones) is as long as a slice, it is a slice of its own, read as
// {"items":[],...} beside the entries, and the cuts share out the entries
// alone; a wrong guess of where they end again only leaves slices that do
// not read. The slices of entries are copied for simdjson into `room`
// while it lasts.
std::optional<Json> parse_sliced(const QByteArray& text, std::span<char> room)
{
    const std::string_view all(text.constData(), size_t(text.size()));
    const size_t cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    size_t parts = std::min(cores, all.size() / (128 * 1024));
    if (parts < 2 || all.substr(0, ITEMS_OPEN.size()) != ITEMS_OPEN)
        return std::nullopt;
    // The entries' slices cover [ITEMS_OPEN, split); from split on is the rest.
    size_t split = all.size();
    const size_t end = entries_end(all, ITEMS_OPEN.size());
    if (end != std::string_view::npos && (all.size() - end) * parts >= all.size()) {
        split = end;
        --parts;
    }
    // Slice k is [cuts[k], cuts[k + 1]); each cut is the place after "},".
    std::vector<size_t> cuts{ITEMS_OPEN.size()};
    for (size_t k = 1; k < parts; ++k) {
        const size_t at =
            all.find(ENTRY_CUT, std::max(cuts.back(), ITEMS_OPEN.size() + (split - ITEMS_OPEN.size()) * k / parts));
        if (at == std::string_view::npos || at >= split)
            break;
        cuts.push_back(at + 2);
    }
    const bool own_tail = split < all.size();
    if (own_tail)
        cuts.push_back(split + 1);
    if (cuts.size() < 2)
        return std::nullopt;
    const size_t n = cuts.size();
    // Slice k of the entries is {"items":[...]}, copied at rooms[k].
    std::vector<std::span<char>> rooms(n);
    std::span<char> left = room;
    for (size_t k = 0; k + 1 < n; ++k) {
        const size_t need = padded_size(ITEMS_OPEN.size() + (cuts[k + 1] - 1 - cuts[k]) + 2);
        if (need > left.size())
            break;
        rooms[k] = left.first(need);
        left = left.subspan(need);
    }
    // What slice k reads, run by run; when any slice does not read, what
    // the others read is overwritten before it is freed.
    std::vector<std::vector<Json>> read(n);
    std::vector<char> failed(n, 0);
    // Each thread builds its share of the records in its own heap; a large
    // share needs the heap readied first.
    const bool widen = (split - ITEMS_OPEN.size()) / (n - (own_tail ? 1 : 0)) >= WIDEN_SLICE;
    // A tail of its own (tombstones, read in pieces on threads of its own)
    // takes longest: it goes to the thread that starts first, and the slice
    // that thread would have read to the last one.
    auto slice_at = [&](size_t i) { return own_tail && n > 2 && (i == 1 || i == n - 1) ? n - i : i; };
    parallel_ranges(n, 1, [&](size_t from, size_t to) {
        if (widen)
            widen_thread_heap();
        for (size_t i = from; i < to; ++i) {
            const size_t k = slice_at(i);
            if (k + 1 == n && own_tail) {
                std::optional<Json> rest = parse_tail(all, split, cores);
                if (rest)
                    read[k].push_back(std::move(*rest));
                failed[k] = !rest;
            } else {
                failed[k] = !parse_runs(all, cuts[k], k + 1 < n ? cuts[k + 1] - 1 : all.size(), k + 1 == n, end,
                                        rooms[k], read[k]);
            }
        }
    });
    if (std::find(failed.begin(), failed.end(), 1) != failed.end()) {
        for (auto& runs : read)
            for (Json& r : runs)
                wipe_json(r);
        return std::nullopt;
    }
    size_t total = 0;
    for (const auto& runs : read)
        for (const Json& r : runs)
            total += members_of(r)[0].second.size();
    // The last run holds the rest of the payload: the entries of all the
    // others go before its own.
    Json payload = std::move(read[n - 1].back());
    read[n - 1].pop_back();
    Json::array_t& last = members_of(payload)[0].second.get_ref<Json::array_t&>();
    Json::array_t list;
    list.reserve(total);
    for (auto& runs : read)
        for (Json& r : runs)
            for (Json& v : members_of(r)[0].second.get_ref<Json::array_t&>())
                list.push_back(std::move(v));
    for (Json& v : last)
        list.push_back(std::move(v));
    last = std::move(list);
    return payload;
}

} // namespace

size_t strings_left_unwiped(std::string_view text)
{
    constexpr unsigned char MARK = 0xA5;
    const Padded in({text});
    // The document is made here, before the reading, so that the reading
    // writes into the marked buffer (it would make it itself otherwise).
    const size_t capacity = std::max<size_t>(in.size, simdjson::dom::MINIMAL_DOCUMENT_CAPACITY);
    dom::parser parser(capacity);
    if (parser.allocate(capacity, JSON_MAX_DEPTH) != simdjson::SUCCESS || parser.doc.allocate(capacity) != simdjson::SUCCESS)
        return SIZE_MAX;
    unsigned char* const buf = parser.doc.string_buf.get();
    const size_t room = string_room(parser.doc);
    std::memset(buf, MARK, room);
    dom::element root;
    const bool ok = parser.parse(in.data, in.size, false).get(root) == simdjson::SUCCESS;
    wipe_strings(parser, ok ? strings_used(parser.doc) : SIZE_MAX);
    return size_t(std::count_if(buf, buf + room, [](unsigned char c) { return c != 0 && c != MARK; }));
}

std::optional<Json> parse_json_fast(const QByteArray& text, std::span<char> room)
{
    // Refusals (a byte-order mark, which simdjson would skip, included) and
    // their wording are the one reader's.
    if (text.size() < 3 || has_bom(text) || text.contains('\0'))
        return std::nullopt;
    if (std::optional<Json> sliced = parse_sliced(text, room))
        return sliced;
    return parse_parts({std::string_view(text.constData(), size_t(text.size()))}, true);
}

} // namespace vk::detail
