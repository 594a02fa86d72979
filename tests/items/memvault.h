/*
 * Keeps items and folders as in-memory records and carries out the vault calls on them directly. A
 * change made through the interface to an item runs the failure check before it touches a record,
 * then goes through save(), which counts it and notes the change. Filling the vault with add() or
 * add_folder() skips both steps, so setting up a test neither raises the save count nor uses up a
 * pending failure.
 */
#pragma once
// An in-memory vault for the items view's tests: the shared interface with
// counted saves and a switchable save failure, no file and no keys.

#include <QString>
#include <stdexcept>

#include "vellkeep/core/clock.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/text.h"
#include "tests/support/memvaultbase.h"

namespace vk::test {

class MemVault final : public MemVaultBase {
public:
    MemVault() : MemVaultBase(QStringLiteral("/tmp/mem.vellkeep"), QString(), QByteArray(32, 'k')) {}

    int saves = 0;
    // The next change fails with this text (then clears).
    QString fail;

    QString put_item(Json d, const QString& id = QString()) override
    {
        check();
        // An id that matches no record falls through to the insert below and gets a new id, so
        // callers must use the returned id.
        if (ItemRecord r = id.isEmpty() ? ItemRecord() : get(id)) {
            const Json& old = (*r)["d"];
            const std::string prev = old.contains("login") ? old["login"].value("password", "") : "";
            const std::string now_pw = d.contains("login") ? d["login"].value("password", "") : "";
            if (!prev.empty() && prev != now_pw) {
                // The history comes from the incoming entry, not the stored one, so a caller that
                // drops it loses the older passwords. A sixth entry pushes out the last, which is
                // the oldest.
                Json h = d.value("passwordHistory", Json::array());
                h.insert(h.begin(), Json{{"password", prev}, {"date", now_ms()}});
                if (h.size() > 5)
                    h.erase(h.begin() + 5, h.end());
                d["passwordHistory"] = h;
            }
            d["updated"] = now_ms();
            (*r)["d"] = d;
            (*r)["updated"] = now_s();
            save();
            return id;
        }
        const QString nid = uuid4();
        d["updated"] = now_ms();
        items_.push_back(make_record(Json{{"id", u8(nid)}, {"updated", now_s()}, {"deleted", nullptr}, {"d", d}}));
        save();
        return nid;
    }
    void trash(const QString& id, bool on = true) override
    {
        // An unknown id returns before check(), so a pending failure stays set and no save is
        // counted.
        ItemRecord r = get(id);
        if (!r)
            return;
        check();
        (*r)["deleted"] = on ? Json(now_s()) : Json(nullptr);
        save();
    }
    void delete_forever(const QString& id) override
    {
        check();
        std::erase_if(items_, [&](const ItemRecord& r) { return (*r)["id"] == u8(id); });
        save();
    }
    void empty_trash() override
    {
        check();
        std::erase_if(items_, [](const ItemRecord& r) { return in_trash(*r); });
        save();
    }
    QString add_folder(const QString& name) override
    {
        const QString id = uuid4();
        folders_.push_back(make_record(Json{{"id", u8(id)}, {"name", u8(name)}}));
        note_change();
        return id;
    }
    void rename_folder(const QString&, const QString&) override {}
    void delete_folder(const QString&) override {}
    void save() override
    {
        ++saves;
        note_change();
    }
    void lock() override {}

    // Adds a record straight into the list; returns its id.
    QString add(Json d, bool trashed = false, std::int64_t updated = 1700000000)
    {
        const QString id = uuid4();
        items_.push_back(make_record(Json{{"id", u8(id)}, {"updated", updated},
                                          {"deleted", trashed ? Json(updated) : Json(nullptr)}, {"d", std::move(d)}}));
        note_change();
        return id;
    }

private:
    void check()
    {
        if (!fail.isEmpty()) {
            // The text is cleared before the throw, so the same action tried again succeeds.
            const QString f = fail;
            fail.clear();
            throw VaultError(u8(f));
        }
    }
};

} // namespace vk::test
