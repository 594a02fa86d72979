/*
 * Checks folders and files through open descriptors, so that a rename between two checks can't
 * redirect them. A HeldFile keeps one descriptor for its whole life: read() moves its position,
 * and still_at_path() compares it with what the path names now. The launcher is shared between
 * threads under a mutex.
 */
#include "vellkeep/platform/installer.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vellkeep/platform/fileops.h"

namespace vk {

namespace {

std::string native(const QString& path)
{
    const QByteArray b = QFile::encodeName(path);
    return std::string(b.constData(), size_t(b.size()));
}

[[noreturn]] void fail(int code, const QString& path)
{
    throw FileError(code, std::string(std::strerror(code)) + ": " + path.toStdString());
}

std::mutex launcher_mutex;
InstallerLauncher launcher;

} // namespace

void make_private_dir(const QString& path)
{
    const std::string p = native(path);
    fileops::make_dirs(path);
    // Whoever made it, it must be ours and a real folder: a link or another
    // user's folder under a shared temporary folder could let that user
    // swap the installer.
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        fail(errno == ELOOP ? EPERM : errno, path);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // Saved first, since close() may change errno.
        const int e = errno;
        ::close(fd);
        fail(e, path);
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        fail(EPERM, path);
    }
    // A folder at 0755 has 055 left after the mask and is set to 0700; one at 0500 keeps its mode.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        const int e = errno;
        ::close(fd);
        fail(e, path);
    }
    ::close(fd);
}

HeldFile::HeldFile(const QString& path) : path_(path)
{
    // O_NOFOLLOW makes a link at the path fail with ELOOP, which is reported as EPERM.
    fd_ = ::open(native(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0)
        fail(errno == ELOOP ? EPERM : errno, path);
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd_);
        fd_ = -1;
        fail(e, path);
    }
}

HeldFile::~HeldFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::int64_t HeldFile::read(char* buf, std::int64_t n)
{
    // A read interrupted by a signal is tried again; a short count is returned as it is.
    for (;;) {
        const ssize_t got = ::read(fd_, buf, size_t(n));
        if (got >= 0)
            return got;
        if (errno != EINTR)
            fail(errno, path_);
    }
}

bool HeldFile::still_at_path() const
{
    // Device and inode together identify a file. lstat() doesn't follow links, so even a link to
    // the held file counts as a different one.
    struct stat held, named;
    if (::fstat(fd_, &held) != 0 || ::lstat(native(path_).c_str(), &named) != 0)
        return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

QString own_executable()
{
    const QString p = QCoreApplication::applicationFilePath();
    // Empty when the file doesn't exist; the unresolved path is returned then.
    const QString real = QFileInfo(p).canonicalFilePath();
    return real.isEmpty() ? p : real;
}

void start_installer(const QString& path, const QString& args)
{
    // Copied under the lock and called outside it, so a launcher may itself call
    // set_installer_launcher().
    InstallerLauncher fn;
    {
        std::lock_guard<std::mutex> l(launcher_mutex);
        fn = launcher;
    }
    if (fn) {
        fn(path, args);
        return;
    }
    // Only the Windows app is updated by its installer; there is none to
    // start here.
    throw std::runtime_error("installing an update needs the Windows installer, which this build can't start");
}

void set_installer_launcher(InstallerLauncher fn)
{
    std::lock_guard<std::mutex> l(launcher_mutex);
    launcher = std::move(fn);
}

} // namespace vk
