#pragma once
// The one interface through which the user interface meets an open vault,
// whichever kind it is: a vault file (`Vault`, core) or an account on the
// web vault service (`CloudVault`, cloud). It has no behaviour of its own.
//
// What both kinds share word for word (the live list and the look-up) are
// the free functions live_of() and get_of() over `items()`; the import and
// export operations (parse_import, import_file, add_imported,
// export_morrowick_backup, export_bitwarden_json) are free functions over
// this interface in vellkeep/transfer/.
//
// Only a vault file has refresh, set_master_password, new_recovery_key,
// remove_recovery_key, add_yubikey, remove_yubikey and set_require_yubikey:
// reach them through as_vault_file() (vault.h). A vault whose kind() is
// empty is a vault file.
//
// Threads: the open vault belongs to the GUI thread; the cloud sync also
// changes a vault file from a worker. Whoever changes a vault from another
// thread, and the GUI while such a pass may run, holds mutex() for the whole
// change (it is recursive: a changing operation takes it itself too).

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "vellkeep/core/json.h"
#include "vellkeep/core/records.h"

namespace vk {

class VaultInterface {
public:
    virtual ~VaultInterface() = default;

    // "" for a vault file, "cloud" for a cloud vault.
    virtual QString kind() const = 0;

    // Every entry, trash included, in stored order.
    virtual RecordList& items() = 0;
    virtual const RecordList& items() const = 0;
    // Every folder, sorted by lower-cased name.
    virtual RecordList& folders() = 0;
    virtual const RecordList& folders() const = 0;
    // The vault settings record (free-form; changed in place by its owners,
    // written by the next save).
    virtual Json& settings() = 0;
    virtual const Json& settings() const = 0;
    // The vault file's full path (a cloud vault: its display label).
    virtual QString path() const = 0;
    // The vault file's document (a cloud vault: an empty object).
    virtual const Json& doc() const = 0;
    // The vault key; empty once the vault is locked.
    virtual QByteArray vault_key() const = 0;

    // The entries not in the trash, in stored order.
    virtual std::vector<ItemRecord> live() const = 0;
    // The first entry with this id, trash included; empty when none.
    virtual ItemRecord get(const QString& item_id) const = 0;
    // Stores entry data `d` as entry `item_id` (a new entry when the id is
    // empty or unknown) and saves; returns the entry's id.
    virtual QString put_item(Json d, const QString& item_id = QString()) = 0;
    // Moves an entry into the trash (`on`) or out of it, and saves; an
    // unknown id changes and saves nothing.
    virtual void trash(const QString& item_id, bool on = true) = 0;
    virtual void delete_forever(const QString& item_id) = 0;
    virtual void empty_trash() = 0;
    // Returns the new folder's id.
    virtual QString add_folder(const QString& name) = 0;
    virtual void rename_folder(const QString& fid, const QString& name) = 0;
    virtual void delete_folder(const QString& fid) = 0;

    virtual void save() = 0;
    // Runs `change` (changes made straight to the lists, then one save) as
    // one step: when it throws, the vault is put back as it was before the
    // call, so a later save never writes what the user was told had failed.
    virtual void change_atomically(const std::function<void()>& change) = 0;
    // Forgets keys, entries and folders; never fails.
    virtual void lock() = 0;

    virtual std::recursive_mutex& mutex() const = 0;

    // A number that moves whenever the entries, folders or settings may have
    // changed: every changing operation, a save (which stamps records and
    // may merge another computer's save), a rollback, a reload and a lock
    // move it. Records are changed in place, so a view that keeps what it
    // derived from them (search texts, row texts) compares this number, not
    // record addresses. Whoever changes the lists straight through items(),
    // folders() or settings() without one of the operations above calls
    // note_change() when done.
    std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }
    void note_change() { changes_.fetch_add(1, std::memory_order_acq_rel); }

private:
    std::atomic<std::uint64_t> changes_{0};
};

// Moves `v`'s change number when it goes out of scope, also when the change
// throws (a rolled-back change is a change too).
class ChangeNote {
public:
    explicit ChangeNote(VaultInterface& v) : v_(v) {}
    ~ChangeNote() { v_.note_change(); }
    ChangeNote(const ChangeNote&) = delete;
    ChangeNote& operator=(const ChangeNote&) = delete;

private:
    VaultInterface& v_;
};

// What every kind of vault keeps the same way: the lists, the settings
// record, the path (or label), the document and the mutex, with their
// accessors. The kinds add their keys and the changing operations.
class VaultStorage : public VaultInterface {
public:
    // Changing access to the entries waits for what a kind of vault still
    // works out from them in the background (the const one does not).
    RecordList& items() final
    {
        before_changing_items();
        return items_;
    }
    const RecordList& items() const final { return items_; }
    RecordList& folders() final { return folders_; }
    const RecordList& folders() const final { return folders_; }
    Json& settings() final { return settings_; }
    const Json& settings() const final { return settings_; }
    QString path() const final { return path_; }
    const Json& doc() const final { return doc_; }
    std::recursive_mutex& mutex() const final { return mutex_; }

protected:
    VaultStorage(QString path, Json doc) : path_(std::move(path)), doc_(std::move(doc)) {}
    virtual void before_changing_items() {}

    QString path_;
    Json doc_;
    RecordList items_;
    RecordList folders_;
    Json settings_ = Json::object();
    mutable std::recursive_mutex mutex_;
};

} // namespace vk
