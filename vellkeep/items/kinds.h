#pragma once
// Display name of an entry kind ("login" -> "Login"); empty for a kind
// the program does not know.

#include <QString>

namespace vk {

QString kind_name(const QString& kind);

} // namespace vk
