/*
 * Reads environment variables and standard folders through Qt, with the home folder as the
 * fallback where a Windows variable is unset or empty.
 */
#include "vellkeep/platform/env.h"

#include <QDir>

namespace vk {

QString env_value(const char* name)
{
    return qEnvironmentVariable(name);
}

bool env_set(const char* name)
{
    return !qEnvironmentVariable(name).isEmpty();
}

QString home_folder()
{
    return QDir::homePath();
}

QString temp_folder()
{
    return QDir::tempPath();
}

QString app_data_base()
{
    const QString v = env_value("APPDATA");
    if (!v.isEmpty())
        return v;
    // With APPDATA unset and a home folder of /home/u, this gives /home/u/.config.
    return QDir(home_folder()).filePath(QStringLiteral(".config"));
}

QString profile_folder()
{
    const QString v = env_value("USERPROFILE");
    if (!v.isEmpty())
        return v;
    return home_folder();
}

const char* text_line_end()
{
#ifdef Q_OS_WIN
    return "\r\n";
#else
    return "\n";
#endif
}

} // namespace vk
