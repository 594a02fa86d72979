/*
 * Makes small vaults, fills them with entries and answers YubiKey challenges in software. enroll()
 * and soft_responder() both go through SoftYubiKey::respond(), so a key enrolled with one secret
 * later gives the same answer to the slot's stored challenge. disk_doc() and names() let a test
 * compare the file with memory.
 */
#include "tests/support/vaultfixture.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "vellkeep/core/crypto.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/text.h"
#include "vellkeep/platform/fileops.h"

namespace vk::test {

Json cheap_kdf()
{
    // Argon2 needs at least 8 KiB per lane, so this is the least memory that one lane allows.
    return Json{{"type", "argon2id"}, {"iterations", 1}, {"memory", 8}, {"parallelism", 1}};
}

std::pair<std::shared_ptr<Vault>, QString> make_vault(const QString& path, const QString& password, const Json& kdf)
{
    return Vault::create(path, password, kdf);
}

Json login_data(const QString& name, const QString& password, const QString& folder_id)
{
    Json d = new_item(QStringLiteral("login"), folder_id);
    d["name"] = u8(name);
    d["login"]["username"] = "user@example.com";
    d["login"]["password"] = u8(password);
    return d;
}

void add_logins(Vault& v, int n, const QString& prefix)
{
    auto& items = v.items();
    items.reserve(items.size() + size_t(n));
    for (int i = 0; i < n; ++i) {
        Json d = login_data(prefix + QString::number(i), QStringLiteral("pw-%1-secret").arg(i));
        d["notes"] = "Some notes for this entry, long enough to look like a real one.";
        d["login"]["uris"] = Json::array({"https://example.com/login"});
        Json r = Json::object();
        // Each record gets a fresh id, so a second call with the same prefix adds entries with
        // equal names instead of clashing.
        r["id"] = u8(uuid4());
        r["updated"] = 1700000000;
        r["deleted"] = nullptr;
        r["d"] = std::move(d);
        items.push_back(make_record(std::move(r)));
    }
}

QStringList names(const VaultInterface& v)
{
    QStringList out;
    for (const auto& r : v.items())
        out << json_text((*r)["d"]["name"]);
    return out;
}

Json disk_doc(const QString& path) { return parse_json(fileops::read_file(path)); }

QByteArray hmac_sha1(const QByteArray& key, const QByteArray& message)
{
    // Sized for the largest digest; SHA-1 fills 20 bytes and len cuts the result to that.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha1(), key.constData(), int(key.size()), reinterpret_cast<const unsigned char*>(message.constData()),
         size_t(message.size()), out, &len);
    return QByteArray(reinterpret_cast<const char*>(out), int(len));
}

QByteArray SoftYubiKey::respond(const QByteArray& challenge) const { return hmac_sha1(secret, challenge); }

SoftYubiKey SoftYubiKey::make(std::optional<std::int64_t> serial) { return SoftYubiKey{random_bytes(20), serial}; }

YubiKeyResponse soft_responder(std::vector<SoftYubiKey> plugged, std::shared_ptr<ResponderLog> log)
{
    // The keys are moved into the callback, while the log is shared, so the test can read the call
    // count afterwards.
    return [plugged = std::move(plugged), log](const Json& slot) -> std::optional<QByteArray> {
        if (log)
            ++log->calls;
        const SoftYubiKey* pick = nullptr;
        const auto it = slot.find("serial");
        // A null serial counts as no serial.
        const bool has_serial = it != slot.end() && !it->is_null();
        if (has_serial) {
            // There is no break, so of two keys with the same serial the later one answers.
            for (const auto& k : plugged)
                if (k.serial && *k.serial == it->get<std::int64_t>())
                    pick = &k;
        } else {
            // Without a serial in the slot, a key that has none itself comes first; a single key
            // with a serial is only the fallback.
            for (const auto& k : plugged)
                if (!k.serial)
                    pick = &k;
            if (!pick && plugged.size() == 1)
                pick = &plugged.front();
        }
        if (!pick)
            return std::nullopt;
        return pick->respond(unb64(json_text(slot.value("challenge", Json("")))));
    };
}

Json enroll(Vault& v, const SoftYubiKey& key, const QString& name)
{
    const QByteArray challenge = random_bytes(32);
    return v.add_yubikey(name, key.serial, challenge, key.respond(challenge));
}

} // namespace vk::test
