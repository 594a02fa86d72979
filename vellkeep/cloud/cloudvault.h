#pragma once
// An account on the web vault service, open as a vault: its folders and
// entries (own ones first, then what other accounts share with it) held
// decrypted in memory, nothing on disk. Every change goes to the service
// first and changes memory only once the service accepted it; a load
// fetches and decrypts the whole account again.
//
// Threads: the open vault belongs to the GUI thread. A reload runs fetch()
// on a worker, which reads the account into a new Load without touching
// the object's lists, and install() on the GUI thread swaps the result in
// under mutex(). A load that began before a change made on the GUI thread,
// or that ends after lock(), is dropped instead of installed.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "vellkeep/cloud/api.h"
#include "vellkeep/cloud/sharekeys.h"
#include "vellkeep/core/vaultiface.h"

namespace vk {

// A share the account can open.
struct ShareRecord {
    QString id;
    QByteArray key;      // the share key (32 bytes)
    QString name;        // "(shared)" when the share has none
    Json kind;           // "folder" for a shared folder
    bool canEdit = false;
    bool mine = false;
    Json owner;
    QString fid;         // "share:<id>" for a folder, SHARED_SINGLE otherwise
};

// What a reload compares: (id, updated, deleted) of every entry in
// ascending order, and (id, name) of every folder in list order.
struct CloudFingerprint {
    using Stamp = std::optional<double>;
    std::vector<std::tuple<std::string, Stamp, Stamp>> items;
    std::vector<std::pair<std::string, std::string>> folders;
    bool operator==(const CloudFingerprint&) const = default;
};

// An import upload that stopped part-way: the service holds the first
// `sent` of the `total` new entries (and, when `sent` is not 0, the new
// folders), the rest never left. The text, status and body are those of the
// call that failed, so a session that ended still reads "Signed out".
class UploadCutShort : public CloudError {
public:
    UploadCutShort(const CloudError& cause, int sent, int total) : CloudError(cause), sent(sent), total(total) {}
    int sent;
    int total;
    // What the server holds now, for the "Couldn't save" box.
    QString hint() const;
};

class CloudVault : public VaultStorage {
public:
    using AskPin = std::function<std::optional<QString>()>;

    // Fails (VaultError) when `user` has no e-mail address. Loads nothing.
    CloudVault(std::shared_ptr<Api> api, Json user, QByteArray vault_key);
    ~CloudVault() override;
    CloudVault(const CloudVault&) = delete;
    CloudVault& operator=(const CloudVault&) = delete;

    // ---- sign-in: each returns a loaded vault ----
    // Throws NeedsTwoStep, CloudError, VaultError or WrongPassword.
    static std::shared_ptr<CloudVault> sign_in(const QString& server, const QString& email, const QString& password);
    static std::shared_ptr<CloudVault> two_step_totp(const std::shared_ptr<TwoStepInfo>& info, const QString& code);
    static std::shared_ptr<CloudVault> two_step_key(const std::shared_ptr<TwoStepInfo>& info, AskPin ask_pin = {});
    static std::shared_ptr<CloudVault> sign_in_key_only(const QString& server, const QString& email,
                                                        AskPin ask_pin = {});
    // Stores the answer's csrf, opens the vault key with `wrap`, loads.
    static std::shared_ptr<CloudVault> _finish(std::shared_ptr<Api> api, const Json& r, const QByteArray& wrap);

    // Whether `password` opens the account's vault key (nothing is sent).
    bool check_password(const QString& password) const;
    // The service's version text, "" when it gives none; never throws.
    QString server_version() const;

    // ---- load ----
    // A whole account read from the service, not yet installed.
    struct Load {
        quint64 generation = 0;
        Json user;
        RecordList items;
        RecordList folders;
        // Set once the share list was read (a failed share load before
        // that keeps the shares the vault had).
        std::optional<std::map<QString, ShareRecord>> shares;
        sharekeys::PrivateKey priv;
        int bad = 0;
    };
    // Reads and decrypts the account (safe on a worker: reads no list).
    // Throws the CloudError of the "sync" call, or VaultError for an
    // answer without user, folders or items.
    std::shared_ptr<Load> fetch() const;
    // The own part of a "sync" answer into `into`: user, folders (sorted)
    // and entries, records that don't open counted.
    static void read_own(const Json& answer, const QByteArray& vault_key, Load& into);
    // Swaps a fetched account in; returns the count of records that did not
    // open. A load dropped (locked meanwhile, or a change came after its
    // fetch began) changes nothing.
    int install(const Load& load);
    // fetch() then install().
    int sync();
    CloudFingerprint fingerprint() const;

    // ---- what the user interface reads ----
    std::shared_ptr<Api> api;
    Json user() const;
    std::map<QString, ShareRecord> shares() const;
    const sharekeys::PrivateKey& priv() const { return priv_; }
    // Ids of the entries and folders the service holds, as far as known.
    const std::set<QString>& known_items() const { return known_items_; }
    const std::set<QString>& known_folders() const { return known_folders_; }

    // ---- the vault interface ----
    QString kind() const override { return QStringLiteral("cloud"); }
    QByteArray vault_key() const override;
    std::vector<ItemRecord> live() const override;
    ItemRecord get(const QString& item_id) const override;
    QString put_item(Json d, const QString& item_id = QString()) override;
    void trash(const QString& item_id, bool on = true) override;
    void delete_forever(const QString& item_id) override;
    void empty_trash() override;
    QString add_folder(const QString& name) override;
    void rename_folder(const QString& fid, const QString& name) override;
    void delete_folder(const QString& fid) override;
    // Uploads the folders and entries the service doesn't hold yet with
    // "import", at most IMPORT_BATCH entries a call. A failed first call
    // throws its CloudError (the server took nothing); a later one throws
    // UploadCutShort.
    void save() override;
    // Runs `change` then nothing else: a cloud vault's changes are on the
    // service already, and what an interrupted upload added stays in the
    // lists to be offered again by the next save.
    void change_atomically(const std::function<void()>& change) override;
    // Signs out (10 s, failures ignored) and wipes every secret.
    void lock() override;

    static constexpr int IMPORT_BATCH = 500;

    // The encoders of own records and shared entries.
    QString _enc(const Json& obj, const QString& id) const;
    static QString _share_enc(const ShareRecord& sh, const Json& d, const QString& item_id);

private:
    QString put_shared(Json& d, QString item_id, const ItemRecord& ex, const ShareRecord* src,
                       const ShareRecord* dst);
    const ShareRecord* share_of(const QString& share_id) const;
    const ShareRecord* share_for_folder(const QString& fid) const;
    void need_edit(const ShareRecord& sh) const;
    void password_history(Json& d, const QString& item_id) const;
    void changed();

    Json user_;
    QByteArray vault_key_;
    std::set<QString> known_items_;
    std::set<QString> known_folders_;
    std::map<QString, QString> saved_pw_;
    std::map<QString, ShareRecord> shares_;
    sharekeys::PrivateKey priv_;
    // Bumped by every change and by lock(); a load fetched under an older
    // value is dropped.
    std::atomic<quint64> generation_{0};
    std::atomic<bool> locked_{false};
};

} // namespace vk
