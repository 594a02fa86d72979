// Reading an import file: recognising its kind, the own-backup reader, the
// Bitwarden JSON reader and the ending rule all readers share.

#include <string>
#include <unordered_map>
#include <openssl/crypto.h>

#include "vellkeep/core/crypto.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vault.h"
#include "vellkeep/transfer/readhelp.h"
#include "vellkeep/transfer/transfer.h"

namespace vk {

using namespace importing;

namespace {

const char* const NO_ITEMS = "No items found in that file.";
const char* const NEED_BACKUP_PW = "This backup is encrypted. Enter its backup password.";
const char* const WRONG_BACKUP_PW = "Wrong backup password.";
const char* const BACKUP_DAMAGED = "This backup file is damaged and can't be read.";
const char* const BACKUP_BAD_KDF = "This backup's key settings are damaged, so it can't be opened.";
const char* const BW_ENCRYPTED =
    "Bitwarden encrypted exports can't be read. Export \".json\" (not \"Encrypted\") from Bitwarden.";
const char* const BW_PROTECTED =
    "This Bitwarden export is password protected, so it can't be read. "
    "Export \".json\" (not \"Encrypted\") from Bitwarden.";
const char* const BW_DAMAGED = "This Bitwarden export is damaged and can't be read.";

// Wipes a buffer that held key material or decrypted text.
void wipe(QByteArray& b)
{
    if (!b.isEmpty())
        OPENSSL_cleanse(b.data(), size_t(b.size()));
    b.clear();
}

bool is_number_one(const Json& v) { return v.is_number() && v.get<double>() == 1.0; }
bool is_number(const Json& v, int n) { return v.is_number() && v.get<double>() == double(n); }

// The stored iteration count of a backup, refused before any derivation
// unless it is a whole number in 1..BACKUP_MAX_ITERATIONS.
std::int64_t backup_iterations(const Json& v)
{
    if (!v.is_number())
        throw VaultError(BACKUP_BAD_KDF);
    const double d = v.get<double>();
    if (!(d >= 1 && d <= BACKUP_MAX_ITERATIONS) || d != double(std::int64_t(d)))
        throw VaultError(BACKUP_BAD_KDF);
    return std::int64_t(d);
}

// id -> normalised folder name from a `folders` member (a later record with
// the same id wins); `bad` is the sentence for a defective list.
std::unordered_map<std::string, std::string> folder_table(const Json& owner, const char* bad)
{
    std::unordered_map<std::string, std::string> table;
    const Json& folders = member(owner, "folders");
    if (folders.is_null())
        return table;
    if (!folders.is_array())
        throw VaultError(bad);
    for (const Json& f : folders) {
        if (!f.is_object() || !f.contains("id") || !f.contains("name"))
            throw VaultError(bad);
        table[scalar_text(f["id"])] = folder_norm(f["name"]);
    }
    return table;
}

// The folder name for an entry's `folderId`. Ids are compared as text, as
// the table keys them, so a number id finds the folder whose id is that
// number; an empty or missing id finds none.
std::string folder_of(const std::unordered_map<std::string, std::string>& table, const Json& id)
{
    const std::string key = scalar_text(id);
    if (key.empty())
        return std::string();
    const auto it = table.find(key);
    return it == table.end() ? std::string() : it->second;
}

const Json& list_member(const Json& obj, const char* key, const char* bad)
{
    static const Json empty = Json::array();
    const Json& v = member(obj, key);
    if (!is_set(v))
        return empty;
    if (!v.is_array())
        throw VaultError(bad);
    return v;
}

// A card's values as stored: a list or an object is kept as its compact
// JSON text, as the Bitwarden reader keeps it.
void clean_card(Json& card)
{
    for (auto& [k, v] : card.items())
        v = card_value(v);
}

// An entry restored from a backup gets the records its type needs, so the
// editor, the health page and the exports never meet a broken entry.
void normalise_backup_entry(Json& d)
{
    const Json& type = member(d, "type");
    if (!type.is_string())
        d["type"] = "note";
    const std::string kind = d["type"].get<std::string>();
    const Json fresh = new_item(qs(kind));
    if (kind == "login" && !member(d, "login").is_object())
        d["login"] = fresh["login"];
    if (kind == "card") {
        if (!member(d, "card").is_object())
            d["card"] = fresh["card"];
        clean_card(d["card"]);
    }
}

// The entries of a list and the size of each, checked before any entry is
// made.
void check_entries(const Json& items)
{
    importing::Budget().take_entries(items.size());
    for (const Json& it : items)
        importing::Budget::check_entry(it);
}

void read_backup(const Json& file, const QString& password, std::vector<ImportEntry>& out)
{
    if (password.isEmpty())
        throw VaultError(NEED_BACKUP_PW);
    const Json& salt = member(file, "salt");
    const Json& data = member(file, "data");
    if (!salt.is_string() || !data.is_string() || !file.contains("iterations"))
        throw VaultError(BACKUP_DAMAGED);
    const std::int64_t iterations = backup_iterations(file["iterations"]);

    QByteArray key;
    try {
        key = master_bits(password, qs(salt.get<std::string>()), Json{{"type", "pbkdf2"}, {"iterations", iterations}});
    } catch (const DecodeError&) {
        throw VaultError(BACKUP_DAMAGED);
    }
    QByteArray plain;
    try {
        plain = detail::dec_utf8(key, data.get_ref<const std::string&>(), BACKUP_LABEL);
    } catch (const WrongPassword&) {
        wipe(key);
        throw VaultError(WRONG_BACKUP_PW);
    } catch (...) {
        wipe(key);
        throw;
    }
    wipe(key);
    Json body;
    try {
        body = parse_json(plain);
    } catch (const JsonError&) {
        wipe(plain);
        throw VaultError(BACKUP_DAMAGED);
    }
    wipe(plain);
    if (!body.is_object())
        throw VaultError(BACKUP_DAMAGED);

    const auto folders = folder_table(body, BACKUP_DAMAGED);
    const Json& items = member(body, "items");
    if (!items.is_null() && !items.is_array())
        throw VaultError(BACKUP_DAMAGED);
    if (items.is_array()) {
        check_entries(items);
        out.reserve(items.size());
        for (const Json& it : items) {
            if (!it.is_object())
                throw VaultError(BACKUP_DAMAGED);
            Json d = it;
            d["folderId"] = folder_of(folders, member(it, "folderId"));
            normalise_backup_entry(d);
            out.push_back(finish_entry(std::move(d)));
        }
    }
}

// The notes of a Bitwarden identity: one "key: value" line per member that
// is set, in file order, then a blank line and the item's own notes.
std::string identity_notes(const Json& identity, const std::string& notes)
{
    std::string lines;
    if (identity.is_object()) {
        for (const auto& [k, v] : identity.items()) {
            if (!is_set(v))
                continue;
            if (!lines.empty())
                lines += '\n';
            lines += k;
            lines += ": ";
            lines += v.is_string() ? v.get_ref<const std::string&>() : v.dump();
        }
    }
    if (lines.empty())
        return notes;
    if (!notes.empty())
        lines += "\n\n" + notes;
    return lines;
}

Json bitwarden_entry(const Json& item, const std::unordered_map<std::string, std::string>& folders)
{
    if (!item.is_object())
        throw VaultError(BW_DAMAGED);
    Json fields = Json::array();
    for (const Json& f : list_member(item, "fields", BW_DAMAGED)) {
        if (!f.is_object())
            throw VaultError(BW_DAMAGED);
        fields.push_back(Json{{"name", set_text(member(f, "name"))},
                              {"value", set_text(member(f, "value"))},
                              {"hidden", is_number_one(member(f, "type"))}});
    }
    const Json& type = member(item, "type");
    const char* kind = is_number(type, 1) ? "login" : is_number(type, 3) ? "card" : "note";
    Json d = new_item(QString::fromLatin1(kind), qs(folder_of(folders, member(item, "folderId"))));
    const std::string name = set_text(member(item, "name"));
    d["name"] = name.empty() ? std::string("Imported") : name;
    d["favorite"] = is_set(member(item, "favorite"));
    d["notes"] = set_text(member(item, "notes"));
    d["fields"] = std::move(fields);

    if (is_number(type, 1)) {
        const Json& login = member(item, "login");
        Json uris = Json::array();
        for (const Json& u : list_member(login, "uris", BW_DAMAGED)) {
            if (!u.is_object())
                throw VaultError(BW_DAMAGED);
            const std::string uri = set_text(member(u, "uri"));
            if (!uri.empty())
                uris.push_back(uri);
        }
        // new_item's login record has these members in this order.
        Json& rec = d["login"];
        rec["username"] = set_text(member(login, "username"));
        rec["password"] = set_text(member(login, "password"));
        rec["totp"] = set_text(member(login, "totp"));
        rec["uris"] = std::move(uris);
    } else if (is_number(type, 3)) {
        const Json& card = member(item, "card");
        // A value as it is (a number stays a number); a list or an object
        // as its compact JSON text, as an identity's values are.
        auto value = [&](const char* key) {
            const Json& v = member(card, key);
            if (!is_set(v))
                return Json("");
            return card_value(v);
        };
        d["card"] = Json{{"holder", value("cardholderName")}, {"brand", value("brand")},
                         {"number", value("number")},         {"expMonth", value("expMonth")},
                         {"expYear", value("expYear")},       {"code", value("code")}};
    } else if (is_number(type, 4) && is_set(member(item, "identity"))) {
        d["notes"] = identity_notes(item["identity"], d["notes"].get<std::string>());
    }
    return d;
}

void read_bitwarden(const Json& file, std::vector<ImportEntry>& out)
{
    if (is_set(member(file, "encrypted")))
        throw VaultError(BW_ENCRYPTED);
    const auto folders = folder_table(file, BW_DAMAGED);
    const Json& items = file["items"];
    check_entries(items);
    out.reserve(items.size());
    for (const Json& it : items)
        out.push_back(finish_entry(bitwarden_entry(it, folders)));
}

// Whether the first character after JSON white space opens an object.
bool starts_object(const QByteArray& text)
{
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        return c == '{';
    }
    return false;
}

} // namespace

namespace importing {

void Budget::check_entry(const Json& d)
{
    const Json& fields = member(d, "fields");
    const Json& uris = member(member(d, "login"), "uris");
    if ((fields.is_array() && fields.size() > IMPORT_MAX_FIELDS) || (uris.is_array() && uris.size() > IMPORT_MAX_URIS))
        throw VaultError(too_big_text());
}

std::string Budget::too_many_text()
{
    return "That file holds more than can be imported at once (at most 500,000 entries).";
}

std::string Budget::too_big_text()
{
    return "That file holds an entry with more than can be imported (at most 1,000 custom fields and 1,000 web "
           "addresses per entry).";
}

ImportEntry finish_entry(Json d)
{
    const Json& held = member(d, "folderId");
    std::string folder = held.is_string() ? held.get<std::string>() : std::string();
    d.erase("_folder");
    d["folderId"] = "";
    d["_folder"] = std::move(folder);
    return ImportEntry(d);
}

} // namespace importing

std::vector<ImportEntry> parse_import(const QString& text, const QString& backup_password)
{
    return parse_import(text.toUtf8(), backup_password);
}

std::vector<ImportEntry> parse_import(const QByteArray& text, const QString& backup_password)
{
    // Only a JSON object is ever read as JSON; any other text goes to the
    // CSV reader, so it is not parsed for nothing first.
    Json doc;
    bool json = starts_object(text);
    if (json) {
        try {
            doc = parse_json(text);
        } catch (const JsonError&) {
            json = false;
        }
    }
    std::vector<ImportEntry> entries;
    const Json& format = member(doc, "format");
    if (json && format.is_string() && format.get_ref<const std::string&>() == BACKUP_FORMAT)
        read_backup(doc, backup_password, entries);
    else if (json && member(doc, "items").is_array())
        read_bitwarden(doc, entries);
    else if (json && doc.is_object() && is_set(member(doc, "encrypted")))
        // Bitwarden's password-protected export: everything sealed in `data`.
        throw VaultError(BW_PROTECTED);
    else
        each_csv_entry(text, [&](Json&& d) { entries.push_back(finish_entry(std::move(d))); });
    if (entries.empty())
        throw VaultError(NO_ITEMS);
    return entries;
}


} // namespace vk
