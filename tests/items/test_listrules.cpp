// The entry list's rules without widgets: views, search, order, row texts,
// website links, meta line and the editor's text forms.

#include <QtTest>

#include "vellkeep/core/text.h"
#include "vellkeep/items/listrules.h"

using namespace vk;

namespace {

// Wraps entry data in a record. A null `deleted` means the entry is live; a number puts it in the
// trash.
Json rec(const char* id, Json d, Json deleted = nullptr, std::int64_t updated = 0)
{
    return Json{{"id", id}, {"updated", updated}, {"deleted", deleted}, {"d", std::move(d)}};
}

// Empty strings are written out rather than left off, so these entries cover empty values; the
// card and note in Fixture cover absent keys.
Json login(const char* name, const char* user, Json uris, const char* pw = "", const char* totp = "")
{
    return Json{{"type", "login"}, {"name", name}, {"folderId", ""}, {"favorite", false}, {"notes", ""},
                {"fields", Json::array()},
                {"login", {{"username", user}, {"password", pw}, {"totp", totp}, {"uris", std::move(uris)}}}};
}

// A small vault: ids are the names tests look for.
struct Fixture {
    std::vector<Json> items;
    // No folder "gone" is listed here, though the mail entry points to it; the lost-folder cases
    // rely on that.
    std::vector<FolderRef> folders{{"f1", "Work"}, {"f2", "Home"}};

    Fixture()
    {
        // "abc" sits in the second website and in the password, so separate searches can tell a
        // permitted match from a forbidden one.
        Json bank = login("Bank", "alice", Json::array({"bank.example", "https://online.abc.example"}), "abcpw",
                          "JBSWY3DPEHPK3PXP");
        bank["folderId"] = "f1";
        bank["favorite"] = true;
        items.push_back(rec("bank", bank));

        Json mail = login("Mail", "", Json::array(), "");
        mail["notes"] = "see xAbCx";
        mail["folderId"] = "gone";
        items.push_back(rec("mail", mail));

        Json card = {{"type", "card"}, {"name", "Visa"}, {"folderId", "f2"},
                     {"card", {{"holder", "Bob Abc"}, {"brand", "Visa"}, {"number", "4000 1234 5678 9010"},
                               {"expMonth", 7}, {"expYear", "2030"}, {"code", "123"}}}};
        items.push_back(rec("card", card));

        // Here "abc" occurs only in a custom field, so a search for it must pass this entry by.
        // The missing folderId must count as no folder.
        Json note = {{"type", "note"}, {"name", "Secret"}, {"notes", "alpha beta\nsecond"},
                     {"fields", Json::array({Json{{"name", "abc"}, {"value", "abc"}, {"hidden", false}}})}};
        items.push_back(rec("note", note));

        // Both a favourite and deleted: the "fav" view must leave it out, and so must a search for
        // "abc" outside the trash.
        Json old = login("Old", "abc-old", Json::array());
        old["favorite"] = true;
        items.push_back(rec("old", old, 1700000000));

        Json noname = login("", "abcuser", Json::array());
        items.push_back(rec("noname", noname));
    }

    // Reads the records directly through filter_entries and serves as the yardstick for index_ids.
    // The pointers refer into `items`, which must not change during the call.
    QStringList ids(const QString& key, const QString& typed) const
    {
        std::vector<const Json*> recs;
        for (const Json& r : items)
            recs.push_back(&r);
        QStringList out;
        for (const Json* r : filter_entries(recs, folders, key, search_text(typed)))
            out << qs((*r)["id"].get<std::string>());
        return out;
    }
    // The same through the entry index the list keeps between keystrokes.
    QStringList index_ids(const QString& key, const QString& typed) const
    {
        RecordList list;
        for (const Json& r : items)
            list.push_back(make_record(r));
        EntryIndex index;
        index.update(list, 0);
        QStringList out;
        for (std::size_t i : index.pick(folders, key, search_text(typed))) {
            const EntryIndex::Entry& e = index.entry(i);
            out << e.id;
            // Checks that the stored row and record pointer belong to the entry's id. A mismatch
            // adds an extra string to the result, so the caller's comparison fails and names the
            // entry.
            if (e.row != row_text((*e.rec)["d"]) || e.rec->at("id") != u8(e.id))
                out << QStringLiteral("(row of %1 differs)").arg(e.id);
        }
        return out;
    }
};

} // namespace

class TestListRules : public QObject {
    Q_OBJECT
private slots:
    void views_and_search_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("ids");
        // The order follows the names, not the ids: "", Bank, Mail, Secret, Visa. That is why
        // "note" comes before "card".
        const QStringList all{"noname", "bank", "mail", "note", "card"};
        QTest::newRow("all") << "all" << "" << all;
        QTest::newRow("spaces only is no search") << "all" << "   " << all;
        QTest::newRow("fav") << "fav" << "" << QStringList{"bank"};
        QTest::newRow("trash") << "trash" << "" << QStringList{"old"};
        QTest::newRow("trash is searched too") << "trash" << "zzz" << QStringList{};
        QTest::newRow("folder") << "folder:f1" << "" << QStringList{"bank"};
        QTest::newRow("folder:none takes lost folders") << "folder:none" << "" << QStringList{"noname", "mail", "note"};
        // An id missing from the folder list still selects the entries that carry it, so "mail"
        // shows up both here and under "folder:none".
        QTest::newRow("removed folder view") << "folder:gone" << "" << QStringList{"mail"};
        QTest::newRow("type:login") << "type:login" << "" << QStringList{"noname", "bank", "mail"};
        QTest::newRow("type:card") << "type:card" << "" << QStringList{"card"};
        QTest::newRow("unknown key lists all") << "whatever" << "" << all;
        // name, notes, username, any website, cardholder; never the
        // password, the key, card number or custom fields
        QTest::newRow("ABC trimmed and lower-cased") << "all" << "  ABC " << QStringList{"noname", "bank", "mail", "card"};
        QTest::newRow("second website alone") << "all" << "online" << QStringList{"bank"};
        QTest::newRow("not the password") << "all" << "abcpw" << QStringList{};
        QTest::newRow("not the key") << "all" << "jbswy" << QStringList{};
        QTest::newRow("not the card number") << "all" << "1234" << QStringList{};
        QTest::newRow("card by its name") << "type:card" << "visa" << QStringList{"card"};
        QTest::newRow("words as a whole") << "all" << "alpha beta" << QStringList{"note"};
        // Both words are in the same notes, but the typed text is looked for as one unbroken
        // string, not word by word.
        QTest::newRow("words apart do not match") << "all" << "alpha second" << QStringList{};
        QTest::newRow("search narrows fav") << "fav" << "alice" << QStringList{"bank"};
        QTest::newRow("fav without match") << "fav" << "bob" << QStringList{};
    }
    void views_and_search()
    {
        QFETCH(QString, key);
        QFETCH(QString, typed);
        QFETCH(QStringList, ids);
        Fixture f;
        // Both routes get the same expected list, so a rule changed in only one of them fails
        // here.
        QCOMPARE(f.ids(key, typed), ids);
        QCOMPARE(f.index_ids(key, typed), ids);
    }

    // Where the entry index could part from reading the records: values it
    // joins, stored values that are no text, Unicode lower-casing.
    void index_edges_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("ids");
        // "Ban" followed directly by "X marks" would read "banx marks" in lower case, so a plain
        // join of the two values would give a false hit.
        QTest::newRow("name and notes never join") << "all" << "banx" << QStringList{};
        // Pairs with the next row: U+0000 must not match across the border between two values, yet
        // must be found when it is part of a single value.
        QTest::newRow("search holding U+0000") << "all" << QString("ban") + QChar(0) + "x" << QStringList{};
        QTest::newRow("U+0000 inside a value") << "all" << QString("nu") + QChar(0) + "l" << QStringList{"nul"};
        QTest::newRow("number name is searched") << "all" << "42" << QStringList{"num"};
        // The stored type is the number 7, which does not equal the text "7" in the key. Folder
        // ids differ: further down, the number 5 does answer to "folder:5".
        QTest::newRow("type that is no text") << "type:7" << "" << QStringList{};
        QTest::newRow("empty type key") << "type:" << "" << QStringList{"blank"};
        // The name is sigma, O, sigma. Its last sigma ends a word and lowers to U+03C2, while the
        // first lowers to U+03C3, so this row and the next both find it. Lower-casing must see
        // where each value ends.
        QTest::newRow("final sigma per value") << "all" << QString::fromUtf8("\xCF\x82") << QStringList{"greek"};
        QTest::newRow("sigma inside a word") << "all" << QString::fromUtf8("\xCF\x83o") << QStringList{"greek"};
        QTest::newRow("kelvin sign folds to k") << "all" << "kel" << QStringList{"kelvin"};
        QTest::newRow("folder id as number") << "folder:5" << "" << QStringList{"num"};
    }
    void index_edges()
    {
        QFETCH(QString, key);
        QFETCH(QString, typed);
        QFETCH(QStringList, ids);
        Fixture f;
        f.items.clear();
        f.items.push_back(rec("ban", Json{{"type", "note"}, {"name", "Ban"}, {"notes", "X marks"}}));
        // The explicit length 4 keeps the U+0000 and the "l" after it; a plain literal would end
        // at "nu".
        f.items.push_back(rec("nul", Json{{"type", "note"}, {"name", std::string("nu\0l", 4)}}));
        f.items.push_back(rec("num", Json{{"type", 7}, {"name", 42}, {"folderId", 5}}));
        f.items.push_back(rec("blank", Json{{"type", ""}, {"name", "Blank"}}));
        f.items.push_back(rec("greek", Json{{"type", "note"}, {"name", "\xCE\xA3O\xCE\xA3"}, {"notes", "\xCE\xA3"}}));
        // The literal is split because E is a hex digit and would otherwise be read as part of the
        // \xAA escape.
        f.items.push_back(rec("kelvin", Json{{"type", "note"}, {"name", "\xE2\x84\xAA" "EL"}}));
        QCOMPARE(f.ids(key, typed), ids);
        QCOMPARE(f.index_ids(key, typed), ids);
    }

    // After a change the index makes anew only the entries whose records
    // changed, and then lists exactly what a fresh index of the same records
    // lists, rows included.
    void index_takes_over_unchanged_entries_data()
    {
        // `made` is the number of entries the second update has to build, not the number listed
        // afterwards.
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("made");
        QTest::newRow("nothing") << "nothing" << 0;
        QTest::newRow("rename") << "rename" << 1;
        QTest::newRow("trash") << "trash" << 1;
        // Null is written over null. The change number still moves, but the content is equal, so
        // the entry is kept.
        QTest::newRow("same value written again") << "same" << 0;
        QTest::newRow("favorite") << "favorite" << 1;
        QTest::newRow("folder") << "folder" << 1;
        QTest::newRow("second website") << "uri" << 1;
        QTest::newRow("username") << "username" << 1;
        // The number is not searched, but its last four characters appear in the row, so the entry
        // has to be built again.
        QTest::newRow("card number") << "number" << 1;
        QTest::newRow("type as number") << "type" << 1;
        QTest::newRow("name as number") << "number name" << 1;
        // The password is neither searched nor shown in the row, so changing it leaves the entry
        // valid.
        QTest::newRow("password only") << "password" << 0;
        QTest::newRow("record replaced") << "replace" << 1;
        QTest::newRow("record removed") << "remove" << 0;
        // Entries are taken over by record, not by position; otherwise swapping two records would
        // rebuild both.
        QTest::newRow("records reordered") << "reorder" << 0;
        QTest::newRow("record added") << "add" << 1;
    }
    void index_takes_over_unchanged_entries()
    {
        QFETCH(QString, change);
        QFETCH(int, made);
        Fixture f;
        RecordList list;
        for (const Json& r : f.items)
            list.push_back(make_record(r));
        EntryIndex index;
        index.update(list, 1);
        // The first update has nothing to take over, so it makes one entry per record. The count
        // covers the latest update only, as the check after the second one shows.
        QCOMPARE(index.made(), list.size());
        // References to the records themselves, so the edits below happen in place and the list
        // keeps the same pointers. Positions 0 and 2 follow the order in which Fixture adds its
        // items.
        Json& bank = *list[0];
        Json& card = *list[2];
        if (change == "rename")
            bank["d"]["name"] = "Savings";
        else if (change == "trash")
            bank["deleted"] = 1700000001;
        else if (change == "same")
            bank["deleted"] = nullptr;
        else if (change == "favorite")
            bank["d"]["favorite"] = false;
        else if (change == "folder")
            bank["d"]["folderId"] = "f2";
        else if (change == "uri")
            bank["d"]["login"]["uris"][1] = "https://zeta.example";
        else if (change == "username")
            bank["d"]["login"]["username"] = "";
        else if (change == "number")
            card["d"]["card"]["number"] = "5000 0000 0000 4444";
        else if (change == "type")
            bank["d"]["type"] = 7;
        else if (change == "number name")
            bank["d"]["name"] = 12.5;
        else if (change == "password")
            bank["d"]["login"]["password"] = "changed";
        else if (change == "replace")
            list[1] = make_record(rec("other", login("Zulu", "z", Json::array())));
        else if (change == "remove")
            list.erase(list.begin() + 1);
        else if (change == "reorder")
            std::swap(list[0], list[3]);
        else if (change == "add")
            list.push_back(make_record(rec("new", login("Aaa", "", Json::array()))));
        // True even for "nothing" and "same", because the change number went from 1 to 2. The
        // return value reports that the records were read again, not that something differed.
        QVERIFY(index.update(list, 2));
        QCOMPARE(index.made(), std::size_t(made));
        // An index that never saw the old state gives the expected result, so leftovers in the
        // reused one show up as differences.
        EntryIndex fresh;
        fresh.update(list, 2);
        const std::vector<FolderRef> folders = f.folders;
        // The keys and texts are chosen to meet the changes above: "savings" the rename, "zeta"
        // the new website, "12.5" the number used as a name, and "type:7" the type that is no
        // text.
        for (const QString& key : {"all", "fav", "trash", "folder:f1", "folder:f2", "folder:none", "type:login",
                                   "type:card", "type:7"})
            for (const QString& typed : {"", "abc", "savings", "zeta", "5000", "12.5", "ali"}) {
                // Compares the id in the record as well as the entry's own id, which catches a
                // kept entry that points to another record. The texts go to pick() as they are, so
                // they must already be trimmed and in lower case.
                auto rows = [&](const EntryIndex& x) {
                    QStringList out;
                    for (std::size_t i : x.pick(folders, key, typed))
                        out << x.entry(i).id + "|" + x.entry(i).row + "|" + qs(x.entry(i).rec->at("id").get<std::string>());
                    return out;
                };
                QCOMPARE(rows(index), rows(fresh));
            }
    }

    // The index is read again exactly when the vault's change number moved
    // or the list holds other records; then it shows the records as they are.
    void index_follows_changes()
    {
        RecordList list{make_record(rec("a", login("Alpha", "", Json::array()))),
                        make_record(rec("b", login("Beta", "", Json::array())))};
        EntryIndex index;
        // These logins have no username and no website, so each row is just the name.
        auto names = [&](const QString& typed) {
            QStringList out;
            for (std::size_t i : index.pick({}, "all", typed))
                out << index.entry(i).row;
            return out;
        };
        QVERIFY(index.update(list, 3));
        // Same change number and same records: nothing is read, and the build count below stays at
        // 1.
        QVERIFY(!index.update(list, 3));
        QCOMPARE(index.builds(), std::uint64_t(1));
        // An edit in place, reported by the change number.
        (*list[0])["d"]["name"] = "Gamma";
        // The edit left the record pointer as it was, so only the step from 3 to 4 tells the index
        // to look again.
        QVERIFY(index.update(list, 4));
        QCOMPARE(names(""), (QStringList{"Beta", "Gamma"}));
        QCOMPARE(names("gam"), QStringList{"Gamma"});
        // The old name must be gone from the searched text too, not only from the row.
        QCOMPARE(names("alp"), QStringList{});
        // A record replaced, removed or added shows without a change number.
        list[1] = make_record(rec("c", login("Delta", "", Json::array())));
        // The number is still 4; the different pointer in the list is enough to trigger the
        // update.
        QVERIFY(index.update(list, 4));
        QCOMPARE(names(""), (QStringList{"Delta", "Gamma"}));
        list.pop_back();
        QVERIFY(index.update(list, 4));
        QCOMPARE(names(""), QStringList{"Gamma"});
        // Swapping an element with itself leaves the list unchanged, so the update must report
        // nothing new.
        std::swap(list[0], list[0]);
        QVERIFY(!index.update(list, 4));
        index.clear();
        QCOMPARE(index.size(), std::size_t(0));
        // clear() must also forget the remembered change number and records, or this call with the
        // same list and the same 4 would be skipped.
        QVERIFY(index.update(list, 4));
        QCOMPARE(names(""), QStringList{"Gamma"});
    }

    void sort_by_code_point_stable()
    {
        // Unnamed first, plain Latin before accents, emoji last; equal keys
        // keep the vault's order.
        Fixture f;
        f.items.clear();
        // The full-width A (U+FF21) and the emoji (U+1F600) tell code point order from UTF-16
        // order: the emoji's first surrogate, U+D83D, is below U+FF21, so comparing QChars would
        // put the emoji first.
        const char* names[] = {"beta", "\xC3\x89lan", "Alpha", "", "a", "A", "\xF0\x9F\x98\x80 smile", "zulu",
                               "\xEF\xBC\xA1wide"};
        int n = 0;
        // Each id is the position in `names`, so the expected lists read as positions. "a" (4) and
        // "A" (5) have equal keys and must stay in that order.
        for (const char* name : names)
            f.items.push_back(rec(std::to_string(n++).c_str(), login(name, "", Json::array())));
        QCOMPARE(f.ids("all", ""), (QStringList{"3", "4", "5", "2", "0", "7", "1", "8", "6"}));
        QCOMPARE(f.index_ids("all", ""), (QStringList{"3", "4", "5", "2", "0", "7", "1", "8", "6"}));
    }

    void lower_case_is_unicode()
    {
        // search_text trims as well as lowers: the blanks on both sides are gone from the result.
        QCOMPARE(search_text(QString::fromUtf8(" \xCE\xA3OFIA ")), QString::fromUtf8("\xCF\x83ofia"));
        Json d = login("\xC3\x89" "COLE", "", Json::array());
        QVERIFY(search_match(d, QString::fromUtf8("\xC3\xA9")));
        // Case is folded but accents are kept, so a plain "e" does not find the accented one.
        QVERIFY(!search_match(d, QStringLiteral("ecole")));
    }

    void titles_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("title");
        QTest::newRow("all") << "all" << "All items";
        QTest::newRow("fav") << "fav" << "Favorites";
        QTest::newRow("trash") << "trash" << "Trash";
        QTest::newRow("none") << "folder:none" << "No folder";
        QTest::newRow("logins") << "type:login" << "Logins";
        QTest::newRow("cards") << "type:card" << "Cards";
        QTest::newRow("notes") << "type:note" << "Secure notes";
        QTest::newRow("folder") << "folder:f2" << "Home";
        // A folder that is not in the list gives an empty title, not the "No folder" text used for
        // folder:none.
        QTest::newRow("removed folder") << "folder:gone" << "";
    }
    void titles()
    {
        QFETCH(QString, key);
        QFETCH(QString, title);
        QCOMPARE(list_title(key, Fixture().folders), title);
    }

    void row_texts_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("text");
        // The username wins over the website for the second line, and the star stands before the
        // name of a favourite.
        QTest::newRow("login user") << R"({"type":"login","name":"Bank","favorite":true,"login":{"username":"al","uris":["x"]}})"
                                    << "\u2605 Bank\nal";
        // With an empty username the first website takes its place; further websites are not
        // shown.
        QTest::newRow("login first site") << R"({"type":"login","name":"B","login":{"username":"","uris":["a.example","b"]}})"
                                          << "B\na.example";
        QTest::newRow("login one line") << R"({"type":"login","name":"B","login":{"username":"","uris":[]}})" << "B";
        QTest::newRow("no name") << R"({"type":"login","login":{"username":"u"}})" << "(no name)\nu";
        QTest::newRow("card") << R"({"type":"card","name":"V","card":{"brand":"Visa","number":"4000 1234 5678 9010"}})"
                              << "V\nVisa \u2022\u2022\u2022\u2022 9010";
        // The last four characters of "12-34" are "2-34", since a dash counts as a character. An
        // empty brand still leaves its separating blank before the dots.
        QTest::newRow("card dashes stay") << R"({"type":"card","name":"V","card":{"brand":"","number":"12-34"}})"
                                          << "V\n \u2022\u2022\u2022\u2022 2-34";
        QTest::newRow("card empty") << R"({"type":"card","name":"V","card":{}})" << "V\n \u2022\u2022\u2022\u2022 ";
        // A number shorter than four characters is shown whole after the dots.
        QTest::newRow("card short") << R"({"type":"card","name":"V","card":{"number":"12"}})" << "V\n \u2022\u2022\u2022\u2022 12";
        QTest::newRow("note first line") << R"({"type":"note","name":"N","notes":"one\ntwo"})" << "N\none";
        QTest::newRow("note empty") << R"({"type":"note","name":"N","notes":""})" << "N";
        // The notes are 55 characters long; the first 50 remain, with no ellipsis added.
        QTest::newRow("note cut at 50")
            << R"({"type":"note","name":"N","notes":"0123456789012345678901234567890123456789012345678901234"})"
            << "N\n01234567890123456789012345678901234567890123456789";
    }
    void row_texts()
    {
        QFETCH(QString, json);
        QFETCH(QString, text);
        // row_text takes the entry data, the "d" part of a record, not the record around it.
        QCOMPARE(row_text(Json::parse(json.toStdString())), text);
    }

    void website_links_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("has");
        QTest::addColumn<QString>("link");
        QTest::newRow("bare") << "example.com/x" << true << "https://example.com/x";
        QTest::newRow("upper http") << "HTTP://Example.com" << true << "HTTP://Example.com";
        QTest::newRow("https") << "https://a.example" << true << "https://a.example";
        // Another scheme before "://" yields no link at all instead of being prefixed. This and
        // the next two rows keep such values from becoming clickable.
        QTest::newRow("ftp") << "ftp://files.example" << false << "";
        QTest::newRow("javascript") << "javascript://x%0aalert(1)" << false << "";
        QTest::newRow("file") << "file:///etc/passwd" << false << "";
        QTest::newRow("blank kept") << " a.example" << true << "https:// a.example";
    }
    void website_links()
    {
        QFETCH(QString, stored);
        QFETCH(bool, has);
        QFETCH(QString, link);
        const auto l = website_link(stored);
        QCOMPARE(l.has_value(), has);
        // Rows that expect no link leave the link column empty; it is not compared, and reading *l
        // there would be undefined.
        if (has)
            QCOMPARE(*l, link);
    }

    void meta_line()
    {
        // `updated` is in seconds, so 0 gives the start of 1970. The expected texts are in UTC and
        // must not depend on the time zone of the machine.
        Json r = rec("x", Json{{"type", "note"}, {"folderId", "f1"}}, nullptr, 0);
        QCOMPARE(meta_text(r, Fixture().folders),
                 QString::fromUtf8("Folder: Work   \xC2\xB7   Updated: 1970-01-01 00:00"));
        r["d"]["folderId"] = "gone";
        r["updated"] = 1700000000;
        // History dates are in milliseconds, unlike `updated`: 1700000000000 is 2023-11-14. They
        // are listed in stored order with repeated days kept, so the 2020 date stays last.
        r["d"]["passwordHistory"] = Json::array({Json{{"password", "b"}, {"date", 1700000000000LL}},
                                                 Json{{"password", "a"}, {"date", 1700000001000LL}},
                                                 Json{{"password", "c"}, {"date", 1600000000000LL}}});
        QCOMPARE(meta_text(r, Fixture().folders),
                 QString::fromUtf8("Folder: No folder   \xC2\xB7   Updated: 2023-11-14 22:13\n"
                                   "Password history: 2023-11-14, 2023-11-14, 2020-09-13"));
    }

    void split_lines_boundaries()
    {
        // CR LF counts as one break, and the final line feed adds no empty line. Vertical tab,
        // form feed, U+001C, U+0085, U+2028 and U+2029 break lines too.
        QCOMPARE(split_lines(QString::fromUtf8("a\r\nb\rc\x0b""d\x0c""e\x1c""f\xc2\x85g\xe2\x80\xa8h\xe2\x80\xa9i\n")),
                 (QStringList{"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
        // An empty line in the middle is kept, while empty text gives no lines at all rather than
        // one empty line.
        QCOMPARE(split_lines("a\n\nb"), (QStringList{"a", "", "b"}));
        QCOMPARE(split_lines(""), QStringList{});
        // U+001F is not a line break, although the nearby U+001C is.
        QCOMPARE(split_lines(QString::fromUtf8("a\x1f""b")), QStringList{QString::fromUtf8("a\x1f""b")});
    }

    void custom_fields_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("fields");
        // The marker may stand on either side of the name. It is taken out and the blanks around
        // the name go with it, leaving "Colour".
        QTest::newRow("hidden after name") << "Colour [hidden]: blue" << R"([{"name":"Colour","value":"blue","hidden":true}])";
        QTest::newRow("hidden before name") << "[hidden]Shape:  square" << R"([{"name":"Shape","value":"square","hidden":true}])";
        QTest::newRow("case matters") << "Colour [HIDDEN]: red" << R"([{"name":"Colour [HIDDEN]","value":"red","hidden":false}])";
        // Only the first colon separates name from value, so "Route: a:b:c" keeps "a:b:c" as its
        // value.
        QTest::newRow("more colons") << "Route: a:b:c" << R"([{"name":"Route","value":"a:b:c","hidden":false}])";
        QTest::newRow("empty name") << ": x" << R"([{"name":"","value":"x","hidden":false}])";
        QTest::newRow("no colon skipped") << "nothing here\nPIN: 1" << R"([{"name":"PIN","value":"1","hidden":false}])";
        QTest::newRow("empty box") << "" << "[]";
    }
    void custom_fields()
    {
        QFETCH(QString, box);
        QFETCH(QString, fields);
        // With no loaded fields there are no multi-line values to recognise, so this covers
        // line-by-line reading alone.
        QCOMPARE(parse_fields(box, Json::array()), Json::parse(fields.toStdString()));
    }

    void custom_fields_round_trip()
    {
        // Each field tests one loss the text form could cause: the hidden flag, an empty value, a
        // colon in the name, a number, and a value with mixed line ends.
        const Json loaded = Json::parse(R"([{"name":"Colour","value":"blue","hidden":true},
            {"name":"Tag","value":"","hidden":false},{"name":"a:b","value":"c","hidden":false},
            {"name":"Num","value":1234,"hidden":false},
            {"name":"Address","value":"1 Main St\nSpringfield\r\nUSA","hidden":false}])");
        const QString box = fields_to_text(loaded);
        QCOMPARE(box, QStringLiteral("Colour [hidden]: blue\nTag: \na:b: c\nNum: 1234\nAddress: 1 Main St\nSpringfield\r\nUSA"));
        // the multi-line value survives whole; a colon in a name is cut there
        QCOMPARE(parse_fields(box, loaded), Json::parse(R"([{"name":"Colour","value":"blue","hidden":true},
            {"name":"Tag","value":"","hidden":false},{"name":"a","value":"b: c","hidden":false},
            {"name":"Num","value":"1234","hidden":false},
            {"name":"Address","value":"1 Main St\nSpringfield\r\nUSA","hidden":false}])"));
        // the same when the box hands the CR LF back as a line feed
        QCOMPARE(box_form(box), QStringLiteral("Colour [hidden]: blue\nTag: \na:b: c\nNum: 1234\nAddress: 1 Main St\nSpringfield\nUSA"));
        // The loaded value still holds CR LF while the box text has a line feed, so the match must
        // ignore that difference and return the stored form.
        QCOMPARE(parse_fields(box_form(box), loaded), parse_fields(box, loaded));
        // Two lone CRs become two line feeds, and U+2028 and U+2029 one each. The vertical tab
        // stays, although split_lines would break there.
        QCOMPARE(box_form(QString::fromUtf8("a\r\rb\xe2\x80\xa8""c\xe2\x80\xa9""d\x0b""e")), QString::fromUtf8("a\n\nb\nc\nd\x0b""e"));
        // a user edit elsewhere in the box keeps it too
        const QString edited = QStringLiteral("New: v\n") + box;
        // Five loaded fields plus the new one. The address moves to index 5 and is still
        // recognised, so the match does not depend on its position.
        QCOMPARE(parse_fields(edited, loaded).size(), size_t(6));
        QCOMPARE(parse_fields(edited, loaded)[5]["value"], Json("1 Main St\nSpringfield\r\nUSA"));
        // once the user changed its lines, they are read line by line
        QString changed = box;
        changed.replace("Springfield", "Shelbyville");
        // "Shelbyville" no longer fits the loaded value, so the lines are read singly. The two
        // without a colon are dropped, and the address keeps only "1 Main St".
        QCOMPARE(parse_fields(changed, loaded).back()["value"], Json("1 Main St"));
    }

    void websites_box()
    {
        QCOMPARE(uris_to_text(Json::array({"a", "b"})), QStringLiteral("a\nb"));
        // Each line is trimmed and blank ones are dropped, so four lines give two websites.
        QCOMPARE(parse_uris(" a.example \n\n  \nb\r\n"), Json::array({"a.example", "b"}));
        QCOMPARE(parse_uris(""), Json::array());
    }

    void codes()
    {
        // Only six digits are split, into 3 and 3; codes of seven or eight digits stay in one
        // piece.
        QCOMPARE(code_display("012345"), QStringLiteral("012 345"));
        QCOMPARE(code_display("0123456"), QStringLiteral("0123456"));
        QCOMPARE(code_display("01234567"), QStringLiteral("01234567"));
    }
};

// Runs without creating an application object, so code tested here must not need widgets or an
// event loop.
QTEST_APPLESS_MAIN(TestListRules)
#include "test_listrules.moc"
