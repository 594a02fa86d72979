#pragma once
// File operations of the operating system, as the vault core needs them:
// whole-file reads, exclusive creation, modification times, writes forced to
// the storage device and a rename that atomically replaces its target.
//
// Every failure throws FileError with the system's own text and error code.
// Tests install a fault hook that runs before each operation and may throw
// (or stop the process) to show how callers behave when the disk fails.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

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

// The whole file. FileError (ENOENT when it does not exist).
QByteArray read_file(const QString& path);
// Whether something exists at path.
bool exists(const QString& path);
// Last-modification time, seconds since the epoch with fraction.
double mtime(const QString& path);
// A value that tells one file from another at the same path (device and
// inode); 0 when the file does not exist.
std::uint64_t identity(const QString& path);
// Creates the folder and any missing folders above it; existing is fine.
void make_dirs(const QString& path);
// Creates this one folder; existing is fine.
void make_dir(const QString& path);
// Creates the file exclusively (EEXIST when it exists), writes data, closes.
void create_exclusive(const QString& path, const QByteArray& data);
// As create_exclusive, readable and writable by the owner only, with the
// data forced to the storage device before closing (files that hold secrets
// in the clear start here and are then renamed into place).
void create_private_synced(const QString& path, const QByteArray& data);
// Creates or empties the file and writes data.
void write_file(const QString& path, const QByteArray& data);
// As write_file, then forces the data to the storage device before closing.
void write_file_synced(const QString& path, const QByteArray& data);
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
