// Change tracking: which entries and folders changed since the last load,
// refresh or save, their `changed` stamps and the tombstones of removed ones.

#include <algorithm>
#include <array>
#include <cstdint>
#include <future>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <openssl/evp.h>

#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/parallel.h"
#include "vellkeep/core/secret.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vault.h"
#include "vellkeep/core/vaultmemento.h"

namespace vk {

namespace {

constexpr std::int64_t TOMBSTONE_AGE_MS = 15552000000LL; // 180 days
// From this many entries on, an open fills its maps on a thread of its own.
constexpr size_t BACKGROUND_INDEX = 4096;

QString id_of(const Json& r) { return json_text(member(r, "id")); }

// Whether the record's id is `known`, compared as id_of(r) == known would,
// without making the text of the id: an id of plain ASCII only (as this
// program makes them) is compared character by character, and anything
// else as text.
bool has_id(const Json& r, const QString& known)
{
    const Json& id = member(r, "id");
    if (!id.is_string())
        return known.isEmpty();
    const std::string& text = id.get_ref<const std::string&>();
    if (qsizetype(text.size()) != known.size())
        return id_of(r) == known;
    const QChar* k = known.constData();
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80)
            return id_of(r) == known;
        if (k[i].unicode() != c)
            return false;
    }
    return true;
}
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
    auto is_kept = [cutoff](const Json& stamp) { return stamp.is_number() && stamp.get<double>() >= double(cutoff); };
    const auto& now = members_of(map);
    if (std::all_of(now.begin(), now.end(), [&](const auto& kv) { return is_kept(kv.second); }))
        return;
    Json kept = Json::object();
    auto& out = members_of(kept);
    auto& in = members_of(map);
    out.reserve(in.size());
    for (auto& kv : in)
        if (is_kept(kv.second))
            out.emplace_back(kv.first, std::move(kv.second));
    map = std::move(kept);
}

// Fingerprints as the snapshot keeps them: the SHA-256 of the fingerprint
// text, in hex. The text holds the entry's secrets, so it lives only in a
// buffer that is overwritten after use; equal texts give equal digests.
class Fingerprinter {
public:
    // The digest is set up once: setting it up again for every entry goes
    // through the library's global algorithm lock, which the threads of a
    // large list then wait on.
    Fingerprinter() : ctx_(EVP_MD_CTX_new())
    {
        text_.reserve(4096);
        if (ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
            EVP_MD_CTX_free(ctx_);
            ctx_ = nullptr;
        }
    }
    ~Fingerprinter()
    {
        if (!text_.empty())
            OPENSSL_cleanse(text_.data(), text_.capacity());
        EVP_MD_CTX_free(ctx_);
    }
    Fingerprinter(const Fingerprinter&) = delete;
    Fingerprinter& operator=(const Fingerprinter&) = delete;

    // The digest of the entry, as its 64 hex digits.
    using Hex = std::array<char, 64>;
    std::string operator()(const Json& item)
    {
        Hex hex;
        (*this)(item, hex);
        return std::string(hex.data(), hex.size());
    }

    void operator()(const Json& item, Hex& out)
    {
        if (!text_.empty())
            OPENSSL_cleanse(text_.data(), text_.size());
        text_.clear();
        text_ += '[';
        dump_json_to(text_, member(item, "d"), JSON_SORTED);
        text_ += is_set(member(item, "deleted")) ? ",true]" : ",false]";
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (!ctx_ || EVP_DigestInit_ex(ctx_, nullptr, nullptr) != 1
            || EVP_DigestUpdate(ctx_, text_.data(), text_.size()) != 1 || EVP_DigestFinal_ex(ctx_, md, &len) != 1)
            throw std::runtime_error("SHA-256 is not available.");
        if (len != out.size() / 2)
            throw std::runtime_error("SHA-256 is not available.");
        static const char* const HEX = "0123456789abcdef";
        for (unsigned int i = 0; i < len; ++i) {
            out[2 * i] = HEX[md[i] >> 4];
            out[2 * i + 1] = HEX[md[i] & 15];
        }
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

// What the indexing after a load learns of each entry, in list order.
struct EntryFacts {
    std::vector<QString> ids, passwords;
    std::vector<std::string> digests;
};

// The id, login password and fingerprint digest of every entry, in one pass
// on several cores for a large list.
EntryFacts entry_facts(const RecordList& items)
{
    EntryFacts out;
    out.ids.resize(items.size());
    out.passwords.resize(items.size());
    out.digests.resize(items.size());
    parallel_ranges(items.size(), 1024, [&](size_t from, size_t to) {
        Fingerprinter fp;
        for (size_t i = from; i < to; ++i) {
            const Json& r = *items[i];
            out.ids[i] = id_of(r);
            out.passwords[i] = json_text(member(member(member(r, "d"), "login"), "password"));
            out.digests[i] = fp(r);
        }
    });
    return out;
}

// The ids of a list's records, each made once, on several cores for a
// large list.
std::vector<QString> ids_of(const RecordList& list)
{
    std::vector<QString> out(list.size());
    parallel_ranges(list.size(), 2048, [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            out[i] = id_of(*list[i]);
    });
    return out;
}

// Where each id of a list goes when its records are put into a map one
// after the other (insert_or_assign): `last` holds, in the map's key order,
// the list position whose value the map keeps for each distinct id (its
// last record), `first` marks the position of each id's first record (the
// order in which the ids first came). Sorting once and filling the map
// from its end is much cheaper than a search per record.
struct KeyedOrder {
    std::vector<size_t> last;
    std::vector<char> first;
};

KeyedOrder keyed_order(const std::vector<QString>& ids)
{
    std::vector<size_t> at(ids.size());
    for (size_t i = 0; i < at.size(); ++i)
        at[i] = i;
    std::sort(at.begin(), at.end(), [&](size_t a, size_t b) {
        const int c = ids[a].compare(ids[b]);
        return c != 0 ? c < 0 : a < b;
    });
    KeyedOrder out;
    out.first.assign(ids.size(), 0);
    for (size_t k = 0; k < at.size();) {
        size_t e = k + 1;
        while (e < at.size() && ids[at[e]] == ids[at[k]])
            ++e;
        out.first[at[k]] = 1;
        out.last.push_back(at[e - 1]);
        k = e;
    }
    return out;
}

// Fills `map` (emptied first) with id -> value(position), as putting the
// records in list order would.
template <class Map, class Value>
void fill_in_order(Map& map, const std::vector<QString>& ids, const KeyedOrder& keyed, Value&& value)
{
    map.clear();
    if constexpr (requires { map.reserve(size_t(1)); })
        map.reserve(keyed.last.size());
    for (size_t i : keyed.last)
        map.emplace_hint(map.end(), ids[i], value(i));
}

std::vector<QString> first_ids(const std::vector<QString>& ids, const KeyedOrder& keyed)
{
    std::vector<QString> out;
    out.reserve(keyed.last.size());
    for (size_t i = 0; i < ids.size(); ++i)
        if (keyed.first[i])
            out.push_back(ids[i]);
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
    stamped_.clear();
    snapshot_after_save();
}

void Vault::snapshot_after_save()
{
    settle();
    // What the stamping of this save found still holds when the list is the
    // one stamped (no merge came in between): the records have not changed
    // since, apart from their `changed` stamps.
    const size_t n = items_.size();
    bool reuse = stamped_.size() == n;
    for (size_t i = 0; reuse && i < n; ++i)
        reuse = stamped_[i].record == items_[i].get();
    // The common save: the same distinct ids in the same order as the
    // snapshot; only the fingerprints change.
    bool same_ids = reuse && stamped_distinct_ && snap_.size() == n && snap_order_.size() == n;
    for (size_t i = 0; same_ids && i < n; ++i)
        same_ids = stamped_[i].known && stamped_[i].id == snap_order_[i];
    if (same_ids) {
        // n different ids, all in the snapshot of n keys: the same keys.
        for (Stamped& s : stamped_)
            if (s.known == 1)
                snap_.find(s.id)->second.assign(s.digest.data(), s.digest.size());
        stamped_.clear();
        snapshot_folders();
        return;
    }
    std::vector<std::string> digests;
    std::vector<QString> ids;
    if (reuse) {
        digests.reserve(n);
        ids.reserve(n);
        for (Stamped& s : stamped_) {
            digests.emplace_back(s.digest.data(), s.digest.size());
            ids.push_back(std::move(s.id));
        }
    } else {
        digests = fingerprints(items_);
        ids = ids_of(items_);
    }
    stamped_.clear();
    const KeyedOrder keyed = keyed_order(ids);
    fill_in_order(snap_, ids, keyed, [&](size_t i) { return std::move(digests[i]); });
    snap_order_ = first_ids(ids, keyed);
    snapshot_folders();
}

void Vault::snapshot_folders()
{
    std::map<QString, QString> fsnap;
    std::vector<QString> forder;
    forder.reserve(folders_.size());
    for (const auto& f : folders_) {
        QString id = id_of(*f);
        auto [it, added] = fsnap.insert_or_assign(id, name_of(*f));
        if (added)
            forder.push_back(std::move(id));
    }
    fsnap_ = std::move(fsnap);
    fsnap_order_ = std::move(forder);
}

void Vault::index_after_load()
{
    stamped_.clear();
    snapshot_folders();
    // The pass over the entries reads a list of its own of the same records:
    // for a large list it runs on a thread of its own while the vault is in
    // use, and every change to a record waits for it first.
    auto fill = [this, records = items_]() mutable {
        EntryFacts facts = entry_facts(records);
        records = RecordList();
        const KeyedOrder keyed = keyed_order(facts.ids);
        fill_in_order(saved_pw_, facts.ids, keyed, [&](size_t i) { return std::move(facts.passwords[i]); });
        fill_in_order(snap_, facts.ids, keyed, [&](size_t i) { return std::move(facts.digests[i]); });
        snap_order_ = first_ids(facts.ids, keyed);
    };
    settle();
    if (items_.size() >= BACKGROUND_INDEX) {
        try {
            std::lock_guard<std::mutex> g(indexing_mutex_);
            indexing_ = std::async(std::launch::async, std::move(fill));
            return;
        } catch (const std::system_error&) {
            // No thread to be had: filled here.
        }
    }
    fill();
}

void Vault::settle() const
{
    std::lock_guard<std::mutex> g(indexing_mutex_);
    if (indexing_.valid())
        indexing_.get();
}

namespace {

// Sets the tombstone of every id of `snap` that is not `present`: first in
// the order the snapshot was taken, then any id added to it since, in the
// order of the ids.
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
    std::vector<QString> since;
    for (const auto& kv : snap)
        if (!seen.count(kv.first) && !present.count(kv.first))
            since.push_back(kv.first);
    std::sort(since.begin(), since.end());
    for (const QString& id : since)
        index.set(u8(id), now_ms);
}

} // namespace

void Vault::_stamp_changes(std::int64_t now_ms)
{
    settle();
    if (!settings_.is_object())
        settings_ = Json::object();
    // Each entry's id, fingerprint and whether the snapshot holds it (and
    // with which fingerprint), on several cores for a large list: the
    // snapshot is only read meanwhile.
    const size_t n = items_.size();
    stamped_.clear();
    stamped_.resize(n);
    // The snapshot member each entry found (nullptr: none), to tell how many
    // different ids of the snapshot are still in the list.
    std::vector<const std::string*> found(n);
    const auto learn = [&](size_t from, size_t to) {
        Fingerprinter fp;
        for (size_t i = from; i < to; ++i) {
            Stamped& s = stamped_[i];
            s.record = items_[i].get();
            // Most entries sit where the snapshot saw them: they share its
            // text of their id.
            if (i < snap_order_.size() && has_id(*items_[i], snap_order_[i]))
                s.id = snap_order_[i];
            else
                s.id = id_of(*items_[i]);
            fp(*items_[i], s.digest);
            const auto it = snap_.find(s.id);
            found[i] = it == snap_.end() ? nullptr : &it->second;
            // 0: not in the snapshot, 1: in it and changed, 2: in it, unchanged.
            const std::string_view digest(s.digest.data(), s.digest.size());
            s.known = !found[i] ? 0 : *found[i] == digest ? 2 : 1;
        }
    };
    try {
        parallel_ranges(n, 1024, learn);
    } catch (...) {
        stamped_.clear();
        throw;
    }
    for (size_t i = 0; i < n; ++i) {
        if (stamped_[i].known != 2) {
            Memento::before_change(*this, items_[i]);
            (*items_[i])["changed"] = now_ms;
        }
    }
    // Distinct ids of the snapshot still in the list; the entries' ids are
    // all different when each found another member and none was missing.
    std::vector<const std::string*> hits;
    hits.reserve(n);
    for (const std::string* f : found)
        if (f)
            hits.push_back(f);
    const bool all_known = hits.size() == n;
    std::sort(hits.begin(), hits.end(), std::less<const std::string*>());
    const size_t kept = size_t(std::unique(hits.begin(), hits.end()) - hits.begin());
    stamped_distinct_ = all_known && kept == n;
    // Tombstones only when some id of the snapshot is gone.
    if (kept != snap_.size()) {
        std::unordered_set<QString> present;
        present.reserve(n * 2);
        for (const Stamped& st : stamped_)
            present.insert(st.id);
        bury(snap_, snap_order_, present, tomb_map(settings_, "purged"), now_ms);
    } else {
        tomb_map(settings_, "purged");
    }

    std::unordered_set<QString> fpresent;
    for (auto& f : folders_) {
        const QString id = id_of(*f);
        fpresent.insert(id);
        const auto it = fsnap_.find(id);
        if (it == fsnap_.end() || it->second != name_of(*f)) {
            Memento::before_change(*this, f);
            (*f)["changed"] = now_ms;
        }
    }
    bury(fsnap_, fsnap_order_, fpresent, tomb_map(settings_, "purgedFolders"), now_ms);

    const std::int64_t cutoff = now_ms - TOMBSTONE_AGE_MS;
    drop_old(tomb_map(settings_, "purged"), cutoff);
    drop_old(tomb_map(settings_, "purgedFolders"), cutoff);
}

void Vault::mark_synced(const QString& item_or_folder_id)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    settle();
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

void Vault::mark_synced(const std::vector<QString>& ids)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    settle();
    if (ids.empty())
        return;
    // Marking an id takes the last record of each list that holds it; ids
    // that are in neither list change nothing.
    std::unordered_map<QString, size_t> last_item, last_folder;
    last_item.reserve(ids.size() * 2);
    for (const QString& id : ids) {
        last_item.emplace(id, SIZE_MAX);
        last_folder.emplace(id, SIZE_MAX);
    }
    for (size_t i = 0; i < items_.size(); ++i) {
        const auto it = last_item.find(id_of(*items_[i]));
        if (it != last_item.end())
            it->second = i;
    }
    for (size_t i = 0; i < folders_.size(); ++i) {
        const auto it = last_folder.find(id_of(*folders_[i]));
        if (it != last_folder.end())
            it->second = i;
    }
    RecordList marked;
    std::unordered_map<size_t, size_t> digest_of; // item index -> index into `marked`
    for (const auto& kv : last_item)
        if (kv.second != SIZE_MAX && digest_of.emplace(kv.second, marked.size()).second)
            marked.push_back(items_[kv.second]);
    const std::vector<std::string> digests = fingerprints(marked);
    // In the order of `ids`, so that the snapshot order is the one marking
    // them one after the other would give.
    for (const QString& id : ids) {
        const size_t i = last_item.at(id);
        if (i != SIZE_MAX && snap_.insert_or_assign(id, digests[digest_of.at(i)]).second)
            snap_order_.push_back(id);
        const size_t f = last_folder.at(id);
        if (f != SIZE_MAX && fsnap_.insert_or_assign(id, name_of(*folders_[f])).second)
            fsnap_order_.push_back(id);
    }
}

void Vault::Memento::take(const Vault& v, bool whole)
{
    v.settle();
    whole_ = whole;
    items = v.items_;
    folders = v.folders_;
    if (whole) {
        kept.reserve(items.size() + folders.size());
        for (const auto& r : items)
            kept.emplace_back(r, *r);
        for (const auto& r : folders)
            kept.emplace_back(r, *r);
    }
    fields(*this, v, [](auto& mine, const auto& vaults) { mine = vaults; });
}

void Vault::Memento::put_back(Vault& v)
{
    for (auto& [rec, value] : kept)
        *rec = std::move(value);
    v.items_ = std::move(items);
    v.folders_ = std::move(folders);
    fields(*this, v, [](auto& mine, auto& vaults) { vaults = std::move(mine); });
}

Vault::Memento Vault::memento() const
{
    Memento m;
    m.take(*this, true);
    return m;
}

void Vault::restore(Memento& m)
{
    const ChangeNote note(*this);
    settle();
    m.put_back(*this);
}

} // namespace vk
