#pragma once
// File operations of the operating system, as the vault core needs them:
// whole-file reads, exclusive creation, modification times, writes forced to
// the storage device and a rename that atomically replaces its target.
//
// Every failure throws FileError with the system's own text and error code.
// Tests install a fault hook that runs before each operation and may throw
// (or stop the process) to show how callers behave when the disk fails.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vk {

// A failure of the file system. what() is the system's text followed by
// ": " and the path; code() the errno value (ENOENT, EEXIST, EACCES, ...).
class FileError : public std::runtime_error {
public:
    FileError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

namespace fileops {

enum class Op {
    Read,            // read_file
    Stat,            // exists, mtime, identity
    MakeDirs,        // make_dirs, make_dir
    CreateExclusive, // create_exclusive
    Write,           // write_file, write_file_synced
    Sync,            // the fsync of write_file_synced
    Rename,          // replace
    Remove,          // remove_file
    List,            // list_dir
};

// Runs before each operation with the operation and its (first) path; may
// throw FileError to make that operation fail, or do anything else.
using FaultHook = std::function<void(Op op, const QString& path)>;
void set_fault_hook(FaultHook hook);

// The code and text of the FileError for a path that names something other
// than a regular file (a folder, a FIFO, a device): such a thing is never
// read, nor waited on.
inline constexpr int NOT_REGULAR = -1;
inline constexpr const char* NOT_A_FILE = "That isn't a file that can be read.";

// The whole file. FileError (ENOENT when it does not exist, NOT_REGULAR
// when it is no regular file).
QByteArray read_file(const QString& path);
// The same, refusing a file of more than max_bytes with FileError EFBIG
// (a negative max_bytes has no limit).
QByteArray read_file(const QString& path, std::int64_t max_bytes);
// A descriptor open for reading on the regular file at path, for readers
// that stream it; the caller closes it. FileError as for read_file.
int open_for_reading(const QString& path);
// Appends the rest of the file from where fd stands to `out`, in pieces, to
// its end; FileError as for read_file (EFBIG once `out` would pass
// max_bytes, when that is not negative). fd stays open.
void read_rest(int fd, const QString& path, QByteArray& out, std::int64_t max_bytes = -1);
// Whether something exists at path.
bool exists(const QString& path);
// Last-modification time, seconds since the epoch with fraction.
double mtime(const QString& path);
// A value that tells one file from another at the same path (device and
// inode); 0 when the file does not exist.
std::uint64_t identity(const QString& path);
// Creates the folder and any missing folders above it; existing is fine.
// Every folder made here is for this user only (0700), whatever the umask;
// folders that exist are left as they are.
void make_dirs(const QString& path);
// Creates this one folder (0700 as make_dirs); existing is fine. A link at
// its name that another user made is removed and the folder made instead.
void make_dir(const QString& path);

// What is at a path itself, a symbolic link not followed.
struct Entry {
    bool exists = false;
    bool regular = false; // a regular file (not a link, folder, FIFO...)
    double mtime = 0;     // its last modification, as mtime()
};
Entry entry(const QString& path);
// Permission bits of files the program creates: read and write for the
// owner only, whatever the umask.
inline constexpr unsigned OWNER_ONLY = 0600;

// The permission bits of the file at path (symbolic links followed), or
// `absent` when there is no such file.
unsigned permissions(const QString& path, unsigned absent = OWNER_ONLY);
// Size in bytes of the file at path. FileError when it cannot be read.
std::int64_t file_size(const QString& path);
// Up to `count` bytes of the file from `offset`; a negative offset counts
// from the end. FileError when the file cannot be read.
QByteArray read_part(const QString& path, std::int64_t offset, std::int64_t count);
// The file a path stands for: symbolic links of its last component
// followed (relative ones against the link's folder) until a path that is
// no link, which need not exist. FileError ELOOP after 40 links.
QString resolve_links(const QString& path);

// Creates the file exclusively (EEXIST when anything, a symbolic link too,
// is at path) with `perms`, writes data, closes. When writing or closing fails, the file this call created
// is removed again before the error passes on.
void create_exclusive(const QString& path, const QByteArray& data, unsigned perms = OWNER_ONLY);
// As create_exclusive for the owner only, and the data forced to the
// storage device before closing (a file that holds secrets in clear).
void create_private_synced(const QString& path, const QByteArray& data);
// Writes data to a new file at path with `perms`. What was at path before,
// a left-over file or a symbolic link planted there, is removed first (the
// link itself, never its target) and the file is created exclusively
// without following links: the path's folder may be one others can write.
void write_file(const QString& path, const QByteArray& data, unsigned perms = OWNER_ONLY);
// As write_file, then forces the data to the storage device before closing.
void write_file_synced(const QString& path, const QByteArray& data, unsigned perms = OWNER_ONLY);
// The same with the data given as pieces that follow each other in the file.
void write_file_synced(const QString& path, const std::vector<QByteArrayView>& pieces, unsigned perms = OWNER_ONLY);
// Gives the regular file at `from` a second name `to` (a hard link), as a
// copy of it that costs no writing, when `from` has no other name yet: a
// file that is only ever replaced by a rename, never written in place,
// keeps its bytes under `to`. What was at `to` is removed first (a link
// there itself, never its target). Returns false, with nothing made, when
// `from` has other names or the file system has no hard links there: the
// caller then copies. Runs the fault hook as a write of `to`.
bool link_as_copy(const QString& from, const QString& to);
// Tells the system that the cached pages of the file at path will not be
// read again soon (an old version kept only as a backup), so that their
// memory goes to the next file written rather than to fresh pages. Only
// advice: nothing fails, the file's bytes are untouched, and pages not yet
// on the disk stay until they are.
void let_go_of_cache(const QString& path) noexcept;
// Renames from onto to in one step, replacing an existing to.
void replace(const QString& from, const QString& to);
// Deletes the file; returns false when it was already gone.
bool remove_file(const QString& path);
// Names of the entries of a folder (no "." or "..").
QStringList list_dir(const QString& path);

// The platform's text mode: line feeds become the platform's line ends.
QByteArray text_mode(const QByteArray& text);

// The folder that holds `path` ("." for a bare name, "/" at the root).
QString folder_of(const QString& path);

} // namespace fileops
} // namespace vk
