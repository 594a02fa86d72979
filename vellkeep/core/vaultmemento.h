#pragma once
// What a changing operation of a Vault needs to put the vault back exactly
// as it was when its save fails. Internal to the vault core.
//
// A whole copy holds the content of every record. An edit's copy holds
// only the lists (the same record objects, in their order) and, while it
// is being watched, the content of each record the edit or its save
// changes in place, copied just before its first change: an edit of one
// entry of a large file then copies that entry and the ones its save
// stamps or merges, not every record.

#include <QByteArray>
#include <QString>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vellkeep/core/json.h"
#include "vellkeep/core/records.h"
#include "vellkeep/core/secret.h"
#include "vellkeep/core/vault.h"

namespace vk {

struct Vault::Memento {
    Memento() = default;
    Memento(Memento&&) = default;
    Memento& operator=(Memento&&) = default;
    // The copies hold every password and the cloud link in clear.
    ~Memento()
    {
        for (auto& [rec, value] : kept)
            wipe_json(value);
        wipe_json(settings);
    }

    // Copies the vault; `whole`: with the content of every record.
    void take(const Vault& v, bool whole);
    // Puts the vault back; the copy is used up.
    void put_back(Vault& v);

    // To be called before a record of `v` is changed in place: every edit
    // running on `v` (on this thread, which holds its lock) keeps a copy of
    // the record's content as it was when the edit began.
    static void before_change(const Vault& v, const std::shared_ptr<Json>& rec)
    {
        for (const auto& [vault, m] : watching())
            if (vault == &v)
                m->keep(rec);
    }

    // Watches the changes in place of `v` for `m` while it lives.
    class Watch {
    public:
        Watch(const Vault& v, Memento& m) { watching().emplace_back(&v, &m); }
        ~Watch() { watching().pop_back(); }
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
    };

    // The lists as they were: restoring puts these record objects back in
    // this order, so handles callers hold stay valid.
    RecordList items;
    RecordList folders;
    // Each record whose content was copied, with that copy: restoring
    // assigns it back into the same object.
    std::vector<std::pair<std::shared_ptr<Json>, Json>> kept;
    Json settings;
    Json doc;
    QByteArray master;
    Json master_salt;
    Json master_kdf;
    std::map<QString, QString> saved_pw;
    Vault::Snapshot snap;
    std::map<QString, QString> fsnap;
    std::vector<QString> snap_order;
    std::vector<QString> fsnap_order;
    Json rev;

private:
    // Calls f(memento's field, vault's member) for every copied member
    // other than the lists.
    template <class M, class V, class F> static void fields(M& m, V& v, F&& f)
    {
        f(m.settings, v.settings_);
        f(m.doc, v.doc_);
        f(m.master, v.master_);
        f(m.master_salt, v.master_salt_);
        f(m.master_kdf, v.master_kdf_);
        f(m.saved_pw, v.saved_pw_);
        f(m.snap, v.snap_);
        f(m.fsnap, v.fsnap_);
        f(m.snap_order, v.snap_order_);
        f(m.fsnap_order, v.fsnap_order_);
        f(m.rev, v.rev_);
    }
    void keep(const std::shared_ptr<Json>& rec)
    {
        if (!whole_ && rec && kept_at_.insert(rec.get()).second)
            kept.emplace_back(rec, *rec);
    }
    static std::vector<std::pair<const Vault*, Memento*>>& watching()
    {
        static thread_local std::vector<std::pair<const Vault*, Memento*>> w;
        return w;
    }

    bool whole_ = true;
    std::unordered_set<const Json*> kept_at_;
};

} // namespace vk
