#include "vellkeep/core/fastjson.h"

#include <openssl/crypto.h>
#include <simdjson.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/parallel.h"

namespace vk::detail {

namespace {

namespace dom = simdjson::dom;

// The document holds a value the one reader would give differently.
struct NotTheSame {};

Json build(dom::element e);

// Members as the one reader keeps them: a repeated key keeps its first
// place and takes the last value.
Json build_object(dom::object obj)
{
    Json out = Json::object();
    auto& m = members_of(out);
    m.reserve(obj.size());
    std::unique_ptr<std::unordered_map<std::string_view, size_t>> index;
    for (dom::key_value_pair kv : obj) {
        const std::string_view key = kv.key;
        Json value = build(kv.value);
        size_t at = m.size();
        if (m.size() < 16 && !index) {
            for (size_t i = 0; i < m.size(); ++i)
                if (m[i].first == key) {
                    at = i;
                    break;
                }
        } else {
            if (!index) {
                index = std::make_unique<std::unordered_map<std::string_view, size_t>>();
                for (size_t i = 0; i < m.size(); ++i)
                    index->emplace(m[i].first, i);
            }
            // Keys point into the document's string buffer, which outlives
            // the index.
            const auto it = index->find(key);
            if (it != index->end())
                at = it->second;
            else
                index->emplace(key, m.size());
        }
        if (at < m.size())
            m[at].second = std::move(value);
        else
            m.emplace_back(std::string(key), std::move(value));
    }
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

// A large array, built in parallel element by element. With `facts`, the
// facts of each entry are learnt right after it is built, while it is still
// in the cache of its thread.
Json build_array(dom::element e, EntryFacts* facts)
{
    dom::array arr;
    if (e.get_array().get(arr) != simdjson::SUCCESS)
        throw NotTheSame{};
    std::vector<dom::element> elements;
    elements.reserve(arr.size());
    for (dom::element x : arr)
        elements.push_back(x);
    std::vector<Json> built(elements.size());
    if (facts)
        facts->resize(elements.size());
    parallel_ranges(elements.size(), 512, [&](size_t from, size_t to) {
        std::optional<EntryFactsWorker> learn;
        if (facts)
            learn.emplace(*facts);
        for (size_t i = from; i < to; ++i) {
            built[i] = build(elements[i]);
            if (learn && built[i].is_object())
                (*learn)(i, built[i]);
        }
    });
    Json out = Json::array();
    auto& a = out.get_ref<Json::array_t&>();
    a.reserve(built.size());
    for (Json& v : built)
        a.push_back(std::move(v));
    return out;
}

// With `items_facts`, an object's "items" array is built with the facts of
// its entries.
Json build_top(dom::element e, EntryFacts* items_facts = nullptr)
{
    if (e.type() == dom::element_type::ARRAY)
        return build_array(e, nullptr);
    if (e.type() != dom::element_type::OBJECT)
        return build(e);
    // An object's large arrays (a payload's entries) are built in parallel.
    Json out = Json::object();
    auto& m = members_of(out);
    dom::object top;
    if (e.get_object().get(top) != simdjson::SUCCESS)
        throw NotTheSame{};
    m.reserve(top.size());
    for (dom::key_value_pair kv : top) {
        const std::string_view key = kv.key;
        Json value;
        if (items_facts && key == "items") {
            // A repeated "items" starts the facts again, as its value
            // replaces the first.
            *items_facts = EntryFacts();
            value = kv.value.type() == dom::element_type::ARRAY ? build_array(kv.value, items_facts) : build_top(kv.value);
        } else {
            value = build_top(kv.value);
        }
        size_t at = m.size();
        for (size_t i = 0; i < m.size(); ++i)
            if (m[i].first == key) {
                at = i;
                break;
            }
        if (at < m.size())
            m[at].second = std::move(value);
        else
            m.emplace_back(std::string(key), std::move(value));
    }
    return out;
}

// The padded copy of the text that simdjson reads, overwritten when done.
struct Padded {
    explicit Padded(const QByteArray& text)
        : size(size_t(text.size())), data(new char[size + simdjson::SIMDJSON_PADDING])
    {
        std::memcpy(data.get(), text.constData(), size);
        std::memset(data.get() + size, 0, simdjson::SIMDJSON_PADDING);
    }
    ~Padded() { OPENSSL_cleanse(data.get(), size + simdjson::SIMDJSON_PADDING); }
    size_t size;
    std::unique_ptr<char[]> data;
};

// The parser's copy of every text of the document, overwritten when done.
struct WipeStrings {
    dom::parser& p;
    ~WipeStrings()
    {
        if (p.doc.string_buf) {
            const size_t cap = p.doc.capacity();
            OPENSSL_cleanse(p.doc.string_buf.get(), SIMDJSON_ROUNDUP_N(5 * cap / 3 + simdjson::SIMDJSON_PADDING, 64));
        }
    }
};

} // namespace

std::optional<Json> parse_json_fast(const QByteArray& text, EntryFacts* facts)
{
    if (facts)
        *facts = EntryFacts();
    // Refusals (a byte-order mark, which simdjson would skip, included) and
    // their wording are the one reader's.
    if (text.size() < 3 || has_bom(text) || text.contains('\0'))
        return std::nullopt;
    Padded in(text);
    dom::parser parser(size_t(text.size()) + 1);
    // The same nesting limit as the one reader.
    if (parser.allocate(in.size, JSON_MAX_DEPTH) != simdjson::SUCCESS)
        return std::nullopt;
    WipeStrings wipe{parser};
    dom::element root;
    if (parser.parse(in.data.get(), in.size, false).get(root) != simdjson::SUCCESS)
        return std::nullopt;
    try {
        return build_top(root, facts);
    } catch (const NotTheSame&) {
        if (facts)
            *facts = EntryFacts();
        return std::nullopt;
    }
}

} // namespace vk::detail
