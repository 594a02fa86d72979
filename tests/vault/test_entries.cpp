#include <QtTest>

#include "vellkeep/core/clock.h"
#include "vellkeep/core/vaultcore.h"

using namespace vk;

class TestEntries : public QObject {
    Q_OBJECT
private slots:
    void new_item_shapes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("keys");
        QTest::newRow("login") << "login" << "type name folderId favorite notes fields created login";
        QTest::newRow("card") << "card" << "type name folderId favorite notes fields created card";
        QTest::newRow("note") << "note" << "type name folderId favorite notes fields created";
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
        QCOMPARE(got.join(' '), keys);
        QCOMPARE(d["type"].get<std::string>(), kind.toStdString());
        QCOMPARE(d["folderId"].get<std::string>(), std::string("f1"));
        QCOMPARE(d["created"].get<std::int64_t>(), std::int64_t(1700000000123));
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
        QCOMPARE(live_of(items).size(), size_t(4));
        QVERIFY(get_of(items, "a") == items[0]);
        QVERIFY(get_of(items, "b") == items[1]);
        QVERIFY(!get_of(items, "zz"));
        // A handle stays on its record while the list grows.
        ItemRecord h = get_of(items, "c");
        for (int i = 0; i < 1000; ++i)
            items.push_back(make_record(Json{{"id", std::to_string(i)}}));
        QCOMPARE((*h)["id"].get<std::string>(), std::string("c"));
        QVERIFY(h == items[2]);
    }
};

QTEST_GUILESS_MAIN(TestEntries)
#include "test_entries.moc"
