#pragma once
// Shared helpers of the save tests: a snapshot of everything an open vault
// holds, fault injection and write counting.

#include <QDir>
#include <QFile>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <fcntl.h>

#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vaultcore.h"
#include "vellkeep/platform/fileops.h"

namespace vk::test {

// Everything a vault object holds, as one comparable text.
inline std::string state_of(Vault& v)
{
    Json s = Json::object();
    Json items = Json::array(), folders = Json::array();
    for (const auto& r : v.items())
        items.push_back(*r);
    for (const auto& f : v.folders())
        folders.push_back(*f);
    s["items"] = items;
    s["folders"] = folders;
    s["settings"] = v.settings();
    s["doc"] = v.doc();
    s["master"] = v.master().toHex().toStdString();
    s["rev"] = v._rev();
    Json pw = Json::object();
    for (const auto& [k, p] : v._saved_pw())
        pw[u8(k)] = u8(p);
    s["saved_pw"] = pw;
    Json snap = Json::object();
    for (const auto& [k, p] : v._snap())
        snap[u8(k)] = p;
    s["snap"] = snap;
    Json fsnap = Json::object();
    for (const auto& [k, p] : v._fsnap())
        fsnap[u8(k)] = u8(p);
    s["fsnap"] = fsnap;
    return dump_json(s, JSON_SORTED);
}

// Installs a fault hook for the life of the object.
struct FaultScope {
    explicit FaultScope(fileops::FaultHook h) { fileops::set_fault_hook(std::move(h)); }
    ~FaultScope() { fileops::set_fault_hook(nullptr); }
};

// Counts the writes that reach the vault file (renames onto it).
struct WriteCounter {
    explicit WriteCounter(const QString& vault)
        : count(std::make_shared<std::atomic<int>>(0)),
          scope([c = count, vault](fileops::Op op, const QString& p) {
              if (op == fileops::Op::Rename && p == vault)
                  ++*c;
          })
    {
    }
    int value() const { return *count; }
    std::shared_ptr<std::atomic<int>> count;
    FaultScope scope;
};

inline void set_mtime(const QString& path, double t)
{
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = time_t(t);
    ts[0].tv_nsec = ts[1].tv_nsec = long((t - double(time_t(t))) * 1e9);
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), ts, 0);
}

inline QStringList backups_in(const QString& folder)
{
    QStringList l = QDir(folder + "/Backups").entryList(QDir::Files, QDir::Name);
    return l;
}

} // namespace vk::test
