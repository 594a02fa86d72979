// Adding import entries to an open vault file: new ids, folders matched by
// name or created, one save, and nothing left behind when the save fails.

#include <QTemporaryDir>
#include <QtTest>

#include "tests/items/memvault.h"
#include "tests/support/errortext.h"
#include "tests/support/vaultfixture.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vault.h"
#include "vellkeep/platform/fileops.h"
#include "vellkeep/transfer/transfer.h"

using namespace vk;
using namespace vk::test;

namespace {

// Builds a login as an import reader would hand it over: the folder is a name in "_folder", which
// add_imported has to turn into a folderId and remove.
Json entry(const QString& name, const QString& folder)
{
    Json d = new_item(QStringLiteral("login"));
    d["name"] = u8(name);
    d["_folder"] = u8(folder);
    return d;
}

QStringList folder_names(const VaultInterface& v)
{
    QStringList out;
    for (const auto& f : v.folders())
        out << json_text((*f)["name"]);
    return out;
}

// Keeps three outcomes apart: an empty string for an entry without a folder, "<missing>" for a
// folderId that matches no folder, and "<no entry>" when the name is not found.
QString folder_of_entry(const VaultInterface& v, const QString& name)
{
    for (const auto& r : v.items())
        if (json_text((*r)["d"]["name"]) == name) {
            const QString fid = json_text((*r)["d"]["folderId"]);
            for (const auto& f : v.folders())
                if (json_text((*f)["id"]) == fid)
                    return json_text((*f)["name"]);
            return fid.isEmpty() ? QString() : QStringLiteral("<missing>");
        }
    return QStringLiteral("<no entry>");
}

} // namespace

class TestCommit : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString path;

private slots:
    void init()
    {
        // All tests share one temporary directory, so a random file name keeps each test away from
        // the vault of an earlier one.
        path = dir.filePath(QStringLiteral("v%1.vellkeep").arg(QRandomGenerator::global()->generate()));
    }

    void folders_and_counts()
    {
        auto [v, rk] = make_vault(path);
        v->add_folder(QStringLiteral("Work"));
        v->add_folder(QStringLiteral("zeta"));
        const QString long_name = QString(150, QLatin1Char('L'));
        // " work " must match Work despite spaces and case, and HOME must match the Home made for
        // the entry before it. The empty name makes no folder. That leaves Home, the long name and
        // alpha, hence 3 new folders for 6 entries.
        std::vector<Json> data{entry("a", " work "), entry("b", "Home"),   entry("c", "HOME"),
                               entry("d", ""),        entry("e", long_name), entry("f", "alpha")};
        data[1]["created"] = 42;
        data[1].erase("created");
        // Entry b now has no creation time and must be given one, while c must keep its 42.
        data[2]["created"] = 42;
        std::vector<ImportEntry> in(data.begin(), data.end());
        const std::vector<ImportEntry> copy = in;
        const auto [added, made] = add_imported(*v, in);
        QCOMPARE(added, 6);
        QCOMPARE(made, 3);
        QCOMPARE(in, copy);   // the caller's records stay as they were
        // The order ignores case: a plain comparison would put "alpha" after "Work". The 150
        // letters are cut to 100.
        QCOMPARE(folder_names(*v), (QStringList{"alpha", "Home", QString(100, QLatin1Char('L')), "Work", "zeta"}));
        QCOMPARE(folder_of_entry(*v, "a"), QStringLiteral("Work"));
        QCOMPARE(folder_of_entry(*v, "b"), QStringLiteral("Home"));
        QCOMPARE(folder_of_entry(*v, "c"), QStringLiteral("Home"));
        QCOMPARE(folder_of_entry(*v, "d"), QString());
        // The key order of a record is checked too, not just which keys it has.
        const Json first = *v->items()[0];
        QStringList keys;
        for (const auto& [k, val] : first.items())
            keys << qs(k);
        QCOMPARE(keys, (QStringList{"id", "updated", "deleted", "d", "changed"}));
        QSet<QString> ids;
        for (const auto& r : v->items()) {
            QCOMPARE(json_text((*r)["id"]).size(), 36);
            ids << json_text((*r)["id"]);
            // One import stamps its entries with the same time, while each id is a 36-character
            // UUID text and differs from the others.
            QCOMPARE((*r)["updated"], first["updated"]);
            QVERIFY((*r)["deleted"].is_null());
            QVERIFY(!(*r)["d"].contains("_folder"));
            QVERIFY((*r)["d"]["created"].is_number_integer());
        }
        QCOMPARE(ids.size(), 6);
        QCOMPARE((*v->items()[2])["d"]["created"], Json(42));
        // Times here are in milliseconds: a present-day time in seconds, about 1.7 thousand
        // million, would fail this check.
        QVERIFY((*v->items()[1])["d"]["created"].get<std::int64_t>() > 1000000000000);

        // Again: everything is added a second time, no new folder (the long
        // name cut to 100 characters is found again).
        QCOMPARE(add_imported(*v, in), std::make_pair(6, 0));
        QCOMPARE(v->items().size(), size_t(12));

        // What was saved is on disk.
        auto again = Vault::open(path, PASSWORD);
        // Opening the file afresh reads what was saved rather than what the first vault object
        // holds in memory.
        QCOMPARE(again->items().size(), size_t(12));
        QCOMPARE(folder_names(*again), folder_names(*v));
    }

    void nothing_picked()
    {
        auto [v, rk] = make_vault(path);
        // The document is taken before the call to show that the error comes before anything is
        // written.
        const Json before = disk_doc(path);
        QCOMPARE(vault_error([&] { add_imported(*v, {}); }), QStringLiteral("Nothing picked to import."));
        QCOMPARE(disk_doc(path), before);
        QVERIFY(v->items().empty());
    }

    // A failed save leaves the vault as before: a later save does not write
    // the entries and a retry adds them once.
    void failed_save_rolls_back()
    {
        auto [v, rk] = make_vault(path);
        v->add_folder(QStringLiteral("Work"));
        v->put_item(login_data(QStringLiteral("kept")));
        const Json before = disk_doc(path);
        // Fails just the rename onto the vault file, the step that would put the new content in
        // place, and lets other file operations through.
        fileops::set_fault_hook([this](fileops::Op op, const QString& p) {
            if (op == fileops::Op::Rename && p == path)
                throw FileError(EIO, "Input/output error: " + p.toStdString());
        });
        QVERIFY_THROWS_EXCEPTION(FileError, add_imported(*v, {entry("new", "Fresh"), entry("two", "Work")}));
        // The hook has to go before put_item below, which saves to the same path.
        fileops::set_fault_hook(nullptr);
        QCOMPARE(disk_doc(path), before);
        // The vault in memory must be rolled back as well: neither the entries nor the folder
        // Fresh may remain.
        QCOMPARE(names(*v), QStringList{"kept"});
        QCOMPARE(folder_names(*v), QStringList{"Work"});
        // Any entry still held in memory would reach the disk with this save.
        v->put_item(login_data(QStringLiteral("later")));
        QCOMPARE(names(*Vault::open(path, PASSWORD)), (QStringList{"kept", "later"}));
        // Fresh counts as new again, which shows that the failed try left no folder behind; Work
        // is matched.
        QCOMPARE(add_imported(*v, {entry("new", "Fresh"), entry("two", "Work")}), std::make_pair(2, 1));
        QCOMPARE(names(*Vault::open(path, PASSWORD)), (QStringList{"kept", "later", "new", "two"}));
    }

    // The same code runs on any vault behind the shared interface.
    void other_vault_kind()
    {
        MemVault v;
        // X and x are one folder, so two rows make one folder, and the whole import costs a single
        // save.
        QCOMPARE(import_file(v, QStringLiteral("name,password,folder\nA,p,X\nB,q,x")), std::make_pair(2, 1));
        QCOMPARE(v.saves, 1);
        QCOMPARE(folder_names(v), QStringList{"X"});
    }
};

QTEST_GUILESS_MAIN(TestCommit)
#include "test_commit.moc"
