// Change tracking: which entries and folders changed since the last load,
// refresh or save, their `changed` stamps and the tombstones of removed ones.

#include <unordered_set>
#include <vector>

#include <openssl/evp.h>

#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/parallel.h"
#include "vellkeep/core/secret.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vault.h"

namespace vk {

namespace {

constexpr std::int64_t TOMBSTONE_AGE_MS = 15552000000LL; // 180 days

QString id_of(const Json& r) { return json_text(member(r, "id")); }
QString name_of(const Json& f) { return json_text(member(f, "name")); }

// The tombstone map `key` of the settings, made an empty object when it is
// missing (or not a map).
Json& tomb_map(Json& settings, const char* key)
{
    Json& m = settings[key];
    if (!m.is_object())
        m = Json::object();
    return m;
}

// Drops the tombstones older than `cutoff` (and any that is no number),
// keeping the order of the others. The map's keys are unique already, so
// the kept members are moved over as they are.
void drop_old(Json& map, std::int64_t cutoff)
{
    Json kept = Json::object();
    auto& out = members_of(kept);
    auto& in = members_of(map);
    out.reserve(in.size());
    for (auto& kv : in)
        if (kv.second.is_number() && kv.second.get<double>() >= double(cutoff))
            out.emplace_back(kv.first, std::move(kv.second));
    map = std::move(kept);
}

// Fingerprints as the snapshot keeps them: the SHA-256 of the fingerprint
// text, in hex. The text holds the entry's secrets, so it lives only in a
// buffer that is overwritten after use; equal texts give equal digests.
class Fingerprinter {
public:
    Fingerprinter() : ctx_(EVP_MD_CTX_new()) { text_.reserve(4096); }
    ~Fingerprinter()
    {
        if (!text_.empty())
            OPENSSL_cleanse(text_.data(), text_.capacity());
        EVP_MD_CTX_free(ctx_);
    }
    Fingerprinter(const Fingerprinter&) = delete;
    Fingerprinter& operator=(const Fingerprinter&) = delete;

    std::string operator()(const Json& item)
    {
        if (!text_.empty())
            OPENSSL_cleanse(text_.data(), text_.size());
        text_.clear();
        text_ += '[';
        dump_json_to(text_, member(item, "d"), JSON_SORTED);
        text_ += is_set(member(item, "deleted")) ? ",true]" : ",false]";
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1
            || EVP_DigestUpdate(ctx_, text_.data(), text_.size()) != 1 || EVP_DigestFinal_ex(ctx_, md, &len) != 1)
            throw std::runtime_error("SHA-256 is not available.");
        static const char* const HEX = "0123456789abcdef";
        std::string out(size_t(len) * 2, '0');
        for (unsigned int i = 0; i < len; ++i) {
            out[2 * i] = HEX[md[i] >> 4];
            out[2 * i + 1] = HEX[md[i] & 15];
        }
        return out;
    }

private:
    EVP_MD_CTX* ctx_;
    SecretText text_;
};

// The fingerprint digests of all entries, in list order; large lists are
// split over the cores.
std::vector<std::string> fingerprints(const RecordList& items)
{
    std::vector<std::string> out(items.size());
    parallel_ranges(items.size(), 1024, [&](size_t from, size_t to) {
        Fingerprinter fp;
        for (size_t i = from; i < to; ++i)
            out[i] = fp(*items[i]);
    });
    return out;
}

} // namespace

std::string Vault::_fp(const Json& item)
{
    // The two-element array [d, in trash], written without copying d.
    std::string out;
    out.reserve(512);
    out += '[';
    out += dump_json(member(item, "d"), JSON_SORTED);
    out += is_set(member(item, "deleted")) ? ",true]" : ",false]";
    return out;
}

void Vault::_take_snapshot()
{
    stamp_fps_.clear();
    snapshot_after_save();
}

void Vault::snapshot_after_save()
{
    // The fingerprints the stamping of this save computed still hold when
    // the list is the one stamped (no merge came in between): the records
    // have not changed since, apart from their `changed` stamps.
    bool reuse = stamp_fps_.size() == items_.size();
    for (size_t i = 0; reuse && i < items_.size(); ++i)
        reuse = stamp_fps_[i].first == items_[i].get();
    std::vector<std::string> fresh;
    if (!reuse)
        fresh = fingerprints(items_);
    std::map<QString, std::string> snap;
    std::vector<QString> order;
    order.reserve(items_.size());
    for (size_t i = 0; i < items_.size(); ++i) {
        const Json& r = *items_[i];
        QString id = id_of(r);
        auto [it, added] = snap.insert_or_assign(id, reuse ? std::move(stamp_fps_[i].second) : std::move(fresh[i]));
        if (added)
            order.push_back(std::move(id));
    }
    stamp_fps_.clear();
    std::map<QString, QString> fsnap;
    std::vector<QString> forder;
    forder.reserve(folders_.size());
    for (const auto& f : folders_) {
        QString id = id_of(*f);
        auto [it, added] = fsnap.insert_or_assign(id, name_of(*f));
        if (added)
            forder.push_back(std::move(id));
    }
    snap_ = std::move(snap);
    fsnap_ = std::move(fsnap);
    snap_order_ = std::move(order);
    fsnap_order_ = std::move(forder);
}

namespace {

// Sets the tombstone of every id of `snap` that is not `present`: first in
// the order the snapshot was taken, then any id added to it since.
template <class Snap>
void bury(const Snap& snap, const std::vector<QString>& order, const std::unordered_set<QString>& present,
          Json& tombs, std::int64_t now_ms)
{
    MemberIndex index(tombs);
    std::unordered_set<QString> seen;
    seen.reserve(order.size());
    for (const QString& id : order) {
        seen.insert(id);
        if (snap.count(id) && !present.count(id))
            index.set(u8(id), now_ms);
    }
    for (const auto& kv : snap)
        if (!seen.count(kv.first) && !present.count(kv.first))
            index.set(u8(kv.first), now_ms);
}

} // namespace

void Vault::_stamp_changes(std::int64_t now_ms)
{
    if (!settings_.is_object())
        settings_ = Json::object();
    std::vector<std::string> digests = fingerprints(items_);
    std::unordered_set<QString> present;
    present.reserve(items_.size() * 2);
    stamp_fps_.clear();
    stamp_fps_.reserve(items_.size());
    for (size_t i = 0; i < items_.size(); ++i) {
        auto& r = items_[i];
        const QString id = id_of(*r);
        present.insert(id);
        std::string digest = std::move(digests[i]);
        const auto it = snap_.find(id);
        if (it == snap_.end() || it->second != digest)
            (*r)["changed"] = now_ms;
        stamp_fps_.emplace_back(r.get(), std::move(digest));
    }
    bury(snap_, snap_order_, present, tomb_map(settings_, "purged"), now_ms);

    std::unordered_set<QString> fpresent;
    for (auto& f : folders_) {
        const QString id = id_of(*f);
        fpresent.insert(id);
        const auto it = fsnap_.find(id);
        if (it == fsnap_.end() || it->second != name_of(*f))
            (*f)["changed"] = now_ms;
    }
    bury(fsnap_, fsnap_order_, fpresent, tomb_map(settings_, "purgedFolders"), now_ms);

    const std::int64_t cutoff = now_ms - TOMBSTONE_AGE_MS;
    drop_old(tomb_map(settings_, "purged"), cutoff);
    drop_old(tomb_map(settings_, "purgedFolders"), cutoff);
}

void Vault::mark_synced(const QString& item_or_folder_id)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    Fingerprinter fp;
    for (const auto& r : items_)
        if (id_of(*r) == item_or_folder_id) {
            if (snap_.insert_or_assign(item_or_folder_id, fp(*r)).second)
                snap_order_.push_back(item_or_folder_id);
        }
    for (const auto& f : folders_)
        if (id_of(*f) == item_or_folder_id) {
            if (fsnap_.insert_or_assign(item_or_folder_id, name_of(*f)).second)
                fsnap_order_.push_back(item_or_folder_id);
        }
}

} // namespace vk
