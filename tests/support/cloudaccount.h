#pragma once
// Accounts and security keys for tests against the stand-in service, made
// with the program's own crypto (the service never makes or opens them).
//
//     auto acct = vk::test::make_account("ada@example.org", "correct horse");
//     svc.seed({{"accounts", Json::array({acct.seed()})}});
//     // acct.vault_key, acct.auth_hash, acct.wrap, acct.item_data(id, d), ...
//
//     vk::test::SoftPasskey key;              // a P-256 credential
//     Json rec = acct.seed(); rec["keys"] = Json::array({key.seed()});
//     Json assertion = key.assertion(request_options, api.origin());

#include <QByteArray>
#include <QString>
#include <memory>

#include "vellkeep/core/json.h"

namespace vk::test {

// A cheap key derivation for test accounts (PBKDF2, 1000 iterations).
Json cheap_account_kdf();

struct TestAccount {
    QString email;
    QString password;
    Json kdf;
    QString salt;          // base64
    QByteArray vault_key;  // the account vault key (32 bytes)
    QString auth_hash;     // what "login" must be sent
    QByteArray wrap;       // opens protected_key
    QString protected_key;
    QString totp_secret;   // base32; empty for no authenticator codes

    // The record for /_test/seed "accounts".
    Json seed() const;
    // `data` of an own entry or folder (compact JSON under the vault key,
    // the id as associated data).
    QString item_data(const QString& id, const Json& d) const;
    QString folder_data(const QString& id, const QString& name) const;
};

TestAccount make_account(const QString& email, const QString& password, const Json& kdf = cheap_account_kdf());

// A share for /_test/seed "shares", owned by bob@example.org and shared with
// `member` whose public sharing key is `member_pub`: its name sealed under
// the share key `key`, the key sealed to the member. `kind` "folder" or
// "item".
Json share_seed(const QString& sid, const QByteArray& key, const char* kind, bool can_edit, const QString& name,
                const QString& member, const QString& member_pub, const Json& items);
// One entry of a share, encrypted under the share key.
Json shared_item_seed(const QByteArray& key, const QString& id, const Json& d, qint64 updated);

// A software security key with one P-256 credential that answers WebAuthn
// assertion requests as an authenticator would.
class SoftPasskey {
public:
    SoftPasskey();
    ~SoftPasskey();
    SoftPasskey(const SoftPasskey&) = delete;
    SoftPasskey& operator=(const SoftPasskey&) = delete;

    QString id;          // credential id, base64url
    QString public_b64;  // raw P-256 point, base64

    // The credential record for an account's "keys" (for /_test/seed);
    // prf_salt/prf_key only for password-less sign-in.
    Json seed(const QString& prf_salt = QString(), const QString& prf_key = QString()) const;
    // A WebAuthnAssertion record (id, clientDataJSON, authenticatorData,
    // signature as base64url) for request options {challenge, rpId, ...}.
    Json assertion(const Json& request_options, const QString& origin, unsigned char flags = 0x05) const;

private:
    void* key_ = nullptr;
};

} // namespace vk::test
