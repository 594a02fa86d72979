// Change tracking: which entries and folders a save stamps, and the
// tombstones of removed ones.

#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "tests/support/vaultfixture.h"
#include "vellkeep/core/clock.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vaultcore.h"
#include "vellkeep/platform/fileops.h"

using namespace vk;
using namespace vk::test;

namespace {
// The same moment in seconds, as the fake clock takes it, and in milliseconds, as the stamps are
// written. Both must change together, since expected stamps are built as MS0 plus an offset: a
// save at T0 + 2 is expected to write MS0 + 2000.
constexpr double T0 = 1700000000.0;
constexpr std::int64_t MS0 = 1700000000000;
// Milliseconds, like the tombstones it is compared with: 180 * 86400 * 1000.
constexpr std::int64_t DAY180 = 15552000000;
} // namespace

// The tests edit records in place through the lists, save under a fake clock and read the stamps
// back. A save compares the fingerprint of a record with the one its id has in the snapshot,
// writes its own time to "changed" where they differ, and turns ids that left the lists into
// tombstones in the settings. A save that succeeds brings the snapshot up to date, as mark_synced
// does for chosen ids.
class TestChanges : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // Counts up across tests and data rows, because they share one temporary directory and two
    // vaults must not get the same file name.
    int n = 0;

    // A vault with entries A, B (a card) and C, and folders F and G, all
    // saved at T0.
    std::shared_ptr<Vault> seeded(FakeClock& clock)
    {
        // The vault and its entries are made 100 seconds before the save, so a stamp of MS0 can
        // only come from the save at T0 and not from the time a record was made.
        clock.set(T0 - 100);
        auto v = make_vault(tmp.path() + QStringLiteral("/c%1.vellkeep").arg(++n)).first;
        add_logins(*v, 3, "E");
        (*v->items()[1])["d"] = new_item("card");
        v->folders().push_back(make_record(Json{{"id", "F"}, {"name", "Work"}}));
        // G has no name on purpose: a save must cope with a folder that lacks the member and must
        // not take the lack for a change.
        v->folders().push_back(make_record(Json{{"id", "G"}}));
        clock.set(T0);
        v->save();
        return v;
    }

private slots:
    // One edit between two saves; which records get the second save's stamp.
    void stamps_data()
    {
        // Qt Test runs the _data slot first and then calls the test once for each row; QFETCH
        // reads the columns by these names. An empty string in the last three columns means that
        // nothing of that kind is expected.
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("stamped"); // item indexes / folder ids stamped by the next save
        QTest::addColumn<QString>("purged");
        QTest::addColumn<QString>("fpurged");
        QTest::newRow("nothing") << "none" << "" << "" << "";
        QTest::newRow("rename entry") << "rename0" << "0" << "" << "";
        QTest::newRow("members reordered") << "reorder0" << "" << "" << "";
        QTest::newRow("changed and changed back") << "undo0" << "" << "" << "";
        QTest::newRow("list order counts") << "uris0" << "0" << "" << "";
        QTest::newRow("number for text counts") << "type0" << "0" << "" << "";
        QTest::newRow("record updated only") << "updated0" << "" << "" << "";
        QTest::newRow("trash") << "trash1" << "1" << "" << "";
        // The entry is already in the trash here, because the test trashes and saves it first.
        // Only the time in "deleted" then changes, and the fingerprint holds just whether the
        // entry is deleted.
        QTest::newRow("trash time only") << "retrash" << "" << "" << "";
        QTest::newRow("delete for good") << "delete2" << "" << "2" << "";
        QTest::newRow("new entry") << "add" << "3" << "" << "";
        QTest::newRow("folder case") << "caseF" << "F" << "" << "";
        QTest::newRow("folder without name unchanged") << "touchG" << "" << "" << "";
        QTest::newRow("folder deleted") << "dropF" << "" << "" << "F";
        QTest::newRow("new folder") << "addH" << "H" << "" << "";
    }
    void stamps()
    {
        QFETCH(QString, edit);
        QFETCH(QString, stamped);
        QFETCH(QString, purged);
        QFETCH(QString, fpurged);
        FakeClock clock(T0);
        auto v = seeded(clock);
        auto& it = v->items();
        // Taken before the edit, so that the tombstone of an erased entry can be traced back to
        // the index it had.
        std::vector<QString> ids;
        for (const auto& r : it)
            ids.push_back(json_text((*r)["id"]));
        // The starting point has to hold first: with an entry not stamped MS0, the checks after
        // the second save would prove little.
        for (const auto& r : it)
            QCOMPARE((*r)["changed"], Json(MS0));
        if (edit == "retrash") {
            (*it[1])["deleted"] = 5;
            // This save stamps the entry with MS0 + 1000, which differs from the time checked
            // below, so only a second stamp would show up in the result.
            clock.set(T0 + 1);
            v->save();
        }
        if (edit == "rename0")
            (*it[0])["d"]["name"] = "Renamed";
        if (edit == "reorder0") {
            Json d = Json::object();
            const Json& old = (*it[0])["d"];
            // Rebuilds "d" with the same members in reverse order. The Json type keeps the order
            // of insertion, so the stored text changes while the fingerprint, which sorts the
            // names, stays the same. The new object is assigned only after the loop, as old refers
            // to the one being replaced.
            std::vector<std::string> keys;
            for (auto k = old.begin(); k != old.end(); ++k)
                keys.push_back(k.key());
            std::reverse(keys.begin(), keys.end());
            for (const auto& k : keys)
                d[k] = old[k];
            (*it[0])["d"] = d;
        }
        if (edit == "undo0") {
            (*it[0])["d"]["name"] = "Other";
            (*it[0])["d"]["name"] = "E0";
        }
        // Three steps in one statement: store b, a and save, so that this order is in the
        // snapshot, then swap to a, b. The clock is still at T0, so the save between them stamps
        // MS0 and cannot be mistaken for the one under test.
        if (edit == "uris0")
            (*it[0])["d"]["login"]["uris"] = Json::array({"b", "a"}), v->save(), (*it[0])["d"]["login"]["uris"] = Json::array({"a", "b"});
        if (edit == "type0")
            (*it[0])["d"]["favorite"] = 0;
        if (edit == "updated0")
            (*it[0])["updated"] = 1;
        // For trash1 this turns a live entry into a deleted one, which counts as a change. For
        // retrash the 5 set above only becomes another time, and the entry was deleted before and
        // after.
        if (edit == "trash1" || edit == "retrash")
            (*it[1])["deleted"] = T0 + 50;
        if (edit == "delete2")
            it.erase(it.begin() + 2);
        // The new entry lands behind the three seeded ones, hence index 3 in the data row.
        if (edit == "add") {
            add_logins(*v, 1, "New");
        }
        auto& f = v->folders();
        if (edit == "caseF")
            (*f[0])["name"] = "work";
        // A member other than the name does not make a folder changed, as the snapshot keeps only
        // folder names.
        if (edit == "touchG")
            (*f[1])["x"] = 1;
        if (edit == "dropF")
            f.erase(f.begin());
        if (edit == "addH")
            f.push_back(make_record(Json{{"id", "H"}, {"name", "New"}}));

        // The extra 0.9 ms shows that stamps are cut to whole milliseconds and not rounded:
        // 10.0059 s is 10005.9 ms and must give 10005, not 10006.
        clock.set(T0 + 10.0059);
        const std::int64_t ms = MS0 + 10005;
        v->save();
        QStringList got;
        // Entries are reported by index and folders by id, in one list, so a row also fails when a
        // record it does not name was stamped.
        for (size_t i = 0; i < it.size(); ++i)
            if ((*it[i])["changed"] == Json(ms))
                got << QString::number(i);
        // Read with a default of 0, so that a folder without a stamp counts as not stamped.
        for (const auto& r : f)
            if (r->value("changed", Json(0)) == Json(ms))
                got << json_text((*r)["id"]);
        QCOMPARE(got.join(' '), stamped);
        QStringList p;
        for (auto t = v->settings()["purged"].begin(); t != v->settings()["purged"].end(); ++t) {
            // A tombstone bears the time of the save that found the entry missing.
            QCOMPARE(*t, Json(ms));
            for (size_t i = 0; i < ids.size(); ++i)
                if (ids[i] == qs(t.key()))
                    p << QString::number(i);
        }
        QCOMPARE(p.join(' '), purged);
        QStringList fp;
        for (auto t = v->settings()["purgedFolders"].begin(); t != v->settings()["purgedFolders"].end(); ++t)
            fp << qs(t.key());
        QCOMPARE(fp.join(' '), fpurged);
        // Saving again stamps nothing and adds no tombstone.
        const Json settings = v->settings();
        std::vector<Json> before;
        for (const auto& r : it)
            before.push_back(*r);
        // The clock moves on before the second save, because with the same time a needless stamp
        // would write the same number and go unseen.
        clock.set(T0 + 20);
        v->save();
        for (size_t i = 0; i < it.size(); ++i)
            QCOMPARE(*it[i], before[i]);
        QCOMPARE(v->settings(), settings);
    }

    void tombstone_age_data()
    {
        // The age in milliseconds that the tombstone has at the moment of the save.
        QTest::addColumn<std::int64_t>("age");
        QTest::addColumn<bool>("kept");
        QTest::newRow("exactly 180 days") << DAY180 << true;
        QTest::newRow("a millisecond older") << DAY180 + 1 << false;
        QTest::newRow("young") << std::int64_t(5) << true;
    }
    void tombstone_age()
    {
        QFETCH(std::int64_t, age);
        QFETCH(bool, kept);
        FakeClock clock(T0);
        auto v = seeded(clock);
        // Planted by hand for ids that were never in the vault. The save below runs at MS0 + 7000,
        // so taking the age from that gives exactly this age: a tombstone of 180 days stays, and
        // one millisecond more drops it.
        v->settings()["purged"]["old-entry"] = MS0 + 7000 - age;
        v->settings()["purgedFolders"]["old-folder"] = MS0 + 7000 - age;
        clock.set(T0 + 7);
        v->save();
        QCOMPARE(v->settings()["purged"].contains("old-entry"), kept);
        QCOMPARE(v->settings()["purgedFolders"].contains("old-folder"), kept);
    }

    void mark_synced_keeps_stamp()
    {
        FakeClock clock(T0);
        auto v = seeded(clock);
        auto& r = *v->items()[0];
        // Changes the content and sets a stamp by hand, the way a record looks when it comes from
        // elsewhere with its own time. mark_synced then puts the new fingerprint in the snapshot,
        // so the save sees no difference and leaves 1234 alone.
        r["d"]["name"] = "From the account";
        r["changed"] = 1234;
        v->mark_synced(json_text(r["id"]));
        const auto snap = v->_snap();
        const auto fsnap = v->_fsnap();
        // An id found in neither list must leave both snapshots as they were, without adding an
        // entry for it.
        v->mark_synced("no-such-id");
        QCOMPARE(v->_snap(), snap);
        QCOMPARE(v->_fsnap(), fsnap);
        clock.set(T0 + 5);
        v->save();
        QCOMPARE(r["changed"], Json(1234));
    }

    // An entry changed at once after a large vault is opened, while the
    // snapshot of what was opened may still be in the making, is stamped by
    // the next save; the others are not.
    void change_at_once_after_large_open_data()
    {
        QTest::addColumn<bool>("through_list");
        QTest::newRow("through the list") << true;
        QTest::newRow("through put_item") << false;
    }
    void change_at_once_after_large_open()
    {
        QFETCH(bool, through_list);
        FakeClock clock(T0 - 100);
        const QString p = tmp.path() + QStringLiteral("/large%1.vellkeep").arg(++n);
        {
            // The vault lives only in this block, so it is released before the same file is opened
            // again below.
            auto v = make_vault(p).first;
            add_logins(*v, 6000, "L");
            clock.set(T0);
            v->save();
        }
        clock.set(T0 + 10);
        auto v = Vault::open(p, PASSWORD);
        // Read through the const overload, so that looking at the list is kept apart from the
        // non-const access made in the first branch. It is a reference, so the checks at the end
        // see the records as they are after the save.
        const RecordList& shown = std::as_const(*v).items();
        const size_t last = shown.size() - 1;
        if (through_list) {
            (*v->items()[last])["d"]["name"] = "Edited";
            v->save();
        } else {
            // Edits a copy and hands it to put_item, which saves by itself, so this branch has no
            // save of its own.
            Json d = member(*shown[last], "d");
            d["name"] = "Edited";
            v->put_item(d, json_text(member(*shown[last], "id")));
        }
        QCOMPARE(member(*shown[last], "changed"), Json(MS0 + 10000));
        // The neighbour and the first entry keep the stamp read from the file. Were the snapshot
        // taken too late or left empty, they would be stamped MS0 + 10000 as well.
        QCOMPARE(member(*shown[last - 1], "changed"), Json(MS0));
        QCOMPARE(member(*shown[0], "changed"), Json(MS0));
    }

    // A save that fails after stamping leaves the snapshot, so the next save
    // stamps the same records again with its own time.
    void failed_save_restamps()
    {
        FakeClock clock(T0);
        auto v = seeded(clock);
        (*v->items()[0])["d"]["name"] = "Edited";
        const QString lock = v->path() + ".lock";
        // A lock file already in place makes the save give up with a VaultError.
        QFile f(lock);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // Replaces the wait between attempts to get the lock with nothing, so the test does not
        // spend real time on it. The null below puts the normal wait back.
        set_lock_pause([](double) {});
        clock.set(T0 + 1);
        QVERIFY_THROWS_EXCEPTION(VaultError, v->save());
        set_lock_pause(nullptr);
        QFile::remove(lock);
        clock.set(T0 + 2);
        v->save();
        // The time of the second save, not MS0 + 1000: the failed one must not have put the edit
        // into the snapshot.
        QCOMPARE((*v->items()[0])["changed"], Json(MS0 + 2000));
    }

    // A save that fails in its write keeps its stamps and the old snapshot:
    // the next save stamps the same entry again, with its own time, and
    // sets the same tombstone to that time.
    void failed_write_restamps()
    {
        FakeClock clock(T0);
        auto v = seeded(clock);
        (*v->items()[0])["d"]["name"] = "Edited";
        // The id is read before the erase, as the record is gone from the list afterwards.
        const std::string gone = json_text((*v->items()[1])["id"]).toStdString();
        v->items().erase(v->items().begin() + 1);
        clock.set(T0 + 1);
        // Only the rename fails; the other file operations go on as usual. The save thus gets as
        // far as putting the new file in place, when stamps and tombstone are already set in
        // memory.
        fileops::set_fault_hook([](fileops::Op op, const QString& path) {
            if (op == fileops::Op::Rename)
                throw FileError(EIO, "Input/output error: " + path.toStdString());
        });
        QVERIFY_THROWS_EXCEPTION(FileError, v->save());
        fileops::set_fault_hook(nullptr);
        QCOMPARE((*v->items()[0])["changed"], Json(MS0 + 1000));
        QCOMPARE(v->settings()["purged"][gone], Json(MS0 + 1000));
        clock.set(T0 + 2);
        v->save();
        QCOMPARE((*v->items()[0])["changed"], Json(MS0 + 2000));
        QCOMPARE(v->settings()["purged"][gone], Json(MS0 + 2000));
        // One more save with nothing edited shows that the successful one did update the snapshot;
        // otherwise the stamp would move on to MS0 + 3000.
        clock.set(T0 + 3);
        v->save();
        QCOMPARE((*v->items()[0])["changed"], Json(MS0 + 2000));
    }

    // The snapshot a save leaves is the one taken afresh from the lists it
    // wrote, whatever changed since the last one (a save only updates the
    // fingerprints when the ids stayed the same and in the same order).
    void snapshot_after_save_data()
    {
        QTest::addColumn<QString>("change");
        for (const char* c : {"nothing", "edit", "edit all", "reorder", "repeat an id", "remove", "add",
                              "taken out and marked", "folder renamed", "folders reordered"})
            QTest::newRow(c) << QString(c);
    }

    void snapshot_after_save()
    {
        QFETCH(QString, change);
        FakeClock clock(T0);
        // A short and a long list go through the same change and must end with the same kind of
        // snapshot.
        for (int entries : {5, 3000}) {
            auto v = make_vault(tmp.path() + QStringLiteral("/snap%1.vellkeep").arg(++n)).first;
            add_logins(*v, entries);
            v->folders().push_back(make_record(Json{{"id", "F"}, {"name", "Work"}}));
            v->folders().push_back(make_record(Json{{"id", "G"}, {"name", "Home"}}));
            v->save();
            auto& items = v->items();
            if (change == "edit")
                (*items[1])["d"]["name"] = "Edited";
            else if (change == "edit all")
                for (auto& r : items)
                    (*r)["d"]["notes"] = "Edited";
            else if (change == "reorder")
                std::swap(items[0], items[items.size() - 1]);
            else if (change == "repeat an id")
                items.push_back(make_record(*items[2]));
            else if (change == "remove")
                items.erase(items.begin() + 1);
            else if (change == "add")
                items.insert(items.begin(), make_record(Json{{"id", "new"}, {"d", new_item("note")}}));
            else if (change == "taken out and marked") {
                const QString id = json_text((*items[0])["id"]);
                // Taken out of _snap and recorded again by mark_synced, so the ids are the same as
                // before but the snapshot was altered between two saves. The next save must still
                // leave the order that a fresh one has.
                v->_snap().erase(id);
                v->mark_synced(id);
            } else if (change == "folder renamed")
                (*v->folders()[0])["name"] = "Job";
            else if (change == "folders reordered")
                std::swap(v->folders()[0], v->folders()[1]);
            clock.set(T0 + 1);
            v->save();
            // These are copies, which the comparison needs: _take_snapshot rebuilds the members
            // themselves, and references would be compared with themselves.
            const auto snap = v->_snap();
            const auto order = v->_snap_order();
            const auto fsnap = v->_fsnap();
            const auto forder = v->_fsnap_order();
            v->_take_snapshot();
            QCOMPARE(snap, v->_snap());
            QCOMPARE(order, v->_snap_order());
            QCOMPARE(fsnap, v->_fsnap());
            QCOMPARE(forder, v->_fsnap_order());
            // And the next save finds nothing changed.
            std::vector<Json> stamps;
            for (const auto& r : items)
                stamps.push_back((*r)["changed"]);
            clock.set(T0 + 2);
            v->save();
            for (size_t i = 0; i < items.size(); ++i)
                QCOMPARE((*items[i])["changed"], stamps[i]);
        }
    }

    // Marking a list of ids at once gives exactly what marking them one by
    // one gives: digests, folder names and the order of the snapshot.
    void mark_synced_batch_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("entries") << QStringList{"a", "b"};
        QTest::newRow("folders") << QStringList{"f1"};
        // The folder comes before the entry and both are missing from the snapshot, so marking has
        // to add them, and the order they are added in counts.
        QTest::newRow("new since the snapshot") << QStringList{"new-f", "new-e"};
        QTest::newRow("missing ids") << QStringList{"zz", "a", "yy"};
        QTest::newRow("repeated ids") << QStringList{"a", "a", "new-e", "new-e", "f1", "f1"};
        QTest::newRow("repeated records") << QStringList{"dup", "f-dup"};
        QTest::newRow("entry and folder share an id") << QStringList{"both"};
        QTest::newRow("taken out of the snapshot") << QStringList{"gone", "b"};
        QTest::newRow("all mixed") << QStringList{"new-f", "gone", "zz", "both", "dup", "a", "f-dup", "new-e", "a"};
    }

    void mark_synced_batch()
    {
        QFETCH(QStringList, ids);
        FakeClock clock(T0);
        // Entries and folders saved, then all changed, some added and one
        // taken out of the snapshot (as the cloud sync does).
        auto make = [&] {
            // Called twice to build two vaults alike in content. The ids are fixed rather than
            // generated, as the snapshots of the two are compared by id.
            auto v = make_vault(tmp.path() + QStringLiteral("/mark%1.vellkeep").arg(++n)).first;
            auto entry = [](const char* id, const char* name) {
                Json d = new_item("login");
                d["name"] = name;
                return make_record(Json{{"id", id}, {"updated", 1}, {"deleted", nullptr}, {"d", std::move(d)}});
            };
            // "dup" occurs twice, and the renaming below gives the two different names, "changed
            // 2" and "changed 5", so it matters which of them a mark takes its digest from.
            for (const char* id : {"a", "dup", "b", "both", "dup", "gone"})
                v->items().push_back(entry(id, id));
            for (const char* id : {"f1", "f-dup", "both", "f-dup"})
                v->folders().push_back(make_record(Json{{"id", id}, {"name", id}}));
            v->save();
            int k = 0;
            for (auto& r : v->items())
                (*r)["d"]["name"] = "changed " + std::to_string(++k);
            for (auto& f : v->folders())
                (*f)["name"] = "renamed " + std::to_string(++k);
            v->items().push_back(entry("new-e", "new"));
            v->folders().push_back(make_record(Json{{"id", "new-f"}, {"name", "new"}}));
            // Erased after the save, so that marking "gone" must add it anew although its record
            // was in the list all along.
            v->_snap().erase("gone");
            return v;
        };
        auto one_by_one = make();
        auto batch = make();
        for (const QString& id : ids)
            one_by_one->mark_synced(id);
        batch->mark_synced(std::vector<QString>(ids.begin(), ids.end()));
        QCOMPARE(batch->_snap(), one_by_one->_snap());
        QCOMPARE(batch->_fsnap(), one_by_one->_fsnap());
        QCOMPARE(batch->_snap_order(), one_by_one->_snap_order());
        QCOMPARE(batch->_fsnap_order(), one_by_one->_fsnap_order());
        // Marked records are the ones a save leaves unstamped.
        clock.set(T0 + 9);
        // Saved at one time, so that records stamped in both vaults get the same value. A marked
        // record keeps the stamp it had, or none, and in that case the lookup gives null on both
        // sides.
        one_by_one->save();
        batch->save();
        for (size_t i = 0; i < batch->items().size(); ++i)
            QCOMPARE((*batch->items()[i])["changed"], (*one_by_one->items()[i])["changed"]);
        for (size_t i = 0; i < batch->folders().size(); ++i)
            QCOMPARE((*batch->folders()[i])["changed"], (*one_by_one->folders()[i])["changed"]);
    }

    // Tombstones made by one save go in the order the entries and folders
    // had in their lists, not in the order of their ids.
    void tombstones_in_list_order()
    {
        FakeClock clock(T0);
        auto v = make_vault(tmp.path() + QStringLiteral("/order%1.vellkeep").arg(++n)).first;
        // The ids are in neither rising nor falling order, so a sorted result cannot pass by
        // chance. Folder ids get an "f" in front to tell the two groups of tombstones apart.
        for (const char* id : {"z1", "a1", "m1"}) {
            v->items().push_back(make_record(Json{{"id", id}, {"updated", 1}, {"deleted", nullptr}, {"d", new_item("note")}}));
            v->folders().push_back(make_record(Json{{"id", std::string("f") + id}, {"name", id}}));
        }
        v->save();
        // Both lists are emptied before a single save, so the tombstones share one time and only
        // their position shows the order.
        v->items().clear();
        v->folders().clear();
        clock.set(T0 + 1);
        v->save();
        auto keys = [](const Json& m) {
            QStringList out;
            for (auto it = m.begin(); it != m.end(); ++it)
                out << QString::fromStdString(it.key());
            return out.join(' ');
        };
        QCOMPARE(keys(v->settings()["purged"]), QString("z1 a1 m1"));
        QCOMPARE(keys(v->settings()["purgedFolders"]), QString("fz1 fa1 fm1"));
    }

    void fingerprint_form()
    {
        // The fingerprint is compact JSON of two things: "d" with its names sorted, and whether
        // "deleted" is set. Array order stays, [2,1], and characters outside ASCII are escaped,
        // the emoji as a surrogate pair. "id", "updated" and "changed" are left out; with
        // "changed" in it, stamping a record would itself count as a change.
        const Json r = Json::parse(R"({"id":"x","updated":5,"deleted":7,"changed":9,"d":{"b":"\u00e9\ud83d\ude00","a":[2,1]}})");
        QCOMPARE(QString::fromStdString(Vault::_fp(r)), QString(R"([{"a":[2,1],"b":"\u00e9\ud83d\ude00"},true])"));
        // A record without "d" still has a fingerprint, with null in its place.
        QCOMPARE(QString::fromStdString(Vault::_fp(Json{{"id", "y"}, {"deleted", ""}})), QString("[null,false]"));
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc output is included below because a
// class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestChanges)
#include "test_changes.moc"
