#include "vellkeep/core/vault.h"

#include "vellkeep/core/clock.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/core/text.h"

namespace vk {

namespace {
[[noreturn]] void not_yet() { throw VaultError("not yet"); }
} // namespace

QString _now() { return iso_now(); }

Json new_item(const QString& kind, const QString& folder_id)
{
    Json d = Json::object();
    d["type"] = u8(kind);
    d["name"] = "";
    d["folderId"] = u8(folder_id);
    d["favorite"] = false;
    d["notes"] = "";
    d["fields"] = Json::array();
    d["created"] = now_ms();
    if (kind == QLatin1String("login"))
        d["login"] = Json{{"username", ""}, {"password", ""}, {"totp", ""}, {"uris", Json::array()}};
    else if (kind == QLatin1String("card"))
        d["card"] = Json{{"holder", ""}, {"brand", ""}, {"number", ""}, {"expMonth", ""}, {"expYear", ""}, {"code", ""}};
    return d;
}

Vault::Vault(QString path, Json doc, QByteArray vault_key, QByteArray master)
    : path_(std::move(path)), doc_(std::move(doc)), vault_key_(std::move(vault_key)), master_(std::move(master))
{
}

Vault::~Vault() = default;

Json Vault::read_doc(const QString&) { not_yet(); }
std::shared_ptr<Vault> Vault::open(const QString&, const QString&, const YubiKeyResponse&) { not_yet(); }
std::shared_ptr<Vault> Vault::open_with_recovery(const QString&, const QString&) { not_yet(); }
std::pair<std::shared_ptr<Vault>, QString> Vault::create(const QString&, const QString&) { not_yet(); }
std::pair<std::shared_ptr<Vault>, QString> Vault::create(const QString&, const QString&, const Json&) { not_yet(); }

std::vector<ItemRecord> Vault::live() const { return live_of(items_); }
ItemRecord Vault::get(const QString& item_id) const { return get_of(items_, item_id); }
QString Vault::put_item(Json, const QString&) { not_yet(); }
void Vault::trash(const QString&, bool) { not_yet(); }
void Vault::delete_forever(const QString&) { not_yet(); }
void Vault::empty_trash() { not_yet(); }
QString Vault::add_folder(const QString&) { not_yet(); }
void Vault::rename_folder(const QString&, const QString&) { not_yet(); }
void Vault::delete_folder(const QString&) { not_yet(); }
void Vault::save() { not_yet(); }
void Vault::lock()
{
    vault_key_.clear();
    master_.clear();
    items_.clear();
    folders_.clear();
}

bool Vault::refresh() { not_yet(); }
void Vault::set_master_password(const QString&) { not_yet(); }
void Vault::set_master_password(const QString&, const Json&) { not_yet(); }
QString Vault::new_recovery_key() { not_yet(); }
void Vault::remove_recovery_key() { not_yet(); }
Json Vault::add_yubikey(const QString&, std::optional<std::int64_t>, const QByteArray&, const QByteArray&) { not_yet(); }
void Vault::remove_yubikey(const QString&) { not_yet(); }
void Vault::set_require_yubikey(bool) { not_yet(); }
void Vault::mark_synced(const QString&) { not_yet(); }
std::string Vault::_fp(const Json&) { not_yet(); }
void Vault::_take_snapshot() { not_yet(); }
void Vault::_stamp_changes(std::int64_t) { not_yet(); }
void Vault::_merge_from(const Json&) { not_yet(); }

} // namespace vk
