#pragma once
// Two-way sync of a vault file with a web vault account.
//
// A vault file is linked once with the account's master password
// (CloudLink::link); the link record under `cloud` in the file's encrypted
// settings then signs in without any password (CloudLink::connect). A sync
// pass (sync) fetches the whole account once, walks folders and entries on
// both sides against the state of the last completed pass (`cloudSync`),
// uploads and deletes on the account one call at a time, and saves the file
// once at its end.
//
// A pass holds the vault's mutex from start to end, so nothing else changes
// the vault object while it works; a lock of the vault is seen between two
// service calls and ends the pass.

#include <QByteArray>
#include <QString>
#include <memory>

#include "vellkeep/cloud/api.h"
#include "vellkeep/core/json.h"

namespace vk {

class Vault;

// One signed-in sync session of one vault file.
class CloudLink {
public:
    CloudLink(std::shared_ptr<Api> api, QByteArray vault_key, QString email);
    ~CloudLink();
    CloudLink(const CloudLink&) = delete;
    CloudLink& operator=(const CloudLink&) = delete;

    std::shared_ptr<Api> api;
    QByteArray vault_key;   // the account's vault key (not the file's)
    QString email;

    // The first link with the account's master password: signs in, opens
    // the account vault key, and only then writes the link record and saves
    // the vault (a failed attempt leaves an earlier link as it was). The
    // sync state is dropped when the server or e-mail address changed.
    // With a second sign-in step the record is written by two_step().
    // Throws CloudError, NeedsTwoStep, VaultError.
    static std::shared_ptr<CloudLink> link(const std::shared_ptr<Vault>& vault, const QString& server,
                                           const QString& email, const QString& password);
    // Signs in from the stored link record. Throws CloudError (also "This
    // vault isn't linked to a Cloud account."), NeedsTwoStep, and VaultError
    // for a damaged record.
    static std::shared_ptr<CloudLink> connect(Vault& vault);
    // The authenticator-code step of a pending sign-in.
    static std::shared_ptr<CloudLink> two_step(const TwoStepInfo& info, const QString& code);
    // Removes the link record and the sync state, and saves.
    static void unlink(Vault& vault);

    static std::shared_ptr<CloudLink> _login(const std::shared_ptr<Api>& api, const QString& email,
                                             const QString& auth, const QByteArray& wrap);
    static std::shared_ptr<CloudLink> _finish(const std::shared_ptr<Api>& api, const Json& r,
                                              const QByteArray& wrap, const QString& email);

    // Signs the session out (10 s at most); never fails.
    void close();
};

// What one pass moved.
struct SyncCounts {
    int up = 0;             // entries sent to the account
    int down = 0;           // entries written into the file
    int deleted_here = 0;   // removed from the file (deleted on the account)
    int deleted_there = 0;  // deleted on the account (deleted in the file)
    int folders = 0;        // folder changes on either side
};

// The cloud fingerprint of an account entry: the first 24 hex digits of the
// SHA-256 of its encrypted data followed by "|D" (in the trash) or "|L".
std::string _cfp(const QString& blob, bool deleted);

namespace cloudsync {

using vk::Api;
using vk::CloudError;
using vk::NeedsTwoStep;

// One complete two-way pass. Throws CloudError from the service, VaultError
// for damaged account data or a failed save; changes made before a failure
// stay in memory, the stored sync state is then untouched.
SyncCounts sync(Vault& vault, CloudLink& link);

// The text of the error that ends a pass when the vault gets locked.
inline constexpr const char* STOPPED_BY_LOCK = "Sync stopped: the vault was locked.";

} // namespace cloudsync

} // namespace vk
