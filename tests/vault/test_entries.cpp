// Entries, folders and the trash: records, password history, folder names
// and order, and handles that stay valid.

#include <QtTest>

#include "tests/support/vaultfixture.h"
#include "vellkeep/core/clock.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vaultcore.h"
#include "vellkeep/platform/fileops.h"

using namespace vk;
using namespace vk::test;

namespace {

// Every write after the first leaves one backup (the real clock gives each
// its own stamp).
int writes_of(const QString& path)
{
    // Counts the backups beside the vault file. Tests take the count before and after a call, and
    // the difference is the number of saves made between.
    return int(QDir(QFileInfo(path).path() + "/Backups").entryList(QDir::Files).size());
}

// The revision read from the file itself, not from the open vault. A changed value proves that a
// save reached the disk, an equal one that none did.
QString disk_rev(const QString& path) { return json_text(disk_doc(path)["rev"]); }

// The old passwords in stored order, newest first. Data without a history gives an empty list.
QStringList history_pws(const Json& d)
{
    QStringList out;
    for (const auto& h : d.value("passwordHistory", Json::array()))
        out << json_text(h["password"]);
    return out;
}

} // namespace

// Most tests go through the calls of the vault, put_item, trash, delete_forever and the folder
// calls, and then look at the record in memory, at the file, or at both. Records are reached
// through shared handles, so a handle taken before a call shows the state after it. Times come in
// two units: "updated" and "deleted" of a record are whole seconds, while the times inside "d" and
// the "changed" stamp are milliseconds.
class TestEntries : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    int n = 0;
    std::shared_ptr<Vault> fresh()
    {
        // A folder of its own for each vault, since writes_of counts whatever lies in the Backups
        // folder beside the file.
        return make_vault(tmp.path() + QStringLiteral("/v%1/e.vellkeep").arg(++n)).first;
    }

private slots:
    void new_item_shapes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("keys");
        QTest::newRow("login") << "login" << "type name folderId favorite notes fields created login";
        QTest::newRow("card") << "card" << "type name folderId favorite notes fields created card";
        QTest::newRow("note") << "note" << "type name folderId favorite notes fields created";
        // An unknown kind is stored as given and gets the common members only, without a section
        // of its own.
        QTest::newRow("other") << "wifi" << "type name folderId favorite notes fields created";
    }
    void new_item_shapes()
    {
        QFETCH(QString, kind);
        QFETCH(QString, keys);
        FakeClock clock(1700000000.1234);
        const Json d = new_item(kind, QStringLiteral("f1"));
        QStringList got;
        for (auto it = d.begin(); it != d.end(); ++it)
            got << QString::fromStdString(it.key());
        // The order of the members is part of the check, not just their presence.
        QCOMPARE(got.join(' '), keys);
        QCOMPARE(d["type"].get<std::string>(), kind.toStdString());
        QCOMPARE(d["folderId"].get<std::string>(), std::string("f1"));
        // Milliseconds with the rest cut off: 1700000000.1234 s gives 1700000000123.
        QCOMPARE(d["created"].get<std::int64_t>(), std::int64_t(1700000000123));
        QCOMPARE(new_item(kind)["folderId"], Json(""));
        if (kind == "login")
            QCOMPARE(d["login"].dump(), std::string(R"({"username":"","password":"","totp":"","uris":[]})"));
        if (kind == "card")
            QCOMPARE(d["card"].dump(),
                     std::string(R"({"holder":"","brand":"","number":"","expMonth":"","expYear":"","code":""})"));
    }

    void live_and_get()
    {
        RecordList items;
        items.push_back(make_record(Json{{"id", "a"}, {"deleted", nullptr}}));
        items.push_back(make_record(Json{{"id", "b"}, {"deleted", 5}}));
        items.push_back(make_record(Json{{"id", "c"}, {"deleted", 0}}));
        items.push_back(make_record(Json{{"id", "a"}, {"deleted", false}, {"second", true}}));
        items.push_back(make_record(Json{{"id", "d"}}));
        // Only "b" with 5 counts as deleted. Null, 0, false and a missing member all mean live,
        // which leaves four of the five.
        QCOMPARE(live_of(items).size(), size_t(4));
        // With two records of one id the first is returned, and a record in the trash is found
        // like a live one. An unknown id gives an empty handle.
        QVERIFY(get_of(items, "a") == items[0]);
        QVERIFY(get_of(items, "b") == items[1]);
        QVERIFY(!get_of(items, "zz"));
        ItemRecord h = get_of(items, "c");
        // A thousand more records make the vector move its storage. The handle still points to the
        // same record, because the list holds handles and not the records themselves.
        for (int i = 0; i < 1000; ++i)
            items.push_back(make_record(Json{{"id", std::to_string(i)}}));
        QCOMPARE((*h)["id"].get<std::string>(), std::string("c"));
        QVERIFY(h == items[2]);
    }

    void put_new_entry()
    {
        FakeClock clock(1700000100.5);
        auto v = fresh();
        // An id that no entry has is not taken over: the entry is added under a newly made one of
        // 36 characters, and that is what comes back.
        const QString id = v->put_item(login_data("Mail", "one"), "not-an-id");
        QCOMPARE(id.size(), 36);
        QVERIFY(id != "not-an-id");
        QCOMPARE(v->items().size(), size_t(1));
        const Json& r = *v->items()[0];
        QStringList keys;
        for (auto it = r.begin(); it != r.end(); ++it)
            keys << QString::fromStdString(it.key());
        // "changed" stands last because the save adds it after put_item has built the record.
        QCOMPARE(keys.join(' '), QString("id updated deleted d changed"));
        // At 1700000100.5 the record gets whole seconds, 1700000100, while "d" and the stamp get
        // 1700000100500.
        QCOMPARE(r["updated"], Json(1700000100));
        QCOMPARE(r["deleted"], Json(nullptr));
        QCOMPARE(r["d"]["updated"], Json(1700000100500));
        QCOMPARE(r["changed"], Json(1700000100500));
        QVERIFY(!r["d"].contains("passwordHistory"));
        // The password as last stored is kept by id; the next put_item compares the new one with
        // it.
        QCOMPARE(v->_saved_pw()[id], QString("one"));
        // On disk too.
        auto w = Vault::open(v->path(), PASSWORD);
        QCOMPARE(names(*w), QStringList({"Mail"}));
        QVERIFY(w->get(id));
        QVERIFY(!w->get("not-an-id"));
        // An empty id is a new entry as well.
        QVERIFY(v->put_item(login_data("Two"), "") != id);
        QCOMPARE(v->items().size(), size_t(2));
    }

    void password_history_data()
    {
        QTest::addColumn<QString>("saved");     // password as stored before
        QTest::addColumn<QString>("fresh");     // new password, "<none>" = data without login
        QTest::addColumn<QStringList>("given"); // history passed in
        QTest::addColumn<QStringList>("expected");
        // The old password goes to the front and the list is cut to five, so "h5" drops out.
        QTest::newRow("changed, five kept") << "old" << "new" << QStringList{"h1", "h2", "h3", "h4", "h5"}
                                            << QStringList{"old", "h1", "h2", "h3", "h4"};
        // The limit is applied only when a password is added. With none added, a history of seven
        // passes through whole.
        QTest::newRow("unchanged keeps a long history") << "same" << "same" << QStringList{"1", "2", "3", "4", "5", "6", "7"}
                                                        << QStringList{"1", "2", "3", "4", "5", "6", "7"};
        // With no password stored before, there is nothing to remember.
        QTest::newRow("first password set") << "" << "first" << QStringList{} << QStringList{};
        // Data without a login section counts as having no password, so the stored one moves into
        // the history and is not lost when the kind of entry changes.
        QTest::newRow("login removed") << "gone" << "<none>" << QStringList{} << QStringList{"gone"};
        QTest::newRow("case matters") << "Secret" << "secret" << QStringList{} << QStringList{"Secret"};
    }
    void password_history()
    {
        QFETCH(QString, saved);
        QFETCH(QString, fresh);
        QFETCH(QStringList, given);
        QFETCH(QStringList, expected);
        FakeClock clock(1700000200.25);
        auto v = fresh_vault();
        const QString id = v->put_item(login_data("Entry", saved));
        // A copy of the data, so the edits below do not touch the stored record before put_item
        // gets them.
        Json d = (*v->get(id))["d"];
        if (fresh == "<none>") {
            d = new_item("note");
        } else {
            d["login"]["password"] = u8(fresh);
        }
        Json h = Json::array();
        for (const QString& p : given)
            h.push_back(Json{{"password", u8(p)}, {"date", 1}});
        d["passwordHistory"] = h;
        clock.set(1700000300.75);
        QCOMPARE(v->put_item(d, id), id);
        const Json& r = *v->get(id);
        QCOMPARE(history_pws(r["d"]), expected);
        QCOMPARE(r["updated"], Json(1700000300));
        QCOMPARE(r["d"]["updated"], Json(1700000300750));
        // The first item is new only when the history grew, and it is then dated with the time of
        // this save in milliseconds. In the other rows the items keep the date of 1 they came
        // with.
        if (!expected.isEmpty() && expected != given)
            QCOMPARE(r["d"]["passwordHistory"][0]["date"], Json(1700000300750));
        QCOMPARE(v->_saved_pw()[id], fresh == "<none>" ? QString() : fresh);
    }

    // The previous password is the one last stored, not the record's.
    void history_from_saved_password()
    {
        auto v = fresh_vault();
        const QString id = v->put_item(login_data("E", "stored"));
        ItemRecord r = v->get(id);
        (*r)["d"]["login"]["password"] = "tampered";
        Json d = (*r)["d"];
        d["login"]["password"] = "next";
        v->put_item(d, id);
        QCOMPARE(history_pws((*v->get(id))["d"]), QStringList({"stored"}));
    }

    void trash_and_restore()
    {
        FakeClock clock(1700001000);
        auto v = fresh_vault();
        const QString id = v->put_item(login_data("T", "p"));
        QString rev = disk_rev(v->path());
        // Trashing an unknown id returns without a save, unlike delete_forever and rename_folder,
        // which save even then.
        v->trash("no-such-id");
        QCOMPARE(disk_rev(v->path()), rev); // nothing saved
        clock.set(1700002000);
        v->trash(id);
        QVERIFY(disk_rev(v->path()) != rev);
        QCOMPARE((*v->get(id))["deleted"], Json(1700002000));
        // Moving to the trash sets "deleted" but is no edit, so "updated" keeps the time of the
        // put_item call.
        QCOMPARE((*v->get(id))["updated"], Json(1700001000));
        QVERIFY(v->live().empty());
        // Editing in the trash keeps it there.
        v->put_item((*v->get(id))["d"], id);
        QCOMPARE((*v->get(id))["deleted"], Json(1700002000));
        rev = disk_rev(v->path());
        v->trash(id, false);
        QVERIFY(disk_rev(v->path()) != rev);
        // Restoring writes null and does not remove the member.
        QCOMPARE((*v->get(id))["deleted"], Json(nullptr));
        QCOMPARE(v->live().size(), size_t(1));
        QCOMPARE((*Vault::open(v->path(), PASSWORD)->get(id))["deleted"], Json(nullptr));
    }

    void delete_and_empty()
    {
        auto v = fresh_vault();
        const QString a = v->put_item(login_data("A"));
        const QString b = v->put_item(login_data("B"));
        const QString c = v->put_item(login_data("C"));
        // A record whose deleted is 0 is live.
        (*v->get(c))["deleted"] = 0;
        v->trash(b);
        // Two records with one id: get gives the first, delete removes both.
        Json dup = *v->get(a);
        (*dup["d"].find("name")) = "A2";
        v->items().push_back(make_record(dup));
        QCOMPARE(json_text((*v->get(a))["d"]["name"]), QString("A"));
        v->empty_trash();
        QCOMPARE(names(*v), QStringList({"A", "C", "A2"}));
        const int w = writes_of(v->path());
        v->empty_trash(); // nothing in the trash: still saves
        v->delete_forever("unknown");
        // Both calls save although they removed nothing, hence two more backups.
        QCOMPARE(writes_of(v->path()), w + 2);
        v->delete_forever(a);
        QCOMPARE(names(*v), QStringList({"C"}));
        QCOMPARE(names(*Vault::open(v->path(), PASSWORD)), QStringList({"C"}));
    }

    void folder_names_data()
    {
        QTest::addColumn<QString>("given");
        // The name expected after white space at both ends is stripped and the rest is cut to 100
        // characters.
        QTest::addColumn<QString>("stored");
        QTest::newRow("blanks stripped") << " \t Work \u3000\n" << "Work";
        QTest::newRow("only white space") << " \u00a0\u2028 " << "";
        QTest::newRow("150 letters keep 100") << QString(150, 'x') << QString(100, 'x');
        // 99 letters and two emoji make 101 characters, so one emoji goes. Counted in UTF-16
        // units, where an emoji takes two, the cut at 100 would split the first one in half.
        QTest::newRow("emoji counted as one") << QString(99, 'a') + QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80")
                                              << QString(99, 'a') + QString::fromUtf8("\xF0\x9F\x98\x80");
        // The literal is in two pieces because a hex escape takes as many hex digits as follow: in
        // one piece the F of "Files" would be read as part of it.
        QTest::newRow("U+001C is white space") << QString("\x1c" "Files\x1f") << "Files";
    }
    void folder_names()
    {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        auto v = fresh_vault();
        const QString id = v->add_folder(given);
        QCOMPARE(id.size(), 36);
        QCOMPARE(json_text((*v->folders()[0])["name"]), stored);
        QCOMPARE((*v->folders()[0]).begin().key(), std::string("id"));
        // Renaming cleans the name the same way as adding, so extra blanks at the end make no
        // difference.
        v->rename_folder(id, given + "  ");
        QCOMPARE(json_text((*v->folders()[0])["name"]), stored);
    }

    void folder_order()
    {
        auto v = fresh_vault();
        v->add_folder("beta");
        const QString big = v->add_folder("Alpha");
        v->add_folder("alpha");
        v->add_folder(QString::fromUtf8("\xc3\x89t\xc3\xa9")); // Été sorts after z by code point
        v->add_folder("zeta");
        v->add_folder(QString::fromUtf8("\xce\x9f\xce\xa3")); // ΟΣ -> ος
        QStringList got;
        for (const auto& f : v->folders())
            got << json_text((*f)["name"]);
        // Case is ignored in the order: "Alpha" and "alpha" stand together before "beta", in the
        // order they were added. The accented and the Greek name follow "zeta", as their code
        // points are higher.
        QCOMPARE(got, QStringList({"Alpha", "alpha", "beta", "zeta", QString::fromUtf8("\xc3\x89t\xc3\xa9"),
                                   QString::fromUtf8("\xce\x9f\xce\xa3")}));
        // A rename sorts the list again, which moves the folder from the front to behind "beta".
        v->rename_folder(big, "omega");
        got.clear();
        for (const auto& f : v->folders())
            got << json_text((*f)["name"]);
        QCOMPARE(got.mid(0, 3), QStringList({"alpha", "beta", "omega"}));
        // Unknown id: nothing renamed, still sorted and saved.
        const int w = writes_of(v->path());
        v->rename_folder("nope", "x");
        QCOMPARE(writes_of(v->path()), w + 1);
    }

    void delete_folder_moves_entries()
    {
        FakeClock clock(1700003000);
        auto v = fresh_vault();
        const QString f = v->add_folder("Work");
        const QString a = v->put_item(login_data("A", "", f));
        const QString b = v->put_item(login_data("B", "", f));
        v->put_item(login_data("C"));
        // Put in the trash first, to show that entries there lose the folder as well. Otherwise a
        // restored entry would name a folder that no longer exists.
        v->trash(b);
        const Json before_a = (*v->get(a));
        const QString rev = disk_rev(v->path());
        clock.set(1700004000);
        v->delete_folder(f);
        QVERIFY(disk_rev(v->path()) != rev);
        QVERIFY(v->folders().empty());
        QCOMPARE((*v->get(a))["d"]["folderId"], Json(""));
        QCOMPARE((*v->get(b))["d"]["folderId"], Json(""));
        // Losing the folder does not count as an edit by the user: both times stay, although the
        // clock has moved on by 1000 seconds.
        QCOMPARE((*v->get(a))["updated"], before_a["updated"]);
        QCOMPARE((*v->get(a))["d"]["updated"], before_a["d"]["updated"]);
        // An id of no folder still frees the entries that name it.
        const QString c2 = v->put_item(login_data("D", "", "ghost"));
        v->delete_folder("ghost");
        QCOMPARE((*v->get(c2))["d"]["folderId"], Json(""));
    }

    // Handles callers hold stay on the stored record while the list grows.
    void handles_stay_valid()
    {
        auto v = fresh_vault();
        const QString id = v->put_item(login_data("Keep"));
        ItemRecord h = v->get(id);
        add_logins(*v, 2000);
        v->save();
        QVERIFY(h == v->get(id));
        QCOMPARE(json_text((*h)["d"]["name"]), QString("Keep"));
        QVERIFY(v->live()[0] == h);
    }

private:
    // password_history has a local variable named fresh, from its data column, which hides the
    // method of that name; this second name can still be called there.
    std::shared_ptr<Vault> fresh_vault() { return fresh(); }
};

// Needs no display, as it runs on a QCoreApplication. The moc include has to come after the class,
// whose definition it uses.
QTEST_GUILESS_MAIN(TestEntries)
#include "test_entries.moc"
