/*
 * Redirects the environment variables that tell a program where its home and settings are, and
 * puts them back on destruction. Each change goes through set(), which first notes the old state
 * in saved_, so the destructor can undo it from that list.
 */
#include "tests/support/temphome.h"

#include <QDir>

namespace vk::test {

TempHome::TempHome(bool windows_vars)
{
    const QString r = dir_.path();
    set("HOME", r);
    if (windows_vars) {
        set("USERPROFILE", r);
        QDir().mkpath(r + QStringLiteral("/AppData/Roaming"));
        set("APPDATA", r + QStringLiteral("/AppData/Roaming"));
    } else {
        set("USERPROFILE", std::nullopt);
        set("APPDATA", std::nullopt);
    }
}

TempHome::~TempHome()
{
    // Undone newest first, so a name set twice ends on the value it had before the first change.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            qputenv(it->first.constData(), *it->second);
        else
            qunsetenv(it->first.constData());
    }
}

void TempHome::set(const char* name, const std::optional<QString>& value)
{
    std::optional<QByteArray> old;
    if (qEnvironmentVariableIsSet(name))
        old = qgetenv(name);
    // nullopt records that the variable was unset, which is not the same as set but empty.
    saved_.emplace_back(QByteArray(name), old);
    if (value)
        qputenv(name, value->toUtf8());
    else
        qunsetenv(name);
}

QString TempHome::root() const { return dir_.path(); }

QString TempHome::path(const QString& rel) const { return QDir(dir_.path()).filePath(rel); }

QString TempHome::appdata() const { return qEnvironmentVariable("APPDATA"); }

QString TempHome::settings_file() const
{
    const QString base = appdata().isEmpty() ? path(QStringLiteral(".config")) : appdata();
    return QDir(base).filePath(QStringLiteral("Vellicorde/Tessary/settings.json"));
}

} // namespace vk::test
