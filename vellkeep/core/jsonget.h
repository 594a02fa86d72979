#pragma once
// Reading a member of a stored JSON record in the vault core's sources.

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

} // namespace vk
