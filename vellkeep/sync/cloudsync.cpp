/*
 * Signs a vault in to a Cloud account and merges its entries and folders with the account's by a
 * three-way comparison. A successful sign-in ends in _finish, which yields a CloudLink with the
 * Api and the 32-byte vault key; sync locks the vault and gives both to a Pass. The pass fetches
 * the account's lists, handles folders before entries, and compares each record with the baseline
 * kept in the settings under "cloudSync". That baseline tells a record deleted on one side from
 * one created on the other. It is replaced only after both passes have finished, so an exception
 * in either leaves the previous one in place.
 */
#include "vellkeep/sync/cloudsync.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vellkeep/core/clock.h"
#include "vellkeep/core/crypto.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/secret.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vault.h"

namespace vk {

namespace {

const char* const NOT_LINKED = "This vault isn't linked to a Cloud account.";
const char* const PASSWORD_CHANGED = "The Cloud account's master password changed - link the vault to the Cloud again.";
const char* const NO_LISTS = "The Cloud's answer lacks its entries or folders - nothing was synced.";
const char* const NO_ID = "The Cloud sent an entry without an id - nothing more was synced.";
const char* const BAD_LINK = "This vault's Cloud link is damaged - link the vault to the Cloud again.";

// Wipes this copy of a key (data() detaches it from other copies first).
void cleanse(QByteArray& b)
{
    if (!b.isEmpty())
        OPENSSL_cleanse(b.data(), size_t(b.size()));
    b.clear();
}

// A number of a record, 0 for anything else.
double num(const Json& v)
{
    return v.is_number() ? v.get<double>() : 0.0;
}

// Cuts toward zero, so 1700.9 becomes 1700. NaN and the infinities give 0, as they have no integer
// value to convert to.
std::int64_t whole(double v)
{
    return std::isfinite(v) ? std::int64_t(std::trunc(v)) : 0;
}

// The service's idea of "set" for deleted_at: present, not null, not 0.
bool stamp_set(const Json& v)
{
    if (v.is_null())
        return false;
    if (v.is_number())
        return num(v) != 0;
    if (v.is_boolean())
        return v.get<bool>();
    // A string, array or object counts as set whatever it holds, even "".
    return true;
}

// Anything that isn't a string reads as empty, so callers that must tell a missing text from an
// empty one check is_string() first.
QString text_of(const Json& v)
{
    return v.is_string() ? qs(v.get_ref<const std::string&>()) : QString();
}

// Structural equality with objects compared regardless of member order.
bool same_json(const Json& a, const Json& b)
{
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size())
            return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            // With equal sizes, finding each member of a in b is enough; b can't hold an extra
            // one.
            const auto o = b.find(it.key());
            if (o == b.end() || !same_json(*it, *o))
                return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!same_json(a[i], b[i]))
                return false;
        return true;
    }
    return a == b;
}

// An object of the sync state read into a map that keeps its order: the
// ordered JSON object would find each id by a scan.
class Baseline {
public:
    explicit Baseline(const Json& obj)
    {
        if (!obj.is_object())
            return;
        for (auto it = obj.begin(); it != obj.end(); ++it)
            set(it.key(), *it);
    }
    // Null means that the last sync didn't know the id. The pointer leads into rows_, so adding
    // another id may invalidate it; callers finish reading it before they call set.
    const Json* get(const std::string& id) const
    {
        const auto it = at_.find(id);
        return it == at_.end() ? nullptr : &rows_[it->second].second;
    }
    void set(const std::string& id, Json value)
    {
        // The index offered to emplace is the place the new row will get, so the row must be
        // appended right after. A known id keeps its place and only its value changes.
        const auto [it, added] = at_.emplace(id, rows_.size());
        if (added)
            rows_.emplace_back(id, std::move(value));
        else
            rows_[it->second].second = std::move(value);
    }
    void erase(const std::string& id)
    {
        const auto it = at_.find(id);
        if (it == at_.end())
            return;
        // The row stays in rows_ so that the indexes in at_ remain right; gone_ makes to_json skip
        // it. Setting the id again later appends a fresh row: with rows A, B, erasing A and
        // setting it again gives the order B, A.
        gone_.insert(it->second);
        at_.erase(it);
    }
    Json to_json() const
    {
        Json out = Json::object();
        auto& m = members_of(out);
        m.reserve(at_.size());
        for (size_t i = 0; i < rows_.size(); ++i)
            if (!gone_.count(i))
                m.emplace_back(rows_[i].first, rows_[i].second);
        return out;
    }

private:
    std::vector<std::pair<std::string, Json>> rows_;
    std::unordered_map<std::string, size_t> at_;
    std::unordered_set<size_t> gone_;
};

// Returns the named member, first replacing it by an empty object when it is missing or of another
// type.
Json& settings_map(Json& settings, const char* key)
{
    Json& m = settings[key];
    if (!m.is_object())
        m = Json::object();
    return m;
}

// The tombstone map `key` of the settings ("purged" or "purgedFolders"),
// found by id through a hash index made on first use: the ordered object
// finds an id by a scan of all its members, which for every entry of a
// pass would cost entries x tombstones. The map is made only when a
// tombstone is set, and must change only through this while it is in use.
class Tombs {
public:
    Tombs(Json& settings, const char* key) : settings_(settings), key_(key) {}

    const Json* find(const std::string& id)
    {
        if (!index_) {
            // Looking up an id must not create the map, so a missing one is answered here without
            // an index.
            if (!member(settings_, key_).is_object())
                return nullptr;
            index_.emplace(settings_[key_]);
        }
        return index_->find(id);
    }
    void set(const std::string& id, std::int64_t stamp)
    {
        if (!index_)
            index_.emplace(settings_map(settings_, key_));
        index_->set(id, stamp);
    }

private:
    Json& settings_;
    const char* key_;
    std::optional<MemberIndex> index_;
};

// A stamp written for a record the account brings back although this file
// deleted it: it must come after the file's tombstone, or the next merge
// with another computer's save drops the record again.
std::int64_t after_tomb(Tombs& tombs, const std::string& id, std::int64_t stamp)
{
    const Json* t = tombs.find(id);
    // With a tombstone at 1700000005000 and a stamp of 1700000000000 the result is 1700000005001.
    // A tombstone older than the stamp changes nothing.
    if (t && t->is_number() && num(*t) >= double(stamp))
        return whole(num(*t)) + 1;
    return stamp;
}

// Takes the records in `gone` out of `list` in one pass, keeping the order
// of the others.
void remove_records(RecordList& list, std::unordered_set<const Json*>& gone)
{
    if (gone.empty())
        return;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& r) { return gone.count(r.get()) != 0; }),
               list.end());
    // Emptied because the pointers are of no use once the records have left the list.
    gone.clear();
}

// One sync run, used once. It works on the vault directly and collects removals and synced ids
// until the end of each pass. The caller must hold the vault's mutex for the whole run.
class Pass {
public:
    Pass(Vault& v, CloudLink& link) : v_(v), api_(link.api), key_(link.vault_key) {}

    SyncCounts run()
    {
        if (v_.vault_key().isEmpty())
            throw VaultError("Vault is locked");
        if (!api_ || key_.size() != 32)
            throw CloudError(NOT_LINKED);
        const Json answer = api_->call(QStringLiteral("sync"), Json(), 60);
        // The call may have taken a while, and a lock may have been requested meanwhile; the vault
        // mustn't be touched then.
        check_lock();
        // A missing list must not read as an empty account: every synced
        // entry would then look deleted there and be removed from the file.
        const Json& afolders = member(answer, "folders");
        const Json& aitems = member(answer, "items");
        if (!afolders.is_array() || !aitems.is_array())
            throw CloudError(NO_LISTS);

        const Json& state = member(v_.settings(), "cloudSync");
        // A missing or damaged state gives an empty baseline. No record then looks deleted on
        // either side, so a first sync joins both sets instead of removing anything. The values
        // are copied, so replacing the state below doesn't disturb them.
        base_ = std::make_unique<Baseline>(member(state, "items"));
        fbase_ = std::make_unique<Baseline>(member(state, "folders"));
        // Read once, so the tombstones, folder changes and lastSync of one run carry the same
        // time.
        now_ = now_ms();

        marking([&] { folder_pass(afolders); });
        sort_folders(v_.folders());
        marking([&] { entry_pass(aitems); });

        // Written only now, when each record has been dealt with. Were it stored earlier, an
        // interrupted run could leave a baseline claiming agreement on records it never reached.
        Json st = Json::object();
        st["lastSync"] = now_;
        st["items"] = base_->to_json();
        st["folders"] = fbase_->to_json();
        v_.settings()["cloudSync"] = std::move(st);
        v_.save();
        return counts_;
    }

private:
    void check_lock() const
    {
        if (v_.lock_requested() || v_.vault_key().isEmpty())
            throw CloudError(cloudsync::STOPPED_BY_LOCK);
    }

    // Runs one pass; the records it removed from the file are taken out of
    // their lists and the records it took from the account are marked synced
    // together at its end, also when it fails part way (doing either one by
    // one would go through every list each time).
    template <class F> void marking(F&& pass)
    {
        try {
            pass();
        } catch (...) {
            mark_taken();
            throw;
        }
        mark_taken();
    }

    void mark_taken()
    {
        remove_records(v_.items(), gone_items_);
        remove_records(v_.folders(), gone_folders_);
        std::vector<QString> ids;
        // The swap empties synced_, so the folder ids of the first pass aren't marked again with
        // the entries.
        ids.swap(synced_);
        v_.mark_synced(ids);
    }

    // Checks for a lock on both sides of the request: before it, so nothing more is sent once a
    // lock is asked for, and after it, so the caller doesn't go on to record the result in a vault
    // that is being locked.
    void call(const char* action, const Json& body)
    {
        check_lock();
        api_->call(QString::fromLatin1(action), body);
        check_lock();
    }

    // Merges folders by name. Names are decrypted first, then each id is compared across file,
    // account and baseline. With the baseline at "Work", a file name "Job" and an account name
    // "Work" upload "Job"; if the account says "Office" instead, the file takes "Office".
    void folder_pass(const Json& afolders)
    {
        Tombs tombs(v_.settings(), "purgedFolders");
        std::unordered_map<std::string, QString> account;
        std::unordered_set<std::string> unreadable;
        std::vector<std::string> order;
        for (const Json& f : afolders) {
            const Json& id = member(f, "id");
            // A folder without a usable id can't be matched to anything and is passed over, while
            // entry_pass stops with an error in the same case.
            if (!id.is_string())
                continue;
            const std::string sid = id.get<std::string>();
            try {
                const Json& data = member(f, "data");
                if (!data.is_string())
                    throw VaultError("Damaged data");
                const Json rec = parse_json(dec(key_, text_of(data), qs(sid)));
                const Json& name = member(rec, "name");
                if (!name.is_string())
                    throw VaultError("Damaged data");
                // The first of two folders with the same id counts, and order gets each id once.
                if (account.emplace(sid, text_of(name)).second)
                    order.push_back(sid);
            } catch (const std::exception&) {
                // A folder this key can't read is left alone on both sides
                // (never taken for a folder the account deleted).
                unreadable.insert(sid);
            }
        }
        std::unordered_map<std::string, FolderRecord> file;
        for (const FolderRecord& f : v_.folders()) {
            const std::string sid = u8(text_of(member(*f, "id")));
            // Ids found only in the file follow those of the account.
            if (file.emplace(sid, f).second && !account.count(sid))
                order.push_back(sid);
        }
        for (const std::string& id : order) {
            // This must come before the file-only branch. There, a folder with a baseline would be
            // taken for one deleted at the account and removed from the file. An id that was also
            // read successfully in another row is still handled.
            if (unreadable.count(id) && !account.count(id))
                continue;
            const auto fi = file.find(id);
            const auto ai = account.find(id);
            const Json* b = fbase_->get(id);
            const QString qid = qs(id);
            if (fi != file.end() && ai != account.end()) {
                Json& F = *fi->second;
                const QString fname = text_of(member(F, "name"));
                const QString& a = ai->second;
                if (fname == a) {
                    // Both sides agree, so only the baseline is brought up to date. This also
                    // covers the same rename made on both sides.
                    fbase_->set(id, u8(fname));
                } else if (b && fname != text_of(*b) && a == text_of(*b)) {
                    upload_folder(qid, fname);
                    fbase_->set(id, u8(fname));
                    ++counts_.folders;
                } else {
                    // Reached when only the account's name changed, when both changed, or when no
                    // baseline exists: the account's name wins in each case.
                    F["name"] = u8(a);
                    F["changed"] = now_;
                    synced_.push_back(qid);
                    fbase_->set(id, u8(a));
                    ++counts_.folders;
                }
            } else if (fi != file.end()) {
                if (b) {
                    // The last sync knew this folder and the account no longer has it, so it was
                    // deleted there. The file follows even if the folder was renamed here
                    // meanwhile. The record is only noted, and leaves the list in mark_taken; the
                    // tombstone records the deletion for later merges.
                    gone_folders_.insert(fi->second.get());
                    v_._fsnap().erase(qid);
                    tombs.set(id, now_);
                    fbase_->erase(id);
                } else {
                    // Without a baseline the folder is new in this file, so it is uploaded rather
                    // than deleted.
                    upload_folder(qid, text_of(member(*fi->second, "name")));
                    fbase_->set(id, member(*fi->second, "name"));
                }
                ++counts_.folders;
            } else {
                // The account alone has the folder. A baseline means it was deleted in this file,
                // so the account is told; without one it is new there and gets a record here.
                if (b) {
                    Json body = Json::object();
                    body["id"] = id;
                    call("folder_delete", body);
                    fbase_->erase(id);
                } else {
                    Json rec = Json::object();
                    rec["id"] = id;
                    rec["name"] = u8(ai->second);
                    rec["changed"] = after_tomb(tombs, id, now_);
                    v_.folders().push_back(make_record(std::move(rec)));
                    synced_.push_back(qid);
                    fbase_->set(id, u8(ai->second));
                }
                ++counts_.folders;
            }
        }
    }

    void upload_folder(const QString& id, const QString& name)
    {
        Json rec = Json::object();
        rec["name"] = u8(name);
        Json body = Json::object();
        body["id"] = u8(id);
        // The id is handed to enc just as folder_pass hands it to dec, so both must use the same
        // id for the folder to be readable again.
        body["data"] = u8(enc(key_, dump_json_bytes(rec, JSON_LINE), id));
        call("folder_save", body);
    }

    void entry_pass(const Json& aitems)
    {
        Tombs tombs(v_.settings(), "purged");
        // entry and pull reach the tombstones through this member, but the object lives only in
        // this function. Reset clears the pointer on every way out, exceptions included, so it
        // never dangles.
        tombs_ = &tombs;
        const struct Reset {
            Tombs*& t;
            ~Reset() { t = nullptr; }
        } reset{tombs_};
        std::unordered_map<std::string, const Json*> account;
        std::vector<std::string> order;
        for (const Json& c : aitems) {
            const Json& id = member(c, "id");
            // Skipping such an entry could make its counterpart in the file look deleted at the
            // account. The whole list is checked before any entry is changed.
            if (!id.is_string())
                throw CloudError(NO_ID);
            const std::string sid = id.get<std::string>();
            if (account.emplace(sid, &c).second)
                order.push_back(sid);
        }
        std::unordered_map<std::string, ItemRecord> file;
        for (const ItemRecord& r : v_.items()) {
            const std::string sid = u8(text_of(member(*r, "id")));
            if (file.emplace(sid, r).second && !account.count(sid))
                order.push_back(sid);
        }
        for (const std::string& id : order) {
            const auto li = file.find(id);
            const auto ci = account.find(id);
            ItemRecord L = li == file.end() ? ItemRecord() : li->second;
            const Json* C = ci == account.end() ? nullptr : ci->second;
            try {
                entry(id, L, C);
            } catch (const WrongPassword&) {
                // An entry this key can't open stays as it is, on every pass.
            }
        }
    }

    static QString blob_of(const Json& c) { return text_of(member(c, "data")); }

    // Settles one entry from what changed since the baseline, which holds "l", the file's change
    // time, and "c", the fingerprint of the account's copy. A change on one side goes to the
    // other, and a deletion is carried over only if the remaining copy is unchanged. If neither
    // side changed, nothing happens.
    void entry(const std::string& id, const ItemRecord& L, const Json* C)
    {
        const Json* b = base_->get(id);
        const double lchanged = L ? num(member(*L, "changed")) : 0;
        // Without a baseline both sides count as changed.
        const bool l_changed = L && (!b || lchanged != num(member(*b, "l")));
        const std::string cfp = C ? _cfp(blob_of(*C), stamp_set(member(*C, "deleted_at"))) : std::string();
        const bool c_changed = C && (!b || cfp != text_of(member(*b, "c")).toStdString());

        if (L && C) {
            // Typical for a first sync of a file and an account that already hold the same
            // entries: the match is recorded, and nothing is sent or overwritten.
            if (!b && same_content(*L, *C)) {
                Json rec = Json::object();
                rec["c"] = cfp;
                rec["l"] = whole(lchanged);
                base_->set(id, std::move(rec));
                return;
            }
            if (l_changed && c_changed) {
                // The account counts in seconds and the file in milliseconds. An account time of
                // 1700000000 becomes 1700000000000, so a file change at 1700000000500 is pushed.
                // On a tie the file wins as well.
                const double cup = double(whole(num(member(*C, "updated_at")))) * 1000.0;
                if (lchanged >= cup)
                    push(id, *L);
                else
                    pull(id, *C, L);
            } else if (l_changed) {
                push(id, *L);
            } else if (c_changed) {
                pull(id, *C, L);
            }
        } else if (L) {
            // Gone from the account and untouched here since the last sync, so it was deleted
            // there. An entry edited here after that sync is pushed instead, so the edit outlives
            // the deletion.
            if (b && !l_changed) {
                gone_items_.insert(L.get());
                v_._snap().erase(qs(id));
                base_->erase(id);
                tombs_->set(id, now_);
                ++counts_.deleted_here;
            } else {
                push(id, *L);
            }
        } else if (C) {
            // The mirror case: the file dropped an entry the account hasn't changed, so it is
            // deleted there. If the account's copy did change, it is pulled back.
            if (b && !c_changed) {
                Json body = Json::object();
                body["id"] = id;
                call("item_delete", body);
                base_->erase(id);
                ++counts_.deleted_there;
            } else {
                pull(id, *C, ItemRecord());
            }
        }
    }

    bool same_content(const Json& L, const Json& C) const
    {
        try {
            const Json& data = member(C, "data");
            if (!data.is_string())
                return false;
            const Json d = parse_json(dec(key_, text_of(data), qs(member(C, "id").get<std::string>())));
            return same_json(d, member(L, "d")) &&
                   stamp_set(member(C, "deleted_at")) == stamp_set(member(L, "deleted"));
        } catch (const std::exception&) {
            // A copy that can't be read or parsed counts as different, which leaves the decision
            // to the change times.
            return false;
        }
    }

    void push(const std::string& id, const Json& L)
    {
        const bool deleted = stamp_set(member(L, "deleted"));
        const QString blob = enc(key_, dump_json_bytes(member(L, "d"), JSON_COMPACT), qs(id));
        Json body = Json::object();
        body["id"] = id;
        body["data"] = u8(blob);
        body["deleted"] = deleted;
        call("item_save", body);
        Json rec = Json::object();
        // Computed from the very text and deleted flag just sent, so the next sync finds the
        // account's copy unchanged as long as the account returns them as they were. It is
        // recorded only after the call has succeeded.
        rec["c"] = _cfp(blob, deleted);
        rec["l"] = whole(num(member(L, "changed")));
        base_->set(id, std::move(rec));
        ++counts_.up;
    }

    // Takes the account's copy into the file. A null L stands for an entry the file lacks, and a
    // new record is made for it. Decryption and the type checks come first, so a copy that fails
    // them leaves the file's entry as it was.
    void pull(const std::string& id, const Json& C, ItemRecord L)
    {
        const Json& data = member(C, "data");
        if (!data.is_string())
            throw VaultError("Damaged data");
        Json d = parse_json(dec(key_, text_of(data), qs(id)));
        if (!d.is_object())
            throw VaultError("Damaged data");
        const Json& up = member(C, "updated_at");
        // Without a usable time from the account the current one is used; 0 would make the entry
        // look older than any other change.
        std::int64_t secs = whole(num(up));
        if (secs == 0)
            secs = now_s();
        std::int64_t changed = secs * 1000;
        if (!L) {
            // Only a newly made record can meet a tombstone of its own deletion, so an existing
            // one keeps the account's time.
            changed = after_tomb(*tombs_, id, changed);
            Json rec = Json::object();
            rec["id"] = id;
            L = make_record(std::move(rec));
            v_.items().push_back(L);
        }
        const Json& login = member(d, "login");
        // Must be read before d is moved into the record below, as login refers into d.
        const QString pw = text_of(member(login, "password"));
        Json& r = *L;
        r["d"] = std::move(d);
        r["updated"] = up;
        r["deleted"] = member(C, "deleted_at");
        r["changed"] = changed;
        v_._saved_pw()[qs(id)] = pw;
        synced_.push_back(qs(id));
        Json rec = Json::object();
        rec["c"] = _cfp(blob_of(C), stamp_set(member(C, "deleted_at")));
        // The same value as the record's "changed". If the two differed, the next sync would take
        // the pulled entry for one edited here and push it back.
        rec["l"] = changed;
        base_->set(id, std::move(rec));
        ++counts_.down;
    }

    Vault& v_;
    std::shared_ptr<Api> api_;
    QByteArray key_;
    SyncCounts counts_;
    std::unique_ptr<Baseline> base_;
    std::unique_ptr<Baseline> fbase_;
    std::int64_t now_ = 0;
    // Ids taken from the account in the running pass, to mark synced.
    std::vector<QString> synced_;
    // Records the running pass removed, taken out of their lists at its end.
    std::unordered_set<const Json*> gone_items_;
    std::unordered_set<const Json*> gone_folders_;
    // The entry tombstones while the entry pass runs.
    Tombs* tombs_ = nullptr;
};

// Writes a link record and saves; the vault is put back as it was when the
// save fails. The sync state stays when the same account is linked again.
void store_link(Vault& vault, const Json& record)
{
    vault.change_atomically([&] {
        Json& s = vault.settings();
        if (!s.is_object())
            s = Json::object();
        const Json& old = member(s, "cloud");
        // Compared before the new record is written, because old refers into the settings and
        // would then show the new values. Server and e-mail together identify the account. For
        // another account the old baseline must go, or its entries would look deleted there.
        const bool same = member(old, "server") == member(record, "server") && member(old, "email") == member(record, "email");
        s["cloud"] = record;
        if (!same)
            s.erase("cloudSync");
        vault.save();
    });
}

} // namespace

// Fingerprint of an account's copy, telling a live one from a deleted one with the same data:
// "abc" is hashed as "abc|L" or "abc|D". The first 12 bytes of the SHA-256 give 24 hex digits. The
// values are kept in saved baselines, so changing the format would make every synced entry look
// changed at the account.
std::string _cfp(const QString& blob, bool deleted)
{
    QByteArray text = blob.toUtf8();
    text += deleted ? "|D" : "|L";
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.constData(), size_t(text.size()), md, &n, EVP_sha256(), nullptr);
    static const char* const HEX = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < 12 && i < n; ++i) {
        out += HEX[md[i] >> 4];
        out += HEX[md[i] & 15];
    }
    return out;
}

CloudLink::CloudLink(std::shared_ptr<Api> a, QByteArray key, QString mail)
    : api(std::move(a)), vault_key(std::move(key)), email(std::move(mail))
{
}

CloudLink::~CloudLink() { cleanse(vault_key); }

std::shared_ptr<CloudLink> CloudLink::link(const std::shared_ptr<Vault>& vault, const QString& server,
                                           const QString& email, const QString& password)
{
    auto api = std::make_shared<Api>(server);
    Json pre = Json::object();
    pre["email"] = u8(email);
    const Json answer = api->call(QStringLiteral("prelogin"), pre);
    const Json& kdf = member(answer, "kdf");
    // The derivation settings come from the service, so they are checked before the password is
    // run through them.
    check_service_kdf(kdf);
    QByteArray master = master_bits(password, text_of(member(answer, "salt")), kdf);
    // One derived secret gives two: auth is sent to sign in, and wrap opens the account's
    // protected vault key in _finish.
    auto [auth, wrap] = split(master);
    cleanse(master);

    Json record = Json::object();
    record["server"] = u8(api->server);
    record["email"] = u8(email);
    record["authHash"] = u8(auth);
    record["wrapKey"] = u8(b64(wrap));
    // Sign in first: the record is written only once the account accepted
    // it, so a mistyped password never replaces a working link.
    std::shared_ptr<CloudLink> out;
    try {
        out = _login(api, email, auth, wrap);
    } catch (const NeedsTwoStep& e) {
        // The sign-in isn't finished, so storing the link is left to two_step through on_success.
        // The weak pointer keeps a waiting second step from holding the vault open; if the vault
        // has gone by then, nothing is stored.
        std::weak_ptr<Vault> weak = vault;
        e.info->on_success = [weak, record] {
            if (auto v = weak.lock())
                store_link(*v, record);
        };
        cleanse(wrap);
        throw;
    }
    cleanse(wrap);
    store_link(*vault, record);
    return out;
}

// Signs in again from the stored record, without asking for the password. The record is copied
// under the mutex and the requests run after it is released, so they don't hold up others who need
// the vault.
std::shared_ptr<CloudLink> CloudLink::connect(Vault& vault)
{
    Json record;
    {
        std::lock_guard<std::recursive_mutex> g(vault.mutex());
        record = member(vault.settings(), "cloud");
    }
    if (!is_set(record))
        throw CloudError(NOT_LINKED);
    const Json& server = member(record, "server");
    const Json& email = member(record, "email");
    const Json& auth = member(record, "authHash");
    const Json& wrapkey = member(record, "wrapKey");
    if (!server.is_string() || !email.is_string() || !auth.is_string() || !wrapkey.is_string())
        throw VaultError(BAD_LINK);
    QByteArray wrap;
    try {
        wrap = unb64(text_of(wrapkey));
    } catch (const std::exception&) {
        throw VaultError(BAD_LINK);
    }
    // The length is checked before any request, so a damaged record is reported as such and not as
    // a changed password.
    if (wrap.size() != 32)
        throw VaultError(BAD_LINK);
    auto api = std::make_shared<Api>(text_of(server));
    try {
        auto out = _login(api, text_of(email), text_of(auth), wrap);
        cleanse(wrap);
        return out;
    } catch (...) {
        cleanse(wrap);
        throw;
    }
}

// Ends in one of two ways: a finished link, or NeedsTwoStep carrying what two_step needs to go on,
// with the same Api object.
std::shared_ptr<CloudLink> CloudLink::_login(const std::shared_ptr<Api>& api, const QString& email,
                                             const QString& auth, const QByteArray& wrap)
{
    Json body = Json::object();
    body["email"] = u8(email);
    body["authHash"] = u8(auth);
    const Json r = api->call(QStringLiteral("login"), body);
    const Json& two = member(r, "twoFactor");
    if (is_set(two))
        throw NeedsTwoStep(TwoStepInfo::make(api, wrap, email, two));
    return _finish(api, r, wrap, email);
}

std::shared_ptr<CloudLink> CloudLink::_finish(const std::shared_ptr<Api>& api, const Json& r, const QByteArray& wrap,
                                              const QString& email)
{
    // Set first, so that the calls made later through this Api have the token of the new session.
    api->set_csrf(text_of(member(r, "csrf")));
    const Json& pk = member(member(r, "user"), "protectedKey");
    QByteArray key;
    try {
        key = dec(wrap, text_of(pk), AAD_VAULT_KEY);
    } catch (const WrongPassword&) {
        // The account accepted the sign-in, but the wrap key no longer opens its vault key, so the
        // user is told to link again.
        throw CloudError(PASSWORD_CHANGED);
    }
    if (key.size() != 32) {
        cleanse(key);
        throw VaultError("Damaged data");
    }
    return std::make_shared<CloudLink>(api, std::move(key), email);
}

std::shared_ptr<CloudLink> CloudLink::two_step(const TwoStepInfo& info, const QString& code)
{
    Json body = Json::object();
    body["method"] = "totp";
    body["code"] = u8(code);
    const Json r = info.api->call(QStringLiteral("login_2fa"), body);
    auto out = _finish(info.api, r, info.wrap, info.email);
    // Runs only after the code was accepted and the vault key opened, so a failed second step
    // stores no link.
    if (info.on_success)
        info.on_success();
    return out;
}

void CloudLink::unlink(Vault& vault)
{
    std::lock_guard<std::recursive_mutex> g(vault.mutex());
    Json& s = vault.settings();
    if (s.is_object()) {
        s.erase("cloud");
        // The baseline goes with the link. If it stayed, a later link could read entries missing
        // from the account as deleted there and remove them from the file.
        s.erase("cloudSync");
    }
    vault.save();
}

// Signing out is a courtesy to the service: any failure is swallowed, so closing works without a
// connection too.
void CloudLink::close()
{
    try {
        if (api)
            api->call(QStringLiteral("logout"), Json(), 10);
    } catch (...) {
    }
}

namespace cloudsync {

SyncCounts sync(Vault& vault, CloudLink& link)
{
    // Held through the whole run, network calls included, so that no other holder of this mutex
    // changes the records while they are compared. A lock request is therefore noticed through
    // lock_requested, which the pass checks around its calls.
    std::lock_guard<std::recursive_mutex> g(vault.mutex());
    return Pass(vault, link).run();
}

} // namespace cloudsync

} // namespace vk
