#pragma once
// An open vault file: one JSON document on disk, its entries, folders and
// settings sealed under a random vault key that key slots wrap (master
// password, recovery key, YubiKeys).
//
// A Vault is built only by create(), open() and open_with_recovery(). Every
// changing operation changes memory and then saves the whole vault once;
// when that save fails, the vault in memory is put back exactly as it was
// before the call, so a later save never writes a change the user was told
// had failed.

#include <QByteArray>
#include <QHashFunctions>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vellkeep/core/json.h"
#include "vellkeep/core/records.h"
#include "vellkeep/core/vaultiface.h"

namespace vk {

// The only `format` a vault document may carry.
inline constexpr const char* FORMAT = "v7q2-tessary-v1";
// Timestamped backups kept per vault file in the "Backups" folder.
inline constexpr int KEEP_BACKUPS = 10;

// The current UTC time as "YYYY-MM-DDTHH:MM:SS+00:00" (fraction dropped).
QString _now();

// New entry data of `kind` ("login", "card", "note"; stored unchecked).
Json new_item(const QString& kind, const QString& folder_id = QString());

// Asked by open() for each YubiKey slot of a vault that needs one: returns
// that YubiKey's 20-byte HMAC-SHA1 response to the slot's challenge, or
// nullopt when that key is not plugged in. Whatever it throws ends open().
using YubiKeyResponse = std::function<std::optional<QByteArray>(const Json& slot)>;

// Test seam: how a save pauses between two tries of another computer's lock
// file (nullptr restores the real 0.1-second sleep).
void set_lock_pause(std::function<void(double seconds)> pause);

namespace detail {
// Internal to the vault core: a vault file's text parsed as JSON (the same
// value and the same errors as parse_json, faster for a large payload).
// Without `with_data`, the sealed `data` may be left an empty text, for a
// reader of the other members only.
Json parse_doc(const QByteArray& bytes, bool with_data = true);
// The decrypted payload parsed as JSON (the same value and errors as
// parse_json, in parallel for a large payload). `room` is memory the caller
// has no more use for, which the reading may fill with copies of the text
// (they are overwritten when done).
Json parse_payload(const QByteArray& plain, std::span<char> room = {});
// dec() of a document's `data` under the vault key.
QByteArray open_data(const QByteArray& vault_key, const Json& data);
// The bytes of the vault file at `path`, with the errors of
// fileops::read_file(). A large file is read on several threads, and
// `on_head` (when given) gets its start before the rest is read; a file
// whose size changes meanwhile is read again from its start, whole.
QByteArray read_vault_file(const QString& path, const std::function<void(const char*, qsizetype)>& on_head);
// Where the top-level key "data" starts (its opening quotation mark) in
// the first n bytes of a document's text, or -1 when they do not reach it
// in a plain way.
qsizetype data_key_at(const char* s, qsizetype n);
// Waits until the records, settings and maps that locked (or destroyed)
// vaults handed off so far are overwritten and freed: a large vault's are,
// on a thread of their own, after lock() has returned.
void finish_forgetting();
} // namespace detail

class Vault final : public VaultStorage {
public:
    // Reads and parses the vault document at `path`; no key work.
    static Json read_doc(const QString& path);
    // Unlocks with the master password (and a YubiKey when the vault needs
    // one). Throws VaultError, WrongPassword, DecodeError (damaged salt) and
    // whatever the callback throws.
    static std::shared_ptr<Vault> open(const QString& path, const QString& password,
                                       const YubiKeyResponse& yubikey_response = {});
    // Unlocks with the recovery key text as typed; `master` stays absent.
    static std::shared_ptr<Vault> open_with_recovery(const QString& path, const QString& recovery_text);
    // Makes a new vault file with KDF_DEFAULT (or `kdf`) and saves it; returns
    // the open vault and the recovery key text, which exists only here.
    static std::pair<std::shared_ptr<Vault>, QString> create(const QString& path, const QString& password);
    static std::pair<std::shared_ptr<Vault>, QString> create(const QString& path, const QString& password,
                                                             const Json& kdf);

    ~Vault() override;
    Vault(const Vault&) = delete;
    Vault& operator=(const Vault&) = delete;

    // The shared vault interface.
    QString kind() const override { return QString(); }
    QByteArray vault_key() const override { return vault_key_; }
    std::vector<ItemRecord> live() const override;
    ItemRecord get(const QString& item_id) const override;
    QString put_item(Json d, const QString& item_id = QString()) override;
    void trash(const QString& item_id, bool on = true) override;
    void delete_forever(const QString& item_id) override;
    void empty_trash() override;
    QString add_folder(const QString& name) override;
    void rename_folder(const QString& fid, const QString& name) override;
    void delete_folder(const QString& fid) override;
    void save() override;
    void change_atomically(const std::function<void()>& change) override;
    void lock() override;
    // True once lock() was called, already while it waits for the mutex:
    // long work that holds the mutex (the cloud sync) checks it between its
    // steps and gives up, so that the lock need not wait for all of it.
    bool lock_requested() const { return lock_asked_.load(); }

    // The master key; empty after a recovery-key unlock and after lock().
    QByteArray master() const { return master_; }

    // Picks up another computer's save without writing; true when one was
    // merged.
    bool refresh();
    // Key slots. Each picks up the file, checks, changes and writes under one
    // hold of the lock file, or fails leaving file and memory unchanged.
    void set_master_password(const QString& password);
    void set_master_password(const QString& password, const Json& kdf);
    QString new_recovery_key();
    void remove_recovery_key();
    Json add_yubikey(const QString& name, std::optional<std::int64_t> serial, const QByteArray& challenge,
                     const QByteArray& response);
    void remove_yubikey(const QString& key_id);
    void set_require_yubikey(bool on);

    // Change tracking, also used by the cloud sync: make the present state
    // of an entry or folder its snapshot (the record keeps its `changed`).
    void mark_synced(const QString& item_or_folder_id);
    // mark_synced of each id in turn (missing and repeated ids included),
    // with the same results, in one pass over the lists: for many ids (the
    // one above goes through both lists each time).
    void mark_synced(const std::vector<QString>& ids);
    // The entry fingerprint: content and trash flag.
    static std::string _fp(const Json& item);
    // Entry id -> login password as last loaded or stored.
    std::map<QString, QString>& _saved_pw()
    {
        settle();
        return saved_pw_;
    }
    // Entry id -> fingerprint digest (SHA-256 of the fingerprint text, in
    // hex), folder id -> name at the last load, refresh or save. The cloud
    // sync removes the ids it deletes. The entries' map is hashed: a save
    // looks up every entry in it.
    using Snapshot = std::unordered_map<QString, std::string>;
    Snapshot& _snap()
    {
        settle();
        return snap_;
    }
    std::map<QString, QString>& _fsnap() { return fsnap_; }
    // The document's `rev` as last read or written (null when it had none).
    const Json& _rev() const { return rev_; }
    // The ids of the snapshots in the order their tombstones are written.
    const std::vector<QString>& _snap_order() const
    {
        settle();
        return snap_order_;
    }
    const std::vector<QString>& _fsnap_order() const { return fsnap_order_; }

    // Internals, public for the tests of the vault core.
    void _take_snapshot();
    void _stamp_changes(std::int64_t now_ms);
    void _merge_from(const Json& disk);

private:
    struct Memento;
    Memento memento() const;
    void restore(Memento& m);
    void wipe();

    Vault(QString path, Json doc, QByteArray vault_key, QByteArray master);

    void _load_data();
    // Reads the opened payload (nullptr: the document has none) into the
    // lists, then makes the saved passwords and the snapshot; `room` as for
    // detail::parse_payload().
    void load_payload(QByteArray* plain, std::span<char> room = {});
    // Writes the vault file at `p`; `old` is the file's content as this save
    // read it (nullptr: read it here), which its backup copies. Once the
    // backup is made, `old` is used up: its room holds the sealed payload
    // on the way.
    void _write(const QString& p, QByteArray* old = nullptr);
    void rebuild_saved_pw();
    // Both the saved passwords and the snapshot of the present lists, in
    // one pass over the entries. For a large list the pass and the two maps
    // are made on a thread of their own, from a list of its own of the same
    // records. settle() waits for that; everything that reads the maps, and
    // everything that changes a record (the changing access to the list
    // included), calls it first.
    void index_after_load();
    void settle() const;
    void before_changing_items() override { settle(); }
    // Runs `change` (memory change and save); on any failure puts the vault
    // back as it was before.
    template <class F> auto changing(F&& change) -> decltype(change());
    // Runs `change` under one hold of the lock file, after picking up the
    // file; on any failure puts the vault back as it was before.
    template <class F> void slot_change(F&& change);
    // The parts of a save that run while the lock file is held.
    void save_held();
    // The snapshot at the end of a save, reusing what stamping computed.
    void snapshot_after_save();
    void snapshot_folders();
    bool refresh_held();
    void set_require_yubikey_held(bool on);
    void check_master_fits() const;
    void check_unlocked() const;

    QByteArray vault_key_;
    QByteArray master_;
    mutable std::mutex indexing_mutex_;
    mutable std::future<void> indexing_;
    std::map<QString, QString> saved_pw_;
    Snapshot snap_;
    std::map<QString, QString> fsnap_;
    // The ids of the snapshots in the order they were taken (the lists'
    // order), so that tombstones are written in that order.
    std::vector<QString> snap_order_;
    std::vector<QString> fsnap_order_;
    Json rev_;
    // What the last stamping found, entry by entry, for the snapshot that
    // ends the same save: the record, its id, its fingerprint and what the
    // snapshot held (0: not the id, 1: another fingerprint, 2: the same).
    struct Stamped {
        const Json* record;
        QString id;
        std::array<char, 64> digest; // hex, as the snapshot holds it
        char known;
    };
    std::vector<Stamped> stamped_;
    // Whether the stamped entries' ids were all different.
    bool stamped_distinct_ = false;
    // Bytes of the last payload written, to size the next one's buffer.
    size_t payload_size_ = 0;
    // The room of the sealed payload's text written before the last one
    // (the document holds the last): the next save writes its text there,
    // so that a large vault's save needs no fresh memory for it. Holds no
    // secret (sealed text only, and only its room counts).
    std::string spare_data_;
    // The `salt` and `kdf` the master key was derived with.
    Json master_salt_;
    Json master_kdf_;
    int held_ = 0;
    std::atomic<bool> lock_asked_{false};
};

// The vault file behind `v`, or nullptr for another kind of vault.
inline Vault* as_vault_file(VaultInterface* v) { return dynamic_cast<Vault*>(v); }
inline const Vault* as_vault_file(const VaultInterface* v) { return dynamic_cast<const Vault*>(v); }

} // namespace vk
