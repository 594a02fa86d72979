// Merging what another computer saved to the same vault file.

#include <algorithm>
#include <unordered_map>
#include <vector>

#include <openssl/crypto.h>

#include "vellkeep/core/crypto.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vault.h"
#include "vellkeep/core/vaultmemento.h"
#include "vellkeep/platform/fileops.h"

namespace vk {

namespace {

double number(const Json& v, double absent)
{
    return v.is_number() ? v.get<double>() : absent;
}

double changed_of(const Json& r) { return number(member(r, "changed"), 0); }

// Both tombstone maps joined: every id of both, the larger time where both
// have one. Looked up through a hash index, so that joining stays linear in
// the number of tombstones.
Json join_tombs(const Json& disk, const Json& mine)
{
    Json out = disk.is_object() ? disk : Json::object();
    if (!mine.is_object())
        return out;
    MemberIndex at(out);
    for (const auto& [key, time] : members_of(mine)) {
        Json* d = at.find(key);
        if (!d)
            at.set(key, number(time, 0) >= 0 ? time : Json(0));
        else if (number(time, 0) >= number(*d, 0))
            *d = time;
    }
    return out;
}

// The tombstone times by id.
std::unordered_map<std::string, double> tomb_index(const Json& tombs)
{
    std::unordered_map<std::string, double> out;
    if (!tombs.is_object())
        return out;
    out.reserve(tombs.size() * 2);
    for (auto it = tombs.begin(); it != tombs.end(); ++it)
        out.emplace(it.key(), number(*it, -1));
    return out;
}

// Entries or folders: newer `changed` wins, records only on the disk go
// after ours, then tombstones remove what they are not older than.
// `before_change` is called with each record of `mine` before the disk's
// record is assigned into it.
template <class F> RecordList merge_records(const RecordList& mine, const Json& disk, const Json& tombs, F&& before_change)
{
    RecordList index;
    index.reserve(mine.size());
    std::unordered_map<std::string, size_t> pos;
    pos.reserve(mine.size() * 2);
    for (const auto& r : mine) {
        const std::string id = u8(json_text(member(*r, "id")));
        const auto it = pos.find(id);
        if (it == pos.end()) {
            pos.emplace(id, index.size());
            index.push_back(r);
        } else {
            index[it->second] = r;
        }
    }
    if (disk.is_array()) {
        for (const auto& dr : disk) {
            if (!dr.is_object())
                continue;
            const std::string id = u8(json_text(member(dr, "id")));
            const auto it = pos.find(id);
            if (it == pos.end()) {
                pos.emplace(id, index.size());
                index.push_back(make_record(dr));
            } else if (changed_of(dr) > changed_of(*index[it->second])) {
                // Assigned into the same object: handles held stay on it.
                before_change(index[it->second]);
                *index[it->second] = dr;
            }
        }
    }
    const auto tomb = tomb_index(tombs);
    RecordList kept;
    kept.reserve(index.size());
    for (const auto& r : index) {
        const auto t = tomb.find(u8(json_text(member(*r, "id"))));
        if (changed_of(*r) > (t == tomb.end() ? -1.0 : t->second))
            kept.push_back(r);
    }
    return kept;
}

double last_sync(const Json& settings) { return number(member(member(settings, "cloudSync"), "lastSync"), 0); }

} // namespace

void Vault::_merge_from(const Json& disk)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    const ChangeNote note(*this);
    // The records are changed in place below.
    settle();
    // What comes in makes the fingerprints of the stamping stale.
    stamped_.clear();
    Json payload = Json::object();
    const bool opened = is_set(member(disk, "data"));
    if (opened) {
        QByteArray plain;
        try {
            plain = detail::open_data(vault_key_, member(disk, "data"));
        } catch (const WrongPassword&) {
            throw VaultError("This vault file was changed on another device and can't be merged here. "
                             "Close it and open it again (your last change was not saved).");
        }
        try {
            payload = detail::parse_payload(plain);
        } catch (const JsonError&) {
            OPENSSL_cleanse(plain.data(), size_t(plain.size()));
            throw VaultError("Damaged data");
        } catch (...) {
            OPENSSL_cleanse(plain.data(), size_t(plain.size()));
            throw;
        }
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        if (!payload.is_object())
            throw VaultError("Damaged data");
    }
    const Json& dsettings_raw = member(payload, "settings");
    const Json dsettings = dsettings_raw.is_object() ? dsettings_raw : Json::object();
    if (!settings_.is_object())
        settings_ = Json::object();

    Json purged = join_tombs(member(dsettings, "purged"), member(settings_, "purged"));
    Json fpurged = join_tombs(member(dsettings, "purgedFolders"), member(settings_, "purgedFolders"));

    const auto before_change = [this](const std::shared_ptr<Json>& r) { Memento::before_change(*this, r); };
    items_ = merge_records(items_, member(payload, "items"), purged, before_change);
    folders_ = merge_records(folders_, member(payload, "folders"), fpurged, before_change);
    sort_folders(folders_);

    settings_["purged"] = std::move(purged);
    settings_["purgedFolders"] = std::move(fpurged);
    if (!is_set(member(settings_, "cloud")) && is_set(member(dsettings, "cloud")))
        settings_["cloud"] = member(dsettings, "cloud");
    // The disk's whole sync state, also when it has none (its lastSync then
    // counts as 0, which beats only a damaged negative one here).
    if (last_sync(dsettings) > last_sync(settings_)) {
        const Json& state = member(dsettings, "cloudSync");
        if (dsettings.contains("cloudSync"))
            settings_["cloudSync"] = state;
        else
            settings_.erase("cloudSync");
    }

    // The key slots follow the file only when the file's data is present and
    // opened under this vault's key: a document without data, or of another
    // vault, never hands us its slots.
    if (opened)
        for (const char* k : {"kdf", "salt", "keys", "requireYubiKey"})
            if (disk.contains(k))
                doc_[k] = disk[k];

    rebuild_saved_pw();
}

bool Vault::refresh()
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return refresh_held();
}

bool Vault::refresh_held()
{
    Json disk;
    try {
        disk = detail::parse_doc(fileops::read_file(path_));
    } catch (...) {
        return false;
    }
    if (!disk.is_object())
        return false;
    const Json& fmt = member(disk, "format");
    if (!fmt.is_string() || fmt.get_ref<const std::string&>() != FORMAT)
        return false;
    const Json& rev = member(disk, "rev");
    if (!is_set(rev) || rev == rev_)
        return false;
    _merge_from(disk);
    rev_ = rev;
    doc_["data"] = member(disk, "data");
    doc_["updated"] = member(disk, "updated");
    doc_["rev"] = rev;
    _take_snapshot();
    return true;
}

} // namespace vk
