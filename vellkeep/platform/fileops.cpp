#include "vellkeep/platform/fileops.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vk::fileops {

namespace {

std::mutex g_mutex;
FaultHook g_hook;

void hook(Op op, const QString& path)
{
    FaultHook h;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        h = g_hook;
    }
    if (h)
        h(op, path);
}

std::string native(const QString& path)
{
    const QByteArray b = QFile::encodeName(path);
    return std::string(b.constData(), size_t(b.size()));
}

[[noreturn]] void fail(int code, const QString& path)
{
    throw FileError(code, std::string(std::strerror(code)) + ": " + path.toStdString());
}

// Fails with the current errno after closing fd.
[[noreturn]] void fail_closing(int fd, const QString& path)
{
    const int e = errno;
    ::close(fd);
    fail(e, path);
}

// Runs the hook for op while fd is open; a throwing hook closes fd first.
void hook_open(int fd, Op op, const QString& path)
{
    try {
        hook(op, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
}

// Creates path anew for writing with exactly `perms` (the umask does not
// narrow them). Whatever was at the name before, a file left over or a
// symbolic link someone planted there, is removed first, the link itself
// and never what it points to; the create is exclusive and follows no
// link, so a name planted again in between fails with EEXIST instead of
// being written through.
int open_fresh(const QString& path, unsigned perms)
{
    const std::string p = native(path);
    if (::unlink(p.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM)
        fail(errno, path);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(perms & 07777));
    if (fd < 0)
        fail(errno, path);
    if (::fchmod(fd, mode_t(perms & 07777)) != 0)
        fail_closing(fd, path);
    return fd;
}

// Opens an existing file for reading without waiting: a FIFO, a device or
// a folder at path is refused (NOT_REGULAR) rather than read or waited on.
int open_regular(const QString& path)
{
    const int fd = ::open(native(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        fail(errno, path);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        fail_closing(fd, path);
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileError(NOT_REGULAR, NOT_A_FILE);
    }
    // Reads of a regular file never wait; the flag is cleared anyway so the
    // descriptor behaves as a plain one.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Makes one folder for this user only, whatever the umask; false when
// something is at path already.
bool make_folder(const QString& path)
{
    const std::string p = native(path);
    if (::mkdir(p.c_str(), 0700) != 0) {
        if (errno == EEXIST)
            return false;
        fail(errno, path);
    }
    // A umask can only narrow the mode; a mask that took the owner's own
    // rights away is undone here, on the folder just made (never a link
    // put in its place).
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        ::fchmod(fd, 0700);
        ::close(fd);
    }
    return true;
}

// Writes all of each piece in turn to fd and closes it; with sync, forces
// the data to the storage device before closing.
void write_and_close(int fd, const std::vector<QByteArrayView>& pieces, const QString& path, bool sync)
{
    for (const QByteArrayView piece : pieces) {
        const char* p = piece.data();
        size_t left = size_t(piece.size());
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                fail_closing(fd, path);
            }
            p += n;
            left -= size_t(n);
        }
    }
    if (sync) {
        hook_open(fd, Op::Sync, path);
        if (::fsync(fd) != 0)
            fail_closing(fd, path);
    }
    if (::close(fd) != 0)
        fail(errno, path);
}

void write_and_close(int fd, const QByteArray& data, const QString& path, bool sync)
{
    write_and_close(fd, std::vector<QByteArrayView>{QByteArrayView(data)}, path, sync);
}

} // namespace

void set_fault_hook(FaultHook h)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_hook = std::move(h);
}

QByteArray read_file(const QString& path) { return read_file(path, -1); }

QByteArray read_file(const QString& path, std::int64_t max_bytes)
{
    hook(Op::Read, path);
    const int fd = open_regular(path);
    QByteArray out;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        fail_closing(fd, path);
    if (max_bytes >= 0 && std::int64_t(st.st_size) > max_bytes) {
        ::close(fd);
        fail(EFBIG, path);
    }
    // Room for the whole file at once (up to a size that any file the
    // program reads stays under): a large file is not copied again each
    // time the buffer would have grown.
    if (st.st_size > 0 && st.st_size <= (std::int64_t(1) << 30) && (max_bytes < 0 || st.st_size <= max_bytes))
        out.reserve(qsizetype(st.st_size));
    try {
        read_rest(fd, path, out, max_bytes);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return out;
}

void read_rest(int fd, const QString& path, QByteArray& out, std::int64_t max_bytes)
{
    // Read in pieces, so that a file that grows while it is read is cut off
    // at the limit too.
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno, path);
        }
        if (n == 0)
            return;
        if (max_bytes >= 0 && std::int64_t(out.size()) + n > max_bytes)
            fail(EFBIG, path);
        out.append(buf, qsizetype(n));
    }
}

int open_for_reading(const QString& path)
{
    hook(Op::Read, path);
    return open_regular(path);
}

bool exists(const QString& path)
{
    hook(Op::Stat, path);
    struct stat st;
    return ::stat(native(path).c_str(), &st) == 0;
}

double mtime(const QString& path)
{
    hook(Op::Stat, path);
    struct stat st;
    if (::stat(native(path).c_str(), &st) != 0)
        fail(errno, path);
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

std::uint64_t identity(const QString& path)
{
    hook(Op::Stat, path);
    struct stat st;
    if (::stat(native(path).c_str(), &st) != 0)
        return 0;
    return (std::uint64_t(st.st_dev) << 40) ^ std::uint64_t(st.st_ino);
}

unsigned permissions(const QString& path, unsigned absent)
{
    hook(Op::Stat, path);
    struct stat st;
    if (::stat(native(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return absent;
    return unsigned(st.st_mode) & 07777u;
}

std::int64_t file_size(const QString& path)
{
    hook(Op::Stat, path);
    struct stat st;
    if (::stat(native(path).c_str(), &st) != 0)
        fail(errno, path);
    return std::int64_t(st.st_size);
}

QByteArray read_part(const QString& path, std::int64_t offset, std::int64_t count)
{
    hook(Op::Read, path);
    const int fd = open_regular(path);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        fail_closing(fd, path);
    const std::int64_t size = std::int64_t(st.st_size);
    std::int64_t from = offset < 0 ? size + offset : offset;
    from = std::clamp<std::int64_t>(from, 0, size);
    const std::int64_t n = std::clamp<std::int64_t>(count, 0, size - from);
    QByteArray out(qsizetype(n), Qt::Uninitialized);
    std::int64_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out.data() + got, size_t(n - got), off_t(from + got));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            fail_closing(fd, path);
        }
        if (r == 0)
            break;
        got += r;
    }
    ::close(fd);
    out.truncate(qsizetype(got));
    return out;
}

QString resolve_links(const QString& path)
{
    QString p = path;
    for (int hops = 0; hops < 40; ++hops) {
        hook(Op::Stat, p);
        struct stat st;
        if (::lstat(native(p).c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return p;
        std::string buf(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n;
        for (;;) {
            n = ::readlink(native(p).c_str(), buf.data(), buf.size());
            if (n < 0)
                fail(errno, p);
            if (size_t(n) < buf.size())
                break;
            buf.resize(buf.size() * 2);
        }
        const QString target = QFile::decodeName(QByteArray(buf.data(), qsizetype(n)));
        // Joined as text: ".." in a link means the folder above the link's
        // folder as the system walks it, which a lexical clean-up could miss.
        p = target.startsWith(QLatin1Char('/')) ? target : folder_of(p) + QLatin1Char('/') + target;
    }
    fail(ELOOP, path);
}

void make_dirs(const QString& path)
{
    hook(Op::MakeDirs, path);
    const QString clean = QDir::cleanPath(path);
    if (clean.isEmpty() || clean == QStringLiteral("."))
        return;
    struct stat st;
    if (::stat(native(clean).c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return;
        fail(EEXIST, clean);
    }
    const int slash = int(clean.lastIndexOf(QLatin1Char('/')));
    if (slash > 0)
        make_dirs(clean.left(slash));
    make_folder(clean);
}

void make_dir(const QString& path)
{
    hook(Op::MakeDirs, path);
    if (make_folder(path))
        return;
    // A link at the name that another user made was planted by someone
    // who can write to this folder: it is taken away, never followed, and
    // the folder is made in its place. A link of this user's own is theirs
    // to keep.
    struct stat lst;
    if (::lstat(native(path).c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) && lst.st_uid != ::geteuid()) {
        if (::unlink(native(path).c_str()) != 0 && errno != ENOENT)
            fail(errno, path);
        if (make_folder(path))
            return;
    }
    struct stat st;
    if (::stat(native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return;
    fail(EEXIST, path);
}

Entry entry(const QString& path)
{
    hook(Op::Stat, path);
    struct stat st;
    if (::lstat(native(path).c_str(), &st) != 0)
        return {};
    return Entry{true, S_ISREG(st.st_mode), double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9};
}

namespace {

void create_new(const QString& path, const QByteArray& data, unsigned perms, bool sync)
{
    hook(Op::CreateExclusive, path);
    const int fd = ::open(native(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(perms & 07777));
    if (fd < 0)
        fail(errno, path);
    // Created by this call: a failure from here on takes it away again, so
    // no half-written file is left for others to wait on.
    try {
        if (::fchmod(fd, mode_t(perms & 07777)) != 0)
            fail_closing(fd, path);
        hook_open(fd, Op::Write, path);
        write_and_close(fd, data, path, sync);
    } catch (...) {
        ::unlink(native(path).c_str());
        throw;
    }
}

} // namespace

void create_exclusive(const QString& path, const QByteArray& data, unsigned perms)
{
    create_new(path, data, perms, false);
}

void create_private_synced(const QString& path, const QByteArray& data) { create_new(path, data, OWNER_ONLY, true); }

void write_file(const QString& path, const QByteArray& data, unsigned perms)
{
    hook(Op::Write, path);
    write_and_close(open_fresh(path, perms), data, path, false);
}

void write_file_synced(const QString& path, const QByteArray& data, unsigned perms)
{
    hook(Op::Write, path);
    write_and_close(open_fresh(path, perms), data, path, true);
}

void write_file_synced(const QString& path, const std::vector<QByteArrayView>& pieces, unsigned perms)
{
    hook(Op::Write, path);
    write_and_close(open_fresh(path, perms), pieces, path, true);
}

bool link_as_copy(const QString& from, const QString& to)
{
    hook(Op::Write, to);
    struct stat st;
    if (::lstat(native(from).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return false;
    const std::string target = native(to);
    if (::unlink(target.c_str()) != 0 && errno != ENOENT)
        return false;
    if (::link(native(from).c_str(), target.c_str()) == 0)
        return true;
    const int e = errno;
    // No hard links on this file system (or not between these folders).
    if (e == EXDEV || e == EPERM || e == EMLINK || e == ENOTSUP || e == EOPNOTSUPP || e == ENOSYS)
        return false;
    fail(e, to);
}

void let_go_of_cache(const QString& path) noexcept
{
    try {
        const int fd = ::open(native(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    } catch (...) {
    }
}

void replace(const QString& from, const QString& to)
{
    hook(Op::Rename, to);
    if (::rename(native(from).c_str(), native(to).c_str()) != 0)
        fail(errno, to);
    // Make the rename itself durable: sync the folder that holds it.
    const int slash = int(to.lastIndexOf(QLatin1Char('/')));
    const QString dir = slash > 0 ? to.left(slash) : (slash == 0 ? QStringLiteral("/") : QStringLiteral("."));
    const int dfd = ::open(native(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

bool remove_file(const QString& path)
{
    hook(Op::Remove, path);
    if (::unlink(native(path).c_str()) != 0) {
        if (errno == ENOENT)
            return false;
        fail(errno, path);
    }
    return true;
}

QStringList list_dir(const QString& path)
{
    hook(Op::List, path);
    DIR* d = ::opendir(native(path).c_str());
    if (!d)
        fail(errno, path);
    QStringList out;
    while (dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0)
            continue;
        out << QFile::decodeName(n);
    }
    ::closedir(d);
    return out;
}

QByteArray text_mode(const QByteArray& text)
{
#ifdef _WIN32
    QByteArray out = text;
    out.replace("\n", "\r\n");
    return out;
#else
    return text;
#endif
}

QString folder_of(const QString& p)
{
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    if (slash == 0)
        return QStringLiteral("/");
    return p.left(slash);
}

} // namespace vk::fileops
