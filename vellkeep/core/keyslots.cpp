// Key slots of a vault file: master password, recovery key, YubiKeys and
// the YubiKey requirement. Each operation picks up the file, checks,
// changes and writes while it holds the lock file once, so another
// computer's save cannot slip in between and undo the change unseen; when
// anything fails the vault is left exactly as it was.

#include <openssl/crypto.h>

#include "vellkeep/core/base32.h"
#include "vellkeep/core/clock.h"
#include "vellkeep/core/crypto.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vault.h"
#include "vellkeep/core/vaultmemento.h"
#include "vellkeep/platform/fileops.h"

namespace vk {

namespace {

// Wipes only this holder's bytes: data() detaches a QByteArray that shares its buffer, so other
// holders keep their contents.
void cleanse(QByteArray& b)
{
    if (!b.isEmpty())
        OPENSSL_cleanse(b.data(), size_t(b.size()));
    b.clear();
}

// Hands back a reference into `doc` itself, with a missing or malformed "keys" replaced by an
// empty object. Take it after a refresh, because a merge assigns "keys" anew from the file.
Json& keys_of(Json& doc)
{
    Json& k = doc["keys"];
    if (!k.is_object())
        k = Json::object();
    return k;
}

QString seal_key(const QByteArray& wrap, const QByteArray& vault_key)
{
    return enc(wrap, vault_key, AAD_VAULT_KEY);
}

} // namespace

// Defined in save.cpp's terms: the lock file guard is reached through save()
// with held_ set, so a slot change holds it through refresh, change and write.
namespace detail {
void with_vault_lock(const QString& vault_path, const std::function<void()>& body);
}

template <class F> void Vault::slot_change(F&& change)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    const ChangeNote note(*this);
    check_unlocked();
    // Taken before the refresh, so a failure also undoes whatever the merge brought in.
    Memento before = memento();
    try {
        // Two paths that link to one vault file must ask for the same lock.
        const QString target = fileops::resolve_links(path_);
        fileops::make_dirs(fileops::folder_of(target));
        detail::with_vault_lock(target, [&] {
            ++held_;
            try {
                // Has to come before the change: a merge copies kdf, salt, keys and requireYubiKey
                // over ours. With rev 7 here and rev 8 on the disk, the slots of rev 8 come in
                // first and the change is made on top of them.
                refresh_held();
                change();
            } catch (...) {
                --held_;
                throw;
            }
            --held_;
        });
        _take_snapshot();
    } catch (...) {
        restore(before);
        throw;
    }
}

// Run after a refresh and before master_ wraps anything. If the file now has another salt or kdf,
// a slot wrapped with the old bits could not be opened with the new password.
void Vault::check_master_fits() const
{
    if (master_.isEmpty())
        throw VaultError("Unlock with your master password first.");
    if (member(doc_, "salt") != master_salt_ || member(doc_, "kdf") != master_kdf_)
        throw VaultError("The master password of this vault was changed on another computer. "
                         "Lock the vault and unlock it again with the new master password.");
}

void Vault::set_master_password(const QString& password) { set_master_password(password, kdf_default()); }

void Vault::set_master_password(const QString& password, const Json& kdf)
{
    // Declared outside the lambda so that both the normal and the failing path can wipe it.
    QByteArray master;
    try {
        slot_change([&] {
            const QString salt = b64(random_bytes(16));
            master = master_bits(password, salt, kdf);
            QByteArray wrap = split(master).second;
            doc_["kdf"] = kdf;
            doc_["salt"] = u8(salt);
            Json& keys = keys_of(doc_);
            keys["password"] = u8(seal_key(wrap, vault_key_));
            cleanse(wrap);
            // The YubiKey blobs were wrapped with the old master bits, so the new ones can't open
            // them and the keys must be added again. The recovery slot stays: its wrap comes from
            // its own secret and the vault key is unchanged.
            keys["yubikeys"] = Json::array();
            doc_["requireYubiKey"] = false;
            master_ = master;
            master_salt_ = doc_["salt"];
            master_kdf_ = doc_["kdf"];
            save_held();
        });
    } catch (...) {
        cleanse(master);
        throw;
    }
    cleanse(master);
}

QString Vault::new_recovery_key()
{
    QString text;
    slot_change([&] {
        auto [secret, rtext] = new_recovery_secret();
        QByteArray rwrap = split(secret, QStringLiteral("recovery/")).second;
        cleanse(secret);
        // Takes the place of an earlier recovery slot, so an older recovery key has no blob left
        // here.
        keys_of(doc_)["recovery"] = u8(seal_key(rwrap, vault_key_));
        cleanse(rwrap);
        save_held();
        text = rtext;
    });
    return text;
}

void Vault::remove_recovery_key()
{
    slot_change([&] {
        Json& keys = keys_of(doc_);
        keys.erase("recovery");
        save_held();
    });
}

Json Vault::add_yubikey(const QString& name, std::optional<std::int64_t> serial, const QByteArray& challenge,
                        const QByteArray& response)
{
    Json out;
    slot_change([&] {
        check_master_fits();
        // The wrap depends on both the master bits and the response, so neither opens the slot
        // alone.
        QByteArray wrap = yk_wrap_key(master_, response);
        Json slot = Json::object();
        // For example 3f2b8c1e-94d7-4a60-... gives "3f2b8c1e94d7".
        slot["id"] = u8(uuid4().remove(QLatin1Char('-')).left(12));
        slot["name"] = u8(name);
        slot["serial"] = serial ? Json(*serial) : Json(nullptr);
        slot["slot"] = 2;
        // Kept so the same response can be asked for again; the response itself is not stored.
        slot["challenge"] = u8(b64(challenge));
        slot["added"] = u8(_now());
        slot["blob"] = u8(seal_key(wrap, vault_key_));
        cleanse(wrap);
        Json& keys = keys_of(doc_);
        Json& list = keys["yubikeys"];
        if (!list.is_array())
            list = Json::array();
        list.push_back(slot);
        save_held();
        out = slot;
    });
    return out;
}

void Vault::remove_yubikey(const QString& key_id)
{
    slot_change([&] {
        Json& keys = keys_of(doc_);
        const Json& old = member(keys, "yubikeys");
        Json kept = Json::array();
        if (old.is_array())
            for (const auto& s : old)
                if (json_text(member(s, "id")) != key_id)
                    kept.push_back(s);
        // Read before the move below empties `kept`.
        const bool empty = kept.empty();
        keys["yubikeys"] = std::move(kept);
        // With no YubiKey left, the requirement goes and the password slot is written again. That
        // needs fitting master bits; if the check throws, the removal is rolled back too.
        if (empty)
            set_require_yubikey_held(false);
        save_held();
    });
}

void Vault::set_require_yubikey(bool on)
{
    slot_change([&] { set_require_yubikey_held(on); });
}

void Vault::set_require_yubikey_held(bool on)
{
    // Inside slot_change this meets the file already taken in, so it returns false and pending
    // edits such as a shortened YubiKey list survive.
    refresh_held();
    Json& keys = keys_of(doc_);
    if (on) {
        if (!is_set(member(keys, "yubikeys")))
            throw VaultError("Add a YubiKey first.");
        if (!is_set(member(keys, "recovery")))
            throw VaultError("Create a recovery key first - it's the only way in if the YubiKey is lost.");
        // This is what enforces the requirement: without this blob the master password alone has
        // nothing to unwrap. Both checks above come first, so a refusal removes nothing.
        keys.erase("password");
    } else {
        // The new password slot must match the salt and kdf now in the document.
        check_master_fits();
        QByteArray wrap = split(master_).second;
        keys_of(doc_)["password"] = u8(seal_key(wrap, vault_key_));
        cleanse(wrap);
    }
    doc_["requireYubiKey"] = on;
    save_held();
    _take_snapshot();
}

} // namespace vk
