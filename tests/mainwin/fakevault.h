/*
 * Keeps entries and folders as records in memory and logs what is asked of it. The changing
 * overrides other than lock() start with change(), which logs the name, reports the change and
 * then throws if a failure is armed, so a failed call leaves the records as they were. The test
 * controls fill the same lists without logging, so calls holds what the window did and not the
 * setup. login() and other() build the entry data.
 */
#pragma once
// An in-memory vault behind the shared vault interface, for main-window
// tests that need no file: entries and folders from a table, a cloud kind,
// a failing next change, and a record of what was called.

#include <QStringList>

#include "vellkeep/core/errors.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/text.h"
#include "tests/support/memvaultbase.h"

namespace vk::test {

class FakeVault : public MemVaultBase {
public:
    // The key is 32 filler bytes, so an open vault has a non-empty key and a locked one, after
    // key_.clear(), an empty one.
    explicit FakeVault(QString path = QStringLiteral("/tmp/vaults/My Vault.vellkeep"), QString kind = QString())
        : MemVaultBase(std::move(path), std::move(kind), QByteArray(32, '\x07'))
    {
    }

    QString put_item(Json d, const QString& id = QString()) override
    {
        change(QStringLiteral("put_item"));
        // A found record gets new data only; its updated and deleted values stay. Otherwise the
        // given id is dropped and a fresh one returned.
        if (ItemRecord r = get(id)) {
            (*r)["d"] = std::move(d);
            return id;
        }
        const QString nid = uuid4();
        items_.push_back(make_record(Json{{"id", u8(nid)}, {"updated", 0}, {"deleted", nullptr}, {"d", d}}));
        return nid;
    }
    void trash(const QString& id, bool on = true) override
    {
        change(QStringLiteral("trash"));
        if (ItemRecord r = get(id))
            (*r)["deleted"] = on ? Json(1700000000) : Json(nullptr);
    }
    void delete_forever(const QString& id) override
    {
        change(QStringLiteral("delete_forever"));
        std::erase_if(items_, [&](const ItemRecord& r) { return json_text((*r)["id"]) == id; });
    }
    void empty_trash() override
    {
        change(QStringLiteral("empty_trash"));
        std::erase_if(items_, [](const ItemRecord& r) { return in_trash(*r); });
    }
    QString add_folder(const QString& name) override
    {
        change(QStringLiteral("add_folder"));
        const QString id = uuid4();
        // Stripping comes before the cut, so outer blanks don't use up the 100.
        folders_.push_back(make_record(Json{{"id", u8(id)}, {"name", u8(cp_left(strip(name), 100))}}));
        return id;
    }
    // These two leave folders_ alone; a test can see them in calls.
    void rename_folder(const QString&, const QString&) override { change(QStringLiteral("rename_folder")); }
    void delete_folder(const QString&) override { change(QStringLiteral("delete_folder")); }
    void save() override { change(QStringLiteral("save")); }
    void lock() override
    {
        // Lock logs by itself instead of through change(), so an armed failure neither stops it
        // nor is used up.
        calls << QStringLiteral("lock");
        key_.clear();
        items_.clear();
        folders_.clear();
        note_change();
    }

    // Test controls.
    void add_entry(const QString& id, Json d, Json deleted = nullptr, Json updated = 0)
    {
        items_.push_back(make_record(Json{{"id", u8(id)}, {"updated", updated}, {"deleted", deleted}, {"d", d}}));
        note_change();
    }
    void add_folder_rec(const QString& id, const QString& name, bool shared = false)
    {
        Json f{{"id", u8(id)}, {"name", u8(name)}};
        // The key is left out when not shared, not written as false.
        if (shared)
            f["shared"] = true;
        folders_.push_back(make_record(f));
        note_change();
    }
    // The next change throws this text (as the kind's own error type).
    std::optional<QString> fail_next;
    QStringList calls;

private:
    void change(const QString& what)
    {
        calls << what;
        note_change();
        if (fail_next) {
            // The text is copied before reset() destroys it, and the reset precedes the throw so
            // that one arming fails one change. An empty text still counts as armed.
            const std::string t = u8(*fail_next);
            fail_next.reset();
            throw VaultError(t);
        }
    }
};

// Entry data as the vault core makes it, with a few fields set.
inline Json login(const QString& name, const QString& password = QString(), const QString& folder = QString(),
                  bool favorite = false, const QString& totp = QString())
{
    return Json{{"type", "login"},
                {"name", u8(name)},
                {"folderId", u8(folder)},
                {"favorite", favorite},
                {"notes", ""},
                {"fields", Json::array()},
                {"created", 0},
                {"login", {{"username", ""}, {"password", u8(password)}, {"totp", u8(totp)}, {"uris", Json::array()}}}};
}

inline Json other(const QString& kind, const QString& name, const QString& folder = QString(), bool favorite = false)
{
    return Json{{"type", u8(kind)}, {"name", u8(name)},           {"folderId", u8(folder)},
                {"favorite", favorite}, {"notes", ""}, {"fields", Json::array()}, {"created", 0}};
}

} // namespace vk::test
