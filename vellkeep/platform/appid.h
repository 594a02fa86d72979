#pragma once
// The process's explicit application identity, which the Windows shell uses
// to group the program's windows and pin it to the task bar.

#include <QString>

namespace vk {

inline constexpr const char* APP_USER_MODEL_ID = "Vellicorde LLC.Vellicorde Keystead";

// Sets the identity for the whole process, before any window exists. Where
// the system has no such setting the step is skipped and false returned.
bool set_app_identity(const QString& id);

// The name of the system the program was built for, as its users know it.
inline QString platform_name()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#else
    return QStringLiteral("this system");
#endif
}

} // namespace vk
