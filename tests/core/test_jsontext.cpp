#include <QtTest>

#include "vellkeep/core/errors.h"
#include "vellkeep/core/jsontext.h"

using namespace vk;

namespace {
const char* const SAMPLE =
    R"({"name":"Caf\u00e9 \ud83d\ude00","del":"\u007f","ctl":"\u0001\n\t","list":[1,[],{}],"obj":{"z":true,"a":null,"m":1.5},"e":{}})";
}

class TestJsonText : public QObject {
    Q_OBJECT
private slots:
    void forms_data()
    {
        QTest::addColumn<int>("form");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("file indent 1") << 0 << QByteArray(
            "{\n"
            " \"name\": \"Caf\\u00e9 \\ud83d\\ude00\",\n"
            " \"del\": \"\\u007f\",\n"
            " \"ctl\": \"\\u0001\\n\\t\",\n"
            " \"list\": [\n"
            "  1,\n"
            "  [],\n"
            "  {}\n"
            " ],\n"
            " \"obj\": {\n"
            "  \"z\": true,\n"
            "  \"a\": null,\n"
            "  \"m\": 1.5\n"
            " },\n"
            " \"e\": {}\n"
            "}");
        QTest::newRow("compact") << 1 << QByteArray(
            R"({"name":"Caf\u00e9 \ud83d\ude00","del":"\u007f","ctl":"\u0001\n\t","list":[1,[],{}],"obj":{"z":true,"a":null,"m":1.5},"e":{}})");
        QTest::newRow("one line") << 2 << QByteArray(
            R"({"name": "Caf\u00e9 \ud83d\ude00", "del": "\u007f", "ctl": "\u0001\n\t", "list": [1, [], {}], "obj": {"z": true, "a": null, "m": 1.5}, "e": {}})");
        QTest::newRow("sorted compact") << 3 << QByteArray(
            R"({"ctl":"\u0001\n\t","del":"\u007f","e":{},"list":[1,[],{}],"name":"Caf\u00e9 \ud83d\ude00","obj":{"a":null,"m":1.5,"z":true}})");
    }
    void forms()
    {
        QFETCH(int, form);
        QFETCH(QByteArray, expected);
        const JsonStyle styles[] = {JSON_FILE, JSON_COMPACT, JSON_LINE, JSON_SORTED};
        const Json v = parse_json(QByteArray(SAMPLE));
        QCOMPARE(dump_json_bytes(v, styles[form]), expected);
    }

    void unicode_without_ascii_escape()
    {
        JsonStyle st = JSON_COMPACT;
        st.ascii = false;
        const Json v = parse_json(QByteArray(SAMPLE));
        const QByteArray out = dump_json_bytes(v, st);
        QVERIFY(out.contains("Caf\xC3\xA9 \xF0\x9F\x98\x80"));
        QVERIFY(out.contains("\"\x7f\""));
        QVERIFY(out.contains("\\u0001"));
    }

    void order_is_kept()
    {
        Json v = Json::object();
        v["b"] = 1;
        v["a"] = 2;
        v["c"] = 3;
        QCOMPARE(dump_json(v, JSON_COMPACT), std::string(R"({"b":1,"a":2,"c":3})"));
    }

    void numbers()
    {
        Json v = Json::array({0, -5, 1.0, 0.1, 1e16, 123456789012345LL});
        QCOMPARE(dump_json(v, JSON_COMPACT), std::string("[0,-5,1.0,0.1,1e+16,123456789012345]"));
    }

    void reader_refusals_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("bom") << QByteArray("\xEF\xBB\xBF{}") << "Unexpected UTF-8 BOM (decode using utf-8-sig)";
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("garbage") << QByteArray("{nope") << "";
        QTest::newRow("trailing") << QByteArray("{} x") << "";
    }
    void reader_refusals()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        try {
            parse_json(text);
            QFAIL("parsed");
        } catch (const JsonError& e) {
            if (!message.isEmpty())
                QCOMPARE(QString::fromUtf8(e.what()), message);
            else
                QVERIFY(std::strlen(e.what()) > 0);
        }
    }

    void bom_helpers()
    {
        QVERIFY(has_bom(QByteArray("\xEF\xBB\xBF[]")));
        QCOMPARE(parse_json(strip_bom(QByteArray("\xEF\xBB\xBF[1]"))), Json::array({1}));
    }

    void duplicate_keys_last_wins_first_place()
    {
        const Json v = parse_json(QByteArray(R"({"a":1,"b":2,"a":3})"));
        QCOMPARE(dump_json(v, JSON_COMPACT), std::string(R"({"a":3,"b":2})"));
    }
};

QTEST_APPLESS_MAIN(TestJsonText)
#include "test_jsontext.moc"
