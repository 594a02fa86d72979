#pragma once
// The process's explicit application identity, which the Windows shell uses
// to group the program's windows and pin it to the task bar.

#include <QString>

namespace vk {

inline constexpr const char* APP_USER_MODEL_ID = "Vellicorde LLC.Vellicorde Keystead";

// Sets the identity for the whole process, before any window exists. Where
// the system has no such setting the step is skipped and false returned.
bool set_app_identity(const QString& id);

} // namespace vk
