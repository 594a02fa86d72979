/*
 * Holds the program's display name and version as compile-time strings.
 */
#pragma once

namespace vk {

inline constexpr const char* APP_NAME = "Vellicorde Keystead";
inline constexpr const char* VERSION = "1.4.11";

} // namespace vk
