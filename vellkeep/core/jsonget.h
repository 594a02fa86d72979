#pragma once
// Reading a member of a stored JSON record in the vault core's sources, and
// setting many members of one large object in linear time.

#include <string>
#include <unordered_map>

#include "vellkeep/core/json.h"

namespace vk {

// obj[key] when obj is an object holding key, else a null value (never
// inserts, never throws).
inline const Json& member(const Json& obj, const char* key)
{
    static const Json none;
    if (!obj.is_object())
        return none;
    const auto it = obj.find(key);
    return it == obj.end() ? none : *it;
}

// The members of an ordered object in their order (the ordered map is a
// vector of members underneath). `obj` must be an object.
inline Json::object_t::Container& members_of(Json& obj)
{
    return static_cast<Json::object_t::Container&>(obj.get_ref<Json::object_t&>());
}
inline const Json::object_t::Container& members_of(const Json& obj)
{
    return static_cast<const Json::object_t::Container&>(obj.get_ref<const Json::object_t&>());
}

// A hash index over the members of one ordered object. An ordered object
// finds a key by scanning its members, so setting n keys one by one costs
// n * n; through the index it costs n. The object must not be changed
// other than through the index while the index is in use.
class MemberIndex {
public:
    // `obj` becomes an empty object when it is not an object.
    explicit MemberIndex(Json& obj) : members_(members(obj))
    {
        at_.reserve(members_.size() * 2 + 16);
        for (size_t i = 0; i < members_.size(); ++i)
            at_.emplace(members_[i].first, i);
    }

    Json* find(const std::string& key)
    {
        const auto it = at_.find(key);
        return it == at_.end() ? nullptr : &members_[it->second].second;
    }
    // Replaces the value of `key` in its place, or appends the member.
    Json& set(const std::string& key, Json value)
    {
        const auto [it, added] = at_.emplace(key, members_.size());
        if (!added)
            return members_[it->second].second = std::move(value);
        members_.emplace_back(key, std::move(value));
        return members_.back().second;
    }

private:
    static Json::object_t::Container& members(Json& obj)
    {
        if (!obj.is_object())
            obj = Json::object();
        return members_of(obj);
    }
    Json::object_t::Container& members_;
    std::unordered_map<std::string, size_t> at_;
};

} // namespace vk
