// Merging another computer's save: entries and folders by their stamps and
// tombstones, the settings rules, key fields, and refresh.

#include <QtTest>

#include "savehelp.h"
#include "vellkeep/core/clock.h"
#include "tests/support/vaultfixture.h"
#include "vellkeep/items/listrules.h"

using namespace vk;
using namespace vk::test;

namespace {

// Seals made-up payloads as another computer's document, merges them into a small vault and
// compares what the vault then holds. The table tests fill the lists and settings directly, build
// the other side with disk_of, call _merge_from in memory and compare a summary text, so a wrong
// order fails as well as a wrong winner. Later tests go through real files with refresh and save,
// where a changed rev is what makes the vault look at the disk. Refused documents are checked with
// state_of before and after, since a refusal must leave no trace.
const QString MERGE_ERROR = "This vault file was changed on another device and can't be merged here. "
                            "Close it and open it again (your last change was not saved).";

// With nullopt the changed key is left out altogether, which builds an entry without a stamp
// rather than one stamped 0. The updated field is the same in every record made here, so it cannot
// decide a merge.
Json rec(const char* id, const char* name, std::optional<std::int64_t> changed)
{
    Json r = Json{{"id", id}, {"updated", 1}, {"deleted", nullptr}, {"d", Json{{"type", "note"}, {"name", name}}}};
    if (changed)
        r["changed"] = *changed;
    return r;
}

// A folder keeps its name at the top level, while an entry keeps it under d; folder_summary and
// item_summary read them accordingly.
Json folder(const char* id, const char* name, std::optional<std::int64_t> changed)
{
    Json f = Json{{"id", id}, {"name", name}};
    if (changed)
        f["changed"] = *changed;
    return f;
}

// A document as another computer of the same vault would have saved it.
Json disk_of(const Vault& v, const Json& payload, const char* rev = "feedfeedfeedfeedfeedfeedfeedfeed")
{
    // Starting from v's own document keeps format and key slots valid. The payload is sealed with
    // v's key and AAD_DATA, so a vault with another key cannot open it. It is taken as given:
    // tests leave out items, folders or settings to show that a merge copes without them.
    Json doc = v.doc();
    doc["data"] = u8(enc(v.vault_key(), dump_json_bytes(payload, JSON_COMPACT), AAD_DATA));
    doc["rev"] = rev;
    return doc;
}

// Keeps list order, so "a=here c=c b=b" also says that c was put before b.
QString item_summary(const Vault& v)
{
    QStringList out;
    for (const auto& r : v.items())
        out << json_text((*r)["id"]) + "=" + json_text((*r)["d"]["name"]);
    return out.join(' ');
}

QString folder_summary(const Vault& v)
{
    QStringList out;
    for (const auto& f : v.folders())
        out << json_text((*f)["id"]) + "=" + json_text((*f)["name"]);
    return out.join(' ');
}

Json parse(const char* s) { return Json::parse(s); }

} // namespace

class TestMerge : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // Counts up for each vault made, so data rows and tests sharing the one temporary folder get
    // files of their own: m1, m2 and so on.
    int n = 0;
    std::shared_ptr<Vault> vault()
    {
        return make_vault(tmp.path() + QStringLiteral("/m%1.vellkeep").arg(++n)).first;
    }

private slots:
    // The rows set a stamp of 5 here against stamps and tombstones just below, at and just above
    // it, because the rules differ on a tie: between two edits a tie keeps mine, between an edit
    // and a tombstone it removes the entry.
    void entries_data()
    {
        QTest::addColumn<QString>("mine");       // JSON list of records here
        QTest::addColumn<QString>("theirs");     // JSON list of records on disk
        QTest::addColumn<QString>("my_tombs");
        QTest::addColumn<QString>("their_tombs");
        QTest::addColumn<QString>("expected");
        const char* a_here = R"([{"id":"a","d":{"name":"here"},"changed":5}])";
        QTest::newRow("disk newer wins") << a_here << R"([{"id":"a","d":{"name":"disk"},"changed":6}])" << "{}" << "{}" << "a=disk";
        // 5 is not later than 5, so the entry here stays; only a strictly later stamp on the disk
        // replaces it.
        QTest::newRow("equal stamps keep mine") << a_here << R"([{"id":"a","d":{"name":"disk"},"changed":5}])" << "{}" << "{}" << "a=here";
        QTest::newRow("mine newer") << a_here << R"([{"id":"a","d":{"name":"disk"},"changed":4}])" << "{}" << "{}" << "a=here";
        // Both ids are unknown here and are appended as the disk lists them, c before b, not
        // sorted by id or name.
        QTest::newRow("disk only go after, in disk order") << a_here
            << R"([{"id":"c","d":{"name":"c"},"changed":1},{"id":"b","d":{"name":"b"},"changed":1}])" << "{}" << "{}" << "a=here c=c b=b";
        QTest::newRow("mine only stays") << a_here << "[]" << "{}" << "{}" << "a=here";
        // A tombstone at 5 covers an edit at 5. The next row has the tombstone at 4, and there the
        // edit survives.
        QTest::newRow("their tombstone removes an older edit") << a_here << "[]" << "{}" << R"({"a":5})" << "";
        QTest::newRow("an edit after the removal stays") << a_here << "[]" << "{}" << R"({"a":4})" << "a=here";
        // The same tie seen from the other side: their edit at 7 is covered by my removal at 7,
        // while 8 in the next row is later and brings the entry back.
        QTest::newRow("my tombstone keeps theirs out") << "[]" << R"([{"id":"a","d":{"name":"disk"},"changed":7}])" << R"({"a":7})" << "{}" << "";
        QTest::newRow("their edit after my removal comes back") << "[]" << R"([{"id":"a","d":{"name":"disk"},"changed":8}])" << R"({"a":7})" << "{}" << "a=disk";
        // Mine has the lowest stamp used, 0, and still wins, so a missing stamp must not count as
        // later than 0.
        QTest::newRow("no stamp never replaces") << R"([{"id":"a","d":{"name":"here"},"changed":0}])"
            << R"([{"id":"a","d":{"name":"disk"}}])" << "{}" << "{}" << "a=here";
        // Even a tombstone at 0 is enough here: a missing stamp may not count as newer than any
        // removal.
        QTest::newRow("no stamp removed by any tombstone") << R"([{"id":"a","d":{"name":"here"}}])" << "[]" << "{}" << R"({"a":0})" << "";
        QTest::newRow("disk newer brings its trash state") << a_here
            << R"([{"id":"a","d":{"name":"disk"},"deleted":99,"changed":9}])" << "{}" << "{}" << "a=disk";
    }
    // Records go straight into items() instead of through put_item, so no save runs and the stamps
    // stay those of the row.
    void entries()
    {
        QFETCH(QString, mine);
        QFETCH(QString, theirs);
        QFETCH(QString, my_tombs);
        QFETCH(QString, their_tombs);
        QFETCH(QString, expected);
        auto v = vault();
        for (auto& r : Json::parse(mine.toStdString()))
            v->items().push_back(make_record(r));
        v->settings()["purged"] = Json::parse(my_tombs.toStdString());
        Json payload = Json{{"items", Json::parse(theirs.toStdString())},
                            {"folders", Json::array()},
                            {"settings", Json{{"purged", Json::parse(their_tombs.toStdString())}}}};
        v->_merge_from(disk_of(*v, payload));
        QCOMPARE(item_summary(*v), expected);
        // The tombstones of both, the larger time where both have one.
        Json joined = Json::parse(their_tombs.toStdString());
        // Starts from their map and raises or adds each of mine: with mine {"a":7} and theirs {}
        // it gives max(7, 0) = 7.
        const Json mine_tombs = Json::parse(my_tombs.toStdString());
        for (auto it = mine_tombs.begin(); it != mine_tombs.end(); ++it)
            joined[it.key()] = std::max(it->get<std::int64_t>(), joined.value(it.key(), std::int64_t(0)));
        // A tombstone outlives the entry's return: where their edit at 8 beats my removal at 7,
        // the entry is back and purged still holds 7.
        QCOMPARE(v->settings()["purged"], joined);
        // The history source follows the merged entries.
        QCOMPARE(v->_saved_pw().size(), v->items().size());
    }

    // Entries and folders have separate maps, joined by the same rule: y keeps 9 over 7, f rises
    // from 3 to 4, and x, z and g, known to one side only, are all kept. The payload has no lists
    // at all.
    void tombstones_join()
    {
        auto v = vault();
        v->settings()["purged"] = parse(R"({"x":5,"y":9})");
        v->settings()["purgedFolders"] = parse(R"({"f":3})");
        Json payload = Json{{"settings", parse(R"({"purged":{"y":7,"z":1},"purgedFolders":{"f":4,"g":2}})")}};
        v->_merge_from(disk_of(*v, payload));
        QCOMPARE(v->settings()["purged"], parse(R"({"y":9,"z":1,"x":5})"));
        QCOMPARE(v->settings()["purgedFolders"], parse(R"({"f":4,"g":2})"));
    }

    // f1 takes the later name (6 over 5), f3 falls to the tombstone at 5, and f6 stays out because
    // the same payload buries it at 1. The result is sorted by name without regard to case, since
    // plain byte order would put "Same" and "Zulu" before "alpha". f2 and f4 compare equal, and
    // the one from here comes first.
    void folders()
    {
        auto v = vault();
        v->folders().push_back(make_record(folder("f1", "beta", 5)));
        v->folders().push_back(make_record(folder("f2", "Same", 5)));
        v->folders().push_back(make_record(folder("f3", "gone", 5)));
        Json payload = Json{{"folders", Json::array({folder("f1", "Zulu", 6), folder("f4", "same", 1),
                                                     folder("f5", "alpha", 2), folder("f6", "dead", 1)})},
                            {"settings", parse(R"({"purgedFolders":{"f3":5,"f6":1}})")}};
        v->_merge_from(disk_of(*v, payload));
        QCOMPARE(folder_summary(*v), QString("f5=alpha f2=Same f4=same f1=Zulu"));
    }

    // Expected values are the dumped text, so key order counts: keys already here keep their
    // place, and missing ones are added as purged, purgedFolders, then cloud or cloudSync.
    void settings_rules_data()
    {
        QTest::addColumn<QString>("mine");
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<QString>("expected");
        QTest::newRow("link comes back") << R"({})" << R"({"cloud":{"server":"s","email":"e"}})"
                                         << R"({"purged":{},"purgedFolders":{},"cloud":{"server":"s","email":"e"}})";
        // The empty object counts as no link, so theirs is taken, but into the place the key
        // already had: cloud stays first in the text.
        QTest::newRow("empty link here is no link") << R"({"cloud":{}})" << R"({"cloud":{"server":"s"}})"
                                                    << R"({"cloud":{"server":"s"},"purged":{},"purgedFolders":{}})";
        QTest::newRow("my link is never replaced") << R"({"cloud":{"server":"mine"}})" << R"({"cloud":{"server":"theirs"}})"
                                                   << R"({"cloud":{"server":"mine"},"purged":{},"purgedFolders":{}})";
        // The sync state is replaced whole, not joined: items from here is gone afterwards.
        QTest::newRow("newer sync state taken") << R"({"cloudSync":{"lastSync":5,"items":{}}})" << R"({"cloudSync":{"lastSync":6,"x":1}})"
                                                << R"({"cloudSync":{"lastSync":6,"x":1},"purged":{},"purgedFolders":{}})";
        QTest::newRow("equal sync state kept") << R"({"cloudSync":{"lastSync":6,"mine":1}})" << R"({"cloudSync":{"lastSync":6}})"
                                               << R"({"cloudSync":{"lastSync":6,"mine":1},"purged":{},"purgedFolders":{}})";
        QTest::newRow("missing sync state is 0") << R"({})" << R"({"cloudSync":{"lastSync":1}})"
                                                 << R"({"purged":{},"purgedFolders":{},"cloudSync":{"lastSync":1}})";
        // No sync state counts as 0, and 0 is later than -5. Theirs is therefore taken, which here
        // means that the key goes away.
        QTest::newRow("negative lastSync here, no sync state there")
            << R"({"cloudSync":{"lastSync":-5,"items":{}}})" << R"({})" << R"({"purged":{},"purgedFolders":{}})";
        // A state without lastSync also counts as 0 and beats -5, but being present it is copied
        // over.
        QTest::newRow("negative lastSync here, sync state without lastSync there")
            << R"({"cloudSync":{"lastSync":-5}})" << R"({"cloudSync":{"items":{}}})"
            << R"({"cloudSync":{"items":{}},"purged":{},"purgedFolders":{}})";
        // Link and sync state are decided apart: my link stays although their sync state, 3
        // against a missing one, is taken.
        QTest::newRow("sync state without link") << R"({"cloud":{"server":"mine"}})" << R"({"cloud":{"server":"t"},"cloudSync":{"lastSync":3}})"
                                                 << R"({"cloud":{"server":"mine"},"purged":{},"purgedFolders":{},"cloudSync":{"lastSync":3}})";
        QTest::newRow("other settings never taken") << R"({"gen":{"length":20}})" << R"({"gen":{"length":8},"genMode":"s","sentence":{},"theme":"x"})"
                                                    << R"({"gen":{"length":20},"purged":{},"purgedFolders":{}})";
    }
    void settings_rules()
    {
        QFETCH(QString, mine);
        QFETCH(QString, theirs);
        QFETCH(QString, expected);
        auto v = vault();
        // Replaces the settings whole, tombstone maps included; the merge itself has to put purged
        // and purgedFolders back as empty objects.
        v->settings() = Json::parse(mine.toStdString());
        v->_merge_from(disk_of(*v, Json{{"settings", Json::parse(theirs.toStdString())}}));
        QCOMPARE(QString::fromStdString(v->settings().dump()), expected);
    }

    // The vault key is already in memory, so the made-up kdf, salt and password slot need not open
    // anything; the merge only has to open data.
    void key_fields()
    {
        auto v = vault();
        const Json mine = v->doc();
        // With data that opens: kdf, salt, keys and requireYubiKey are the disk's.
        Json disk = disk_of(*v, Json::object());
        disk["kdf"] = parse(R"({"type":"pbkdf2","iterations":9})");
        disk["salt"] = "c2FsdHNhbHRzYWx0c2FsdA==";
        disk["keys"] = parse(R"({"password":"1.x.y"})");
        // A key field missing on the disk must not erase the one here, so requireYubiKey keeps its
        // value. The app name is no key field and stays mine in either case.
        disk.erase("requireYubiKey");
        disk["app"] = "other";
        v->_merge_from(disk);
        QCOMPARE(v->doc()["kdf"], disk["kdf"]);
        QCOMPARE(v->doc()["salt"], disk["salt"]);
        QCOMPARE(v->doc()["keys"], disk["keys"]);
        QCOMPARE(v->doc()["requireYubiKey"], mine["requireYubiKey"]);
        QCOMPARE(v->doc()["app"], mine["app"]);
        // _merge_from does not take over the disk's rev by itself.
        QCOMPARE(v->_rev(), mine["rev"]);
    }

    // A document without data says nothing about this vault: entries and
    // key slots stay.
    void disk_without_data()
    {
        auto v = vault();
        v->items().push_back(make_record(rec("a", "here", 5)));
        const Json keys = v->doc()["keys"];
        Json disk = v->doc();
        disk.erase("data");
        // Marked key fields that would show up in v if they were copied before looking for data.
        disk["keys"] = parse(R"({"password":"1.AAAA.BBBB"})");
        disk["salt"] = "AAAAAAAAAAAAAAAAAAAAAA==";
        v->_merge_from(disk);
        QCOMPARE(item_summary(*v), QString("a=here"));
        QCOMPARE(v->doc()["keys"], keys);
        QVERIFY(v->doc()["salt"] != disk["salt"]);
        QCOMPARE(v->settings()["purged"], Json::object());
    }

    // Another vault's file: refused, nothing changed, again on every try.
    void disk_of_another_vault()
    {
        auto v = vault();
        auto other = vault();
        v->items().push_back(make_record(rec("a", "here", 5)));
        Json disk = disk_of(*other, Json{{"items", Json::array({rec("b", "theirs", 9)})}});
        disk["keys"] = other->doc()["keys"];
        const std::string before = state_of(*v);
        // The second round shows that the first refusal left nothing behind that would let the
        // same document through.
        for (int i = 0; i < 2; ++i) {
            try {
                v->_merge_from(disk);
                QFAIL("merged another vault");
            } catch (const VaultError& e) {
                QCOMPARE(QString(e.what()), MERGE_ERROR);
            }
            QCOMPARE(state_of(*v), before);
        }
        // Through refresh and save, from the file.
        fileops::write_file(v->path(), dump_json_bytes(disk, JSON_FILE));
        // Were the refused rev noted as seen, the second refresh would find nothing new and return
        // false instead of throwing.
        QVERIFY_THROWS_EXCEPTION(VaultError, v->refresh());
        QVERIFY_THROWS_EXCEPTION(VaultError, v->refresh());
        QCOMPARE(state_of(*v), before);
        // A save has to merge before it writes, so it fails too, and the foreign file stays on the
        // disk as it was.
        QVERIFY_THROWS_EXCEPTION(VaultError, v->save());
        QCOMPARE(disk_doc(v->path()), disk);
    }

    void refresh_nothing_new_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("missing") << "missing";
        QTest::newRow("not json") << "garbage";
        QTest::newRow("array") << "array";
        QTest::newRow("other format") << "format";
        QTest::newRow("no rev") << "norev";
        QTest::newRow("empty rev") << "emptyrev";
        QTest::newRow("same rev") << "same";
    }
    void refresh_nothing_new()
    {
        QFETCH(QString, what);
        auto v = vault();
        Json doc = disk_doc(v->path());
        // Gives the file an entry z that v lacks, so a refresh that read the data anyway would
        // change state_of.
        doc["data"] = u8(enc(v->vault_key(), R"({"items":[{"id":"z","changed":3,"d":{}}]})", AAD_DATA));
        if (what == "missing")
            QFile::remove(v->path());
        else if (what == "garbage")
            fileops::write_file(v->path(), "{{{");
        else if (what == "array")
            fileops::write_file(v->path(), "[]");
        else {
            // The rev changes along with the format, so the format alone must be the reason for
            // finding nothing new.
            if (what == "format")
                doc["format"] = "v7q2-tessary-v2", doc["rev"] = "new";
            if (what == "norev")
                doc.erase("rev");
            if (what == "emptyrev")
                doc["rev"] = "";
            fileops::write_file(v->path(), dump_json_bytes(doc, JSON_FILE));
        }
        const std::string before = state_of(*v);
        // For "same" the data differs and the answer is still false: the rev is compared, not the
        // content. Unreadable and missing files also give false here, not an exception.
        QVERIFY(!v->refresh());
        QCOMPARE(state_of(*v), before);
    }

    void refresh_picks_up()
    {
        FakeClock clock(1750000000.0);
        auto a = vault();
        auto b = Vault::open(a->path(), PASSWORD);
        ItemRecord held;
        {
            a->put_item(login_data("Shared", "one"));
            QVERIFY(b->refresh());
            // Kept across the next refresh to show that a merge writes into the existing record,
            // so whoever holds it sees the new text.
            held = b->items()[0];
        }
        // Nothing new since: false.
        QVERIFY(!b->refresh());
        // A change elsewhere arrives into the same record object.
        clock.advance(1);
        Json d = (*a->items()[0])["d"];
        d["name"] = "Renamed elsewhere";
        a->put_item(d, json_text((*a->items()[0])["id"]));
        QVERIFY(b->refresh());
        QCOMPARE(json_text((*held)["d"]["name"]), QString("Renamed elsewhere"));
        QVERIFY(b->items()[0] == held);
        QCOMPARE(b->_rev(), disk_doc(a->path())["rev"]);
        QCOMPARE(b->doc()["data"], disk_doc(a->path())["data"]);
        QCOMPARE(b->_saved_pw()[json_text((*held)["id"])], QString("one"));
        // What arrived is no local change: the next save stamps nothing.
        const Json stamp = (*held)["changed"];
        // If the merged entry were taken for an edit made here, this save would give it a new
        // stamp, and it could then beat a real edit elsewhere.
        b->save();
        QCOMPARE((*held)["changed"], stamp);
        // A new rev that changes nothing is still true.
        clock.advance(1);
        a->save();
        // The answer tells that another save was read, not that an entry differs.
        QVERIFY(b->refresh());
    }

    // The entry list keeps an index of search and row texts between
    // keystrokes; every way a record changes in place on a vault file must
    // move the vault's change number, so the next search sees the new text.
    void next_search_sees_every_change()
    {
        FakeClock clock(1750000000.0);
        auto a = vault();
        const QString id = a->put_item(login_data("Original", "pw"));
        auto b = Vault::open(a->path(), PASSWORD);
        EntryIndex index;
        // Updates the index first, as the entry list does before a search, then takes the first
        // line of each row, the name. One index serves both vaults in turn.
        auto found = [&](VaultInterface& v, const char* typed) {
            index.update(v.items(), v.changes());
            QStringList out;
            for (std::size_t i : index.pick({}, "all", search_text(typed)))
                out << index.entry(i).row.section('\n', 0, 0);
            return out;
        };
        QCOMPARE(found(*a, "orig"), QStringList{"Original"});

        // An edit.
        clock.advance(1);
        Json d = (*a->get(id))["d"];
        d["name"] = "Edited";
        a->put_item(d, id);
        QCOMPARE(found(*a, "edit"), QStringList{"Edited"});
        QCOMPARE(found(*a, "orig"), QStringList{});

        // A change taken back when its save fails.
        d["name"] = "Never saved";
        {
            // Failing the rename lets the save get as far as it can. The name is already in the
            // record by then, so taking it back must move the change number again.
            FaultScope f([&](fileops::Op o, const QString&) {
                if (o == fileops::Op::Rename)
                    throw FileError(EIO, "I/O error");
            });
            QVERIFY_THROWS_EXCEPTION(std::exception, a->put_item(d, id));
        }
        QCOMPARE(found(*a, "never"), QStringList{});
        QCOMPARE(found(*a, "edit"), QStringList{"Edited"});

        // Another computer's save merged in, by refresh and by our own save.
        QCOMPARE(found(*b, "orig"), QStringList{"Original"});
        QVERIFY(b->refresh());
        QCOMPARE(found(*b, "edit"), QStringList{"Edited"});
        clock.advance(1);
        d["name"] = "Merged";
        a->put_item(d, id);
        // b has not looked at the file since, so it still finds the old name; its own save below
        // merges the new one in.
        QCOMPARE(found(*b, "edit"), QStringList{"Edited"});
        b->save();
        QCOMPARE(found(*b, "merged"), QStringList{"Merged"});

        // A lock leaves nothing to find.
        b->lock();
        QCOMPARE(found(*b, "merged"), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestMerge)
#include "test_merge.moc"
