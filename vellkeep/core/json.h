#pragma once
// Stored records are ordered JSON: member order is part of every format.

#include <nlohmann/json.hpp>

namespace vk {
using Json = nlohmann::ordered_json;
} // namespace vk
