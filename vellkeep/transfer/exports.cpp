// The two export files: the own encrypted backup and the plain export in
// Bitwarden's JSON layout. Both read only the folders and the live entries.

#include <string>
#include <unordered_set>
#include <openssl/crypto.h>

#include "vellkeep/core/crypto.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/records.h"
#include "vellkeep/core/secret.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vault.h"
#include "vellkeep/core/vaultiface.h"
#include "vellkeep/transfer/transfer.h"

namespace vk {

namespace {

Json folder_list(const VaultInterface& v)
{
    Json out = Json::array();
    for (const auto& f : v.folders())
        out.push_back(Json{{"id", member(*f, "id")}, {"name", member(*f, "name")}});
    return out;
}

// A stored value, or null when it is missing or empty text.
Json or_null(const Json& obj, const char* key)
{
    // Only text of length zero turns into null: " " and the number 0 come back unchanged.
    const Json& v = member(obj, key);
    if (v.is_string() && v.get_ref<const std::string&>().empty())
        return nullptr;
    return v;
}

// A stored value as it is; null only when the member is missing.
Json as_stored(const Json& obj, const char* key)
{
    return obj.is_object() && obj.contains(key) ? obj[key] : Json(nullptr);
}

Json plain_item(const Json& rec, const std::unordered_set<std::string>& folder_ids)
{
    const Json& d = member(rec, "d");
    const std::string kind = member(d, "type").is_string() ? d["type"].get<std::string>() : std::string();
    const Json& fid = member(d, "folderId");
    Json out = Json::object();
    out["id"] = member(rec, "id");
    // An id the file's own folder list lacks becomes null, so an item can't point at a folder that
    // isn't there: with the ids {"a"}, "a" stays and "b" gives null, as does an id that isn't
    // text.
    out["folderId"] = fid.is_string() && folder_ids.count(fid.get<std::string>()) > 0 ? fid : Json(nullptr);
    // A missing or unknown type counts as a note, 2. The last branch below adds "secureNote" for
    // just these cases, so the two choices must change together.
    out["type"] = kind == "login" ? 1 : kind == "card" ? 3 : 2;
    out["name"] = as_stored(d, "name");
    out["notes"] = or_null(d, "notes");
    out["favorite"] = member(d, "favorite") == Json(true);
    Json fields = Json::array();
    // bitwarden_entry reads type 1 back as hidden and other types as visible.
    const Json& fl = member(d, "fields");
    if (fl.is_array())
        for (const Json& f : fl)
            fields.push_back(Json{{"name", as_stored(f, "name")},
                                  {"value", as_stored(f, "value")},
                                  {"type", member(f, "hidden") == Json(true) ? 1 : 0}});
    out["fields"] = std::move(fields);
    if (kind == "login") {
        const Json& login = member(d, "login");
        Json uris = Json::array();
        const Json& ul = member(login, "uris");
        if (ul.is_array())
            for (const Json& u : ul)
                uris.push_back(Json{{"match", nullptr}, {"uri", u}});
        out["login"] = Json{{"username", or_null(login, "username")},
                            {"password", or_null(login, "password")},
                            {"totp", or_null(login, "totp")},
                            {"uris", std::move(uris)}};
    } else if (kind == "card") {
        const Json& card = member(d, "card");
        // Unlike the login's texts, an empty card value stays empty text. "holder" goes out as
        // "cardholderName", the name bitwarden_entry looks for.
        out["card"] = Json{{"cardholderName", as_stored(card, "holder")}, {"brand", as_stored(card, "brand")},
                           {"number", as_stored(card, "number")},         {"expMonth", as_stored(card, "expMonth")},
                           {"expYear", as_stored(card, "expYear")},       {"code", as_stored(card, "code")}};
    } else {
        out["secureNote"] = Json{{"type", 0}};
    }
    return out;
}

} // namespace

// Writes the object read_backup expects piece by piece, so the entries are not gathered in one
// Json tree first. A vault without folders or entries gives {"folders":[],"items":[]}.
QByteArray backup_plaintext(const VaultInterface& v)
{
    // Every password passes through here in clear: the text grows in a
    // buffer that is wiped whenever it moves and when it is dropped.
    SecretText text = "{\"folders\":";
    dump_json_to(text, folder_list(v), JSON_COMPACT);
    text += ",\"items\":[";
    bool first = true;
    for (const ItemRecord& rec : v.live()) {
        if (!first)
            text += ',';
        first = false;
        dump_json_to(text, member(*rec, "d"), JSON_COMPACT);
    }
    text += "]}";
    // This copy is clear text too and outlives the wiped buffer, so whoever takes it has to wipe
    // it; seal_backup does so for its argument.
    QByteArray out(text.data(), qsizetype(text.size()));
    wipe_text(text);
    return out;
}

// Hand the plaintext over as a temporary or by move: QByteArray copies share one buffer, and the
// non-const data() below detaches first, so with a second holder only a fresh copy would be wiped.
QString seal_backup(QByteArray plaintext, const QString& password)
{
    const QString salt = b64(random_bytes(16));
    // The salt goes in as its base64 text, just as it is stored, because read_backup passes the
    // stored text to the same call.
    QByteArray key = master_bits(password, salt, Json{{"type", "pbkdf2"}, {"iterations", BACKUP_ITERATIONS}});
    const QString data = enc(key, plaintext, BACKUP_LABEL);
    OPENSSL_cleanse(key.data(), size_t(key.size()));
    OPENSSL_cleanse(plaintext.data(), size_t(plaintext.size()));
    Json file = Json::object();
    file["format"] = BACKUP_FORMAT;
    file["created"] = u8(_now());
    file["salt"] = u8(salt);
    // read_backup derives the key from this stored number and refuses one outside
    // 1..BACKUP_MAX_ITERATIONS, so BACKUP_ITERATIONS must stay within that range.
    file["iterations"] = BACKUP_ITERATIONS;
    file["data"] = u8(data);
    return qs(dump_json(file, JSON_LINE));
}

QString export_morrowick_backup(const VaultInterface& v, const QString& password)
{
    return seal_backup(backup_plaintext(v), password);
}

QString export_bitwarden_json(const VaultInterface& v)
{
    std::unordered_set<std::string> folder_ids;
    for (const auto& f : v.folders()) {
        const Json& id = member(*f, "id");
        // A folder whose id isn't text is still listed, but plain_item can't match it to an entry.
        if (id.is_string())
            folder_ids.insert(id.get<std::string>());
    }
    Json out = Json::object();
    out["encrypted"] = false;
    out["folders"] = folder_list(v);
    Json items = Json::array();
    for (const ItemRecord& rec : v.live())
        items.push_back(plain_item(*rec, folder_ids));
    out["items"] = std::move(items);
    return qs(dump_json(out, JSON_EXPORT));
}

} // namespace vk
