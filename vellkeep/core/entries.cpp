// Entries, folders and the trash of an open vault file. Each changing
// operation changes memory and saves once; when the save fails the vault is
// put back as it was before the call.

#include <algorithm>

#include "vellkeep/core/clock.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vault.h"
#include "vellkeep/core/vaultmemento.h"

namespace vk {

namespace {

// A record whose id is not a string matches nothing, and the text is compared as UTF-8 without a
// copy.
bool has_id(const Json& r, const std::string& id)
{
    const Json& v = member(r, "id");
    return v.is_string() && v.get_ref<const std::string&>() == id;
}

constexpr int HISTORY_KEEP = 5;

} // namespace

// The lock is recursive, so an operation may run inside another on the same thread. The note is
// declared after the lock and before the memento, so it outlives a restore and ends while the lock
// is still held.
template <class F> auto Vault::changing(F&& change) -> decltype(change())
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    const ChangeNote note(*this);
    // Only the records the edit and its save change in place are copied.
    Memento before;
    before.take(*this, false);
    try {
        // Scoped to the try block: unwinding ends the watch before the handler restores from the
        // memento.
        const Memento::Watch watch(*this, before);
        return change();
    } catch (...) {
        restore(before);
        throw;
    }
}

// Saves nothing by itself; `change` has to do so. An operation nested in it that throws first
// undoes its own step, then everything goes back here.
void Vault::change_atomically(const std::function<void()>& change)
{
    // `change` may change any record by any handle: all are copied.
    std::lock_guard<std::recursive_mutex> g(mutex_);
    const ChangeNote note(*this);
    Memento before = memento();
    try {
        change();
    } catch (...) {
        restore(before);
        throw;
    }
}

// An empty or unknown id creates an entry under a fresh uuid, which is returned; an unknown id is
// not reused.
QString Vault::put_item(Json d, const QString& item_id)
{
    return changing([&] {
        if (!d.is_object())
            d = Json::object();
        const std::int64_t secs = now_s();
        ItemRecord rec = item_id.isEmpty() ? ItemRecord() : get_of(items_, item_id);
        QString id;
        if (rec) {
            id = item_id;
            const auto sp = saved_pw_.find(item_id);
            const QString previous = sp == saved_pw_.end() ? QString() : sp->second;
            const Json& login = member(d, "login");
            const bool has_new = login.is_object() && login.contains("password");
            const QString fresh = has_new ? json_text(login["password"]) : QString();
            // A password that is replaced or dropped goes into the history; an unchanged one
            // leaves the history as `d` brought it.
            if (!previous.isEmpty() && (!has_new || fresh != previous)) {
                Json history = Json::array();
                history.push_back(Json{{"password", u8(previous)}, {"date", now_ms()}});
                // Earlier history comes from the incoming `d`, not from the stored record, so the
                // caller has to hand it back.
                const Json& old = member(d, "passwordHistory");
                if (old.is_array())
                    for (const auto& h : old)
                        history.push_back(h);
                // The newest is in front, so the oldest falls off: five old ones plus the replaced
                // one make six, and the sixth goes.
                while (history.size() > size_t(HISTORY_KEEP))
                    history.erase(history.size() - 1);
                // Adding this key can move the members of `d`, so `login` and `old` must not be
                // used from here on.
                d["passwordHistory"] = std::move(history);
            }
            d["updated"] = now_ms();
            Memento::before_change(*this, rec);
            (*rec)["d"] = d;
            (*rec)["updated"] = secs;
        } else {
            id = uuid4();
            d["updated"] = now_ms();
            Json r = Json::object();
            r["id"] = u8(id);
            r["updated"] = secs;
            r["deleted"] = nullptr;
            r["d"] = d;
            items_.push_back(make_record(std::move(r)));
        }
        // The next put_item() of this entry compares against this password.
        saved_pw_[id] = json_text(member(member(d, "login"), "password"));
        save();
        return id;
    });
}

// An unknown id returns without saving. Trashing an entry again renews its time.
void Vault::trash(const QString& item_id, bool on)
{
    changing([&] {
        ItemRecord rec = get_of(items_, item_id);
        if (!rec)
            return;
        Memento::before_change(*this, rec);
        if (on)
            (*rec)["deleted"] = now_s();
        else
            (*rec)["deleted"] = nullptr;
        save();
    });
}

// Removes the entry whether or not it is in the trash; an unknown id still saves.
void Vault::delete_forever(const QString& item_id)
{
    changing([&] {
        const std::string id = u8(item_id);
        std::erase_if(items_, [&](const ItemRecord& r) { return has_id(*r, id); });
        save();
    });
}

void Vault::empty_trash()
{
    changing([&] {
        std::erase_if(items_, [](const ItemRecord& r) { return in_trash(*r); });
        save();
    });
}

QString Vault::add_folder(const QString& name)
{
    return changing([&] {
        const QString id = uuid4();
        Json f = Json::object();
        f["id"] = u8(id);
        f["name"] = u8(folder_name(name));
        folders_.push_back(make_record(std::move(f)));
        sort_folders(folders_);
        save();
        return id;
    });
}

void Vault::rename_folder(const QString& fid, const QString& name)
{
    changing([&] {
        const std::string id = u8(fid);
        // Made before the loop, so a failure here comes before any folder is touched.
        const std::string fresh = u8(folder_name(name));
        for (auto& f : folders_)
            if (has_id(*f, id)) {
                Memento::before_change(*this, f);
                (*f)["name"] = fresh;
            }
        sort_folders(folders_);
        save();
    });
}

// The folder's entries stay, trashed ones included, with their folderId emptied.
void Vault::delete_folder(const QString& fid)
{
    changing([&] {
        const std::string id = u8(fid);
        std::erase_if(folders_, [&](const FolderRecord& f) { return has_id(*f, id); });
        for (auto& r : items_) {
            auto d = r->find("d");
            if (d == r->end() || !d->is_object())
                continue;
            auto f = d->find("folderId");
            if (f != d->end() && f->is_string() && f->get_ref<const std::string&>() == id) {
                // `f` points into this record, so the call must leave the record itself in place.
                Memento::before_change(*this, r);
                *f = "";
            }
        }
        save();
    });
}

} // namespace vk
