#pragma once
// What the updater needs of the operating system: a private folder for
// downloads, a file held open from its check to its use, the program's own
// executable and the start of a downloaded installer.
//
// On Windows the installer is started by the shell ("open" verb with an
// argument text). This build has no Windows installer to run: its launcher
// reports that, and tests put in a launcher of their own.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

namespace vk {

// Creates `path` (and missing parents) with access for this user only, or
// checks an existing one: it must be a real folder (not a link), owned by
// this user; access for others is taken away. FileError otherwise.
void make_private_dir(const QString& path);

// A file opened for reading and kept open until the object goes, so that
// what was checked through it is what gets used.
class HeldFile {
public:
    // Opens an existing regular file (a link is refused). FileError.
    explicit HeldFile(const QString& path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    const QString& path() const { return path_; }
    // Reads up to n bytes from the current position; 0 at the end. FileError.
    std::int64_t read(char* buf, std::int64_t n);
    // Whether `path` still names the very file that is held open.
    bool still_at_path() const;

private:
    QString path_;
    int fd_ = -1;
};

// The absolute path of the running program's executable, links resolved.
QString own_executable();

// Starts the installer at `path` with the argument text `args` (switches
// separated by one blank) and returns once it has started, without waiting
// for the installation. Throws std::runtime_error when it can't be started.
void start_installer(const QString& path, const QString& args);

// Test seam: the launcher that start_installer calls (empty restores the
// platform's own).
using InstallerLauncher = std::function<void(const QString& path, const QString& args)>;
void set_installer_launcher(InstallerLauncher fn);

} // namespace vk
