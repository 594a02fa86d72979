#pragma once
// A temporary home for tests: HOME, USERPROFILE and APPDATA point into a
// fresh folder for the fixture's lifetime, and are restored afterwards.
//
//     vk::test::TempHome home;                 // APPDATA = <root>/AppData/Roaming
//     vk::test::TempHome linux_home(false);    // APPDATA and USERPROFILE unset

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <optional>
#include <utility>
#include <vector>

namespace vk::test {

class TempHome {
public:
    // windows_vars: set APPDATA and USERPROFILE (true) or unset them (false).
    explicit TempHome(bool windows_vars = true);
    ~TempHome();

    // The fresh folder (HOME and USERPROFILE).
    QString root() const;
    // Path below the root.
    QString path(const QString& rel) const;
    // APPDATA, or empty when unset.
    QString appdata() const;
    // Where Prefs keeps "settings.json".
    QString settings_file() const;

    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

private:
    QTemporaryDir dir_;
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved_;
    void set(const char* name, const std::optional<QString>& value);
};

} // namespace vk::test
