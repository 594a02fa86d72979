/*
 * Pins the JSON writer to exact bytes and the JSON reader to exact values and messages. Most tests
 * parse or build a Json value, write it with dump_json or one of its relatives in a given style,
 * and compare the result with a literal, with the library's own output or with the value read
 * back. The reader's tests cover its refusals, the nesting limit, the value budget and agreement
 * with the library's parser. The data slots supply rows to the slot they are named after, and the
 * tests share only the constant SAMPLE, so their order doesn't matter.
 */
#include <QtTest>

#include <cstdint>
#include <limits>

#include "vellkeep/core/errors.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/text.h"

using namespace vk;

namespace {
const char* const SAMPLE =
    R"({"name":"Caf\u00e9 \ud83d\ude00","del":"\u007f","ctl":"\u0001\n\t","list":[1,[],{}],"obj":{"z":true,"a":null,"m":1.5},"e":{}})";
}

class TestJsonText : public QObject {
    Q_OBJECT
private slots:
    // The form number is an index into the styles array in forms(), so the two must be kept in
    // step.
    void forms_data()
    {
        QTest::addColumn<int>("form");
        QTest::addColumn<QByteArray>("expected");
        // One space for each level, and no line break after the last brace. Empty containers stay
        // on one line, and DEL is escaped along with everything outside ASCII.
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
        // Sorting applies to nested objects too, so "z", "a", "m" becomes "a", "m", "z". Array
        // elements keep their places.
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

    void escapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        auto u = [](std::u32string t) { return from_u32(t); };
        QTest::newRow("quote, backslash, slash") << "\"\\/" << QByteArray("\"\\\"\\\\/\"");
        // Backspace and form feed have short escapes, while other controls take four hex digits.
        // The NUL is appended as a QChar because a string built from a literal would end at it.
        QTest::newRow("short escapes and controls") << u(U"\b\f") + QChar(0x1F) + QChar(0) << QByteArray("\"\\b\\f\\u001f\\u0000\"");
        QTest::newRow("DEL and Latin-1") << u(U"\u007F\u0080\u00FF") << QByteArray("\"\\u007f\\u0080\\u00ff\"");
        QTest::newRow("line separator, BOM, FFFF") << u(U"\u2028\uFEFF\uFFFF") << QByteArray("\"\\u2028\\ufeff\\uffff\"");
        // A character beyond U+FFFF becomes a surrogate pair. U+10FFFF less 0x10000 is 0xFFFFF,
        // whose two ten-bit halves are both 3ff, giving dbff and dfff; U+10000 leaves zero and
        // gives d800 and dc00.
        QTest::newRow("plane edges") << u(U"\U0010FFFF\U00010000") << QByteArray("\"\\udbff\\udfff\\ud800\\udc00\"");
    }
    void escapes()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        // A lone string has no members to space, indent or sort, so all four styles must agree.
        for (const JsonStyle& st : {JSON_FILE, JSON_COMPACT, JSON_LINE, JSON_SORTED})
            QCOMPARE(dump_json_bytes(Json(u8(text)), st), expected);
    }

    // Text around a character that is escaped (or one at the edges of
    // what is not) is written the same wherever the character stands in a
    // long run of plain ones, in the first, a middle or the last eight.
    void escapes_in_runs_data()
    {
        QTest::addColumn<QString>("ch");
        QTest::addColumn<QByteArray>("written");
        auto u = [](std::u32string t) { return from_u32(t); };
        QTest::newRow("quote") << "\"" << QByteArray("\\\"");
        QTest::newRow("backslash") << "\\" << QByteArray("\\\\");
        QTest::newRow("line feed") << "\n" << QByteArray("\\n");
        QTest::newRow("NUL") << QString(QChar(0)) << QByteArray("\\u0000");
        QTest::newRow("unit separator") << QString(QChar(0x1F)) << QByteArray("\\u001f");
        QTest::newRow("DEL") << u(U"\u007F") << QByteArray("\\u007f");
        QTest::newRow("e acute") << u(U"\u00E9") << QByteArray("\\u00e9");
        QTest::newRow("emoji") << u(U"\U0001F600") << QByteArray("\\ud83d\\ude00");
        // Space and tilde are the first and last printable ASCII characters, next to the unit
        // separator and DEL, which are escaped. They catch a range test that is off by one.
        QTest::newRow("space") << " " << QByteArray(" ");
        QTest::newRow("tilde") << "~" << QByteArray("~");
        QTest::newRow("slash") << "/" << QByteArray("/");
    }
    void escapes_in_runs()
    {
        QFETCH(QString, ch);
        QFETCH(QByteArray, written);
        // Lengths on both sides of one group of eight, exactly two groups, and two groups with
        // seven left over. With each position tried, a row covers 1 + 7 + 8 + 9 + 16 + 23 = 64
        // placements.
        for (int length : {1, 7, 8, 9, 16, 23}) {
            for (int at = 0; at < length; ++at) {
                // The length counts the tested character as one, though in UTF-8 it may take two
                // bytes or four, so the plain text after it starts at varying offsets. For length
                // 9 and position 8 this is eight "a" and then the character.
                const QString text = QString(at, QLatin1Char('a')) + ch + QString(length - 1 - at, QLatin1Char('b'));
                const QByteArray expected =
                    "\"" + QByteArray(at, 'a') + written + QByteArray(length - 1 - at, 'b') + "\"";
                QCOMPARE(dump_json_bytes(Json(u8(text)), JSON_COMPACT), expected);
                Json object = Json::object();
                // Object keys must be escaped in the same way as string values, also when they
                // pass through the sorting style.
                object[u8(text)] = 1;
                QCOMPARE(dump_json_bytes(object, JSON_SORTED), "{" + expected + ":1}");
            }
        }
    }

    // Sorted keys in code point order, also among keys that begin alike
    // and against keys that begin outside ASCII.
    void sorted_keys_alike()
    {
        // UTF-8 bytes compared as unsigned values give code point order. 0xC3 must therefore come
        // after "z" (0x7A); compared as signed chars, the accented keys would come first. A key
        // that is the beginning of another sorts before it.
        Json v = Json::object();
        for (const char* k : {"ab", "b", "\xC3\xA9", "a", "aa", "", "z", "\xC3\xA0"})
            v[k] = 0;
        QCOMPARE(dump_json_bytes(v, JSON_SORTED),
                 QByteArray(R"({"":0,"a":0,"aa":0,"ab":0,"b":0,"z":0,"\u00e0":0,"\u00e9":0})"));
        // The same order for an object too large to be sorted in place.
        Json large = Json::object();
        // The body sees i from 39 down to 0, so the keys go in far from sorted order. i = 5 gives
        // "k1x" with the value 5, and i = 39 gives "k3" followed by nine "x".
        for (int i = 40; i-- > 0;)
            large["k" + std::to_string(i % 4) + std::string(size_t(i / 4), 'x')] = i;
        // Builds the sorted text without sorting: by digit first, then by number of "x". x * 4 + k
        // recovers the value stored above, so k = 1 and x = 1 give 5 again. The comma is left out
        // while only the opening brace is there.
        std::string expected = "{";
        for (int k = 0; k < 4; ++k)
            for (int x = 0; x < 10; ++x)
                expected += std::string(expected.size() > 1 ? "," : "") + "\"k" + std::to_string(k) + std::string(size_t(x), 'x')
                    + "\":" + std::to_string(x * 4 + k);
        expected += "}";
        QCOMPARE(dump_json(large, JSON_SORTED), expected);
    }

    void nested_empty_containers()
    {
        const Json v = parse_json(QByteArray(R"({"a":[[]],"b":[{}],"c":{"d":{}}})"));
        // A container that holds only an empty one is not empty itself, so it is still broken over
        // lines; just the innermost pair stays together.
        QCOMPARE(dump_json_bytes(v, JSON_FILE),
                 QByteArray("{\n \"a\": [\n  []\n ],\n \"b\": [\n  {}\n ],\n \"c\": {\n  \"d\": {}\n }\n}"));
        QCOMPARE(dump_json(Json::array(), JSON_FILE), std::string("[]"));
        QCOMPARE(dump_json(Json::object(), JSON_FILE), std::string("{}"));
    }

    void unicode_without_ascii_escape()
    {
        // A copy, so that switching off the ASCII escapes leaves the shared style as it is.
        JsonStyle st = JSON_COMPACT;
        st.ascii = false;
        const Json v = parse_json(QByteArray(SAMPLE));
        const QByteArray out = dump_json_bytes(v, st);
        QVERIFY(out.contains("Caf\xC3\xA9 \xF0\x9F\x98\x80"));
        // DEL may stand unescaped in a JSON string, so it is written raw once ASCII escaping is
        // off. Controls below 0x20 may not, and keep their escapes in this mode as well.
        QVERIFY(out.contains("\"\x7f\""));
        QVERIFY(out.contains("\\u0001"));
    }

    void order_is_kept()
    {
        // The keys go in out of alphabetical order, so a container or style that sorted them would
        // show.
        Json v = Json::object();
        v["b"] = 1;
        v["a"] = 2;
        v["c"] = 3;
        QCOMPARE(dump_json(v, JSON_COMPACT), std::string(R"({"b":1,"a":2,"c":3})"));
    }

    void numbers()
    {
        // 1.0 keeps its ".0", so that it reads back as a float and not as an integer. An integer
        // of 15 digits is written out in full.
        Json v = Json::array({0, -5, 1.0, 0.1, 1e16, 123456789012345LL});
        QCOMPARE(dump_json(v, JSON_COMPACT), std::string("[0,-5,1.0,0.1,1e+16,123456789012345]"));
    }

    // Whole numbers, booleans and null are written as the library writes
    // them, in every style and in the buffer for secrets alike.
    void scalars_data()
    {
        QTest::addColumn<Json>("value");
        QTest::newRow("zero") << Json(0);
        QTest::newRow("negative") << Json(-42);
        // Its magnitude is one more than the largest signed value, so a writer that simply negates
        // it in 64 signed bits would overflow.
        QTest::newRow("smallest 64-bit") << Json(std::numeric_limits<std::int64_t>::min());
        QTest::newRow("largest 64-bit") << Json(std::numeric_limits<std::int64_t>::max());
        // 18446744073709551615 doesn't fit a signed 64-bit integer, so it has to be written
        // through the unsigned type.
        QTest::newRow("largest unsigned") << Json(std::numeric_limits<std::uint64_t>::max());
        QTest::newRow("milliseconds") << Json(std::uint64_t(1714571101999));
        QTest::newRow("true") << Json(true);
        QTest::newRow("false") << Json(false);
        QTest::newRow("null") << Json(nullptr);
        QTest::newRow("in a record") << Json::parse("{\"a\":[-1,0,18446744073709551615,true,null],\"b\":false}");
    }
    void scalars()
    {
        QFETCH(Json, value);
        // The library's own output is the standard here. The rows hold no floats, which have
        // expected texts of their own in floats_data.
        const std::string expected = value.dump();
        QCOMPARE(dump_json(value, JSON_COMPACT), expected);
        // The one record among the rows has its keys in alphabetical order already, so sorting
        // must change nothing.
        QCOMPARE(dump_json(value, JSON_SORTED), expected);
        SecretText secret;
        dump_json_to(secret, value, JSON_COMPACT);
        // Built from pointer and size, so the check doesn't need the secret buffer to end in a
        // NUL.
        QCOMPARE(std::string(secret.data(), secret.size()), expected);
        // Starts with text in the string to show that appending keeps what is there.
        std::string appended = "x";
        dump_json_append(appended, value, JSON_COMPACT);
        QCOMPARE(appended, "x" + expected);
    }

    // Floats are written as Python writes them: shortest digits that read
    // back the same, positional up to 16 digits before the point.
    void floats_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0.0";
        // The sign of zero has to survive, although -0.0 compares equal to 0.0.
        QTest::newRow("negative zero") << -0.0 << "-0.0";
        QTest::newRow("1e15 positional") << 1e15 << "1000000000000000.0";
        QTest::newRow("16 digits positional") << 1234567890123456.0 << "1234567890123456.0";
        // Doubles of this size are 2 apart, so the literal is stored as 12345678901234568. With 17
        // digits before the point it goes to exponent form.
        QTest::newRow("17 digits exponent") << 12345678901234567.0 << "1.2345678901234568e+16";
        QTest::newRow("1e16") << 1e16 << "1e+16";
        QTest::newRow("1e22") << 1e22 << "1e+22";
        QTest::newRow("0.0001") << 0.0001 << "0.0001";
        // 0.0001 above is still positional; one power of ten lower the exponent form begins, with
        // at least two exponent digits.
        QTest::newRow("1e-05") << 1e-5 << "1e-05";
        QTest::newRow("-1.5e-07") << -1.5e-7 << "-1.5e-07";
        QTest::newRow("0.1 + 0.2") << 0.1 + 0.2 << "0.30000000000000004";
        QTest::newRow("shortest digits") << 0.2776912179268545 << "0.2776912179268545";
        // The stored value is exactly 88680677.728515625 below zero. Sixteen digits are enough to
        // read it back, and the last one is a tie between 2 and 3, which goes to the even 2.
        QTest::newRow("shortest, round to even") << -88680677.72851562 << "-88680677.72851562";
        QTest::newRow("smallest") << 5e-324 << "5e-324";
        QTest::newRow("largest") << 1.7976931348623157e308 << "1.7976931348623157e+308";
        QTest::newRow("whole") << 100.0 << "100.0";
    }
    void floats()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(dump_json(Json(value), JSON_COMPACT)), text);
        // The same number inside an array, where it must be written as it is at the top level.
        QCOMPARE(QString::fromStdString(dump_json(Json::array({value}), JSON_LINE)), "[" + text + "]");
    }

    // Every refusal is the end of a sentence that says what is wrong.
    void reader_refusals_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("bom") << QByteArray("\xEF\xBB\xBF{}") << "it starts with a byte-order mark, which JSON text must not have.";
        QTest::newRow("empty") << QByteArray() << "it is empty.";
        QTest::newRow("white space only") << QByteArray(" \r\n\t") << "it is empty.";
        // The "n" could still begin null, so the position given is that of the "o", in column 3.
        QTest::newRow("garbage") << QByteArray("{nope") << "it isn't valid JSON (line 1, column 3).";
        QTest::newRow("garbage on line 3") << QByteArray("{\n \"a\": 1,\n \"b\": \xc3\xa9}") << "it isn't valid JSON (line 3, column 7).";
        QTest::newRow("cut short") << QByteArray("{\"a\": [1, 2") << "it ends before its JSON text is complete.";
        QTest::newRow("trailing") << QByteArray("{} x") << "it goes on after the end of its JSON text (line 1, column 4).";
        QTest::newRow("second value") << QByteArray("{}{}") << "it goes on after the end of its JSON text (line 1, column 3).";
        // The length is passed because a QByteArray made from the literal alone would stop at the
        // NUL. The reader must not take a NUL for the end of the text: 2 + 1 + 7 = 10 bytes.
        QTest::newRow("NUL after the value") << QByteArray("{}\0garbage", 10) << "it goes on after the end of its JSON text (line 1, column 3).";
        QTest::newRow("NUL inside a string") << QByteArray("[\"a\0b\"]", 7) << "it isn't valid JSON (line 1, column 4).";
        QTest::newRow("NUL first") << QByteArray("\0{}", 3) << "it isn't valid JSON (line 1, column 1).";
        // 0xC3 opens a two-byte sequence and 0x28 can't continue it. The column is that of the
        // byte that breaks the sequence, not of the one that opens it.
        QTest::newRow("invalid utf-8") << QByteArray("[\"\xc3\x28\"]") << "it holds bytes that aren't UTF-8 text (line 1, column 4).";
        QTest::newRow("513 arrays") << (QByteArray(513, '[') + QByteArray(513, ']')) << "it is nested more than 512 levels deep.";
        QTest::newRow("513 objects") << (QByteArray("{\"a\":").repeated(513) + "1" + QByteArray(513, '}'))
                                     << "it is nested more than 512 levels deep.";
        // This text is also cut short, yet the depth is what gets reported, so the limit has to
        // act while reading and not after the whole text has been taken in.
        QTest::newRow("30,000 levels, unfinished") << QByteArray(30000, '[') << "it is nested more than 512 levels deep.";
    }
    void reader_refusals()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        try {
            parse_json(text);
            // QFAIL records the failure and returns from the slot; it doesn't throw, so the
            // handler below can't swallow it.
            QFAIL("parsed");
        } catch (const JsonError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
        // Both entry points read alike.
        try {
            parse_json(text.toStdString());
            QFAIL("parsed");
        } catch (const JsonError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
    }

    // A value budget counts every value, containers included; exactly the
    // budget is read as the plain reader reads it, one more is refused.
    void value_budget_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("values");
        QTest::newRow("scalar") << QByteArray("7") << 1;
        QTest::newRow("empty array") << QByteArray("[]") << 1;
        // The outer array, its three members and the array inside the last one make 5.
        QTest::newRow("array of empties") << QByteArray("[[],{},[[]]]") << 5;
        // Keys are not counted: the record, 1, the array, true, null, the inner object and "x"
        // make 7.
        QTest::newRow("record") << QByteArray(R"({"a":1,"b":[true,null],"c":{"d":"x"}})") << 7;
        // Both values of the repeated key count, though just one stays in the result: the object,
        // 1 and 2 make 3.
        QTest::newRow("repeated key") << QByteArray(R"({"a":1,"a":2})") << 3;
    }
    void value_budget()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, values);
        QCOMPARE(parse_json(text, size_t(values)), parse_json(text));
        try {
            // For the scalar row this is a budget of 0, which is a real limit that refuses every
            // value and not a way to ask for none.
            parse_json(text, size_t(values - 1));
            QFAIL("parsed");
        } catch (const JsonError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QString("it holds more than %1 values.").arg(values - 1));
        }
        // The budget goes with the other refusals: a broken text says so.
        QVERIFY_THROWS_EXCEPTION(JsonError, parse_json(text + "x", size_t(values)));
    }

    // Exactly the limit is read, and written back unchanged in every form.
    void nesting_at_the_limit()
    {
        // One object and 511 arrays inside it make exactly 512 levels.
        const QByteArray deep = QByteArray("{\"x\":") + QByteArray(511, '[') + QByteArray(511, ']') + "}";
        const Json v = parse_json(deep);
        QCOMPARE(dump_json_bytes(v, JSON_COMPACT), deep);
        const QByteArray file = dump_json_bytes(v, JSON_FILE);
        QCOMPARE(parse_json(file), v);
    }

    // Rewriting a deep value costs a few times its size in an indented
    // form, not its depth squared, and reads back as the same value.
    void deep_values_stay_small_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("form");   // 0 the file form, 1 the export form
        // Builds count chains side by side, each 509 containers deep around a 0. The outer object
        // and its array add two levels, so the deepest container is at 511, just inside the
        // reader's limit.
        auto chains = [](int count, const QByteArray& open, const QByteArray& close) {
            QByteArray t = "{\"x\":[";
            for (int i = 0; i < count; ++i) {
                if (i)
                    t += ',';
                t += open.repeated(509) + "0" + close.repeated(509);
            }
            return t + "]}";
        };
        for (int form : {0, 1}) {
            const QByteArray f = form ? " (export)" : " (file)";
            QTest::newRow("arrays 511 deep" + f) << chains(100, "[", "]") << form;
            QTest::newRow("objects 511 deep" + f) << chains(100, "{\"k\":", "}") << form;
        }
    }
    void deep_values_stay_small()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, form);
        const Json v = parse_json(text);
        const QByteArray out = dump_json_bytes(v, form ? JSON_EXPORT : JSON_FILE);
        // Indenting every level of one array chain would take about 260,000 spaces for 1,019
        // characters of text, even at one space a level. A bound of three times the input holds
        // only if the deep levels are written without that indentation.
        QVERIFY2(out.size() <= 3 * text.size(), qPrintable(QString("%1 bytes from %2").arg(out.size()).arg(text.size())));
        QCOMPARE(parse_json(out), v);
        // The shallow levels keep their layout.
        QVERIFY(out.startsWith(form ? "{\n  \"x\": [\n    " : "{\n \"x\": [\n  "));
    }

    void bom_helpers()
    {
        QVERIFY(has_bom(QByteArray("\xEF\xBB\xBF[]")));
        // parse_json refuses text that starts with the mark, so a caller that wants to accept it
        // must strip it first.
        QCOMPARE(parse_json(strip_bom(QByteArray("\xEF\xBB\xBF[1]"))), Json::array({1}));
    }

    // The reader gives what the library's own reader gives, and refuses
    // what it refuses, also for objects large enough to be indexed.
    void reader_matches_library_data()
    {
        QTest::addColumn<QByteArray>("text");
        QByteArray big = "{";
        // 40 members over 25 names, so "k0" to "k14" come twice. "k3" gets 3, then 28, and the
        // closing line gives it an object as its third value, so replacing a value in a large
        // object is tested with a change of type too.
        for (int i = 0; i < 40; ++i)
            big += "\"k" + QByteArray::number(i % 25) + "\":" + QByteArray::number(i) + ",";
        big += "\"nested\":{\"a\":[1,{\"b\":null}],\"a\":[true]},\"k3\":{\"x\":\"y\"}}";
        QTest::newRow("repeated keys in a large object") << big;
        QByteArray wide = "[";
        // Halves of the counter give whole numbers and fractions in turn (0, 0.5, 1, 1.5), so
        // integers and floats are mixed under the same key.
        for (int i = 0; i < 200; ++i)
            wide += "{\"id\":\"" + QByteArray::number(i) + "\",\"v\":" + QByteArray::number(i * 0.5) + "},";
        wide += "{}]";
        QTest::newRow("many records") << wide;
        QTest::newRow("scalars") << QByteArray(R"([null,true,false,-1,18446744073709551615,1.5e300,"\u00e9\ud83d\ude00",""])");
        QTest::newRow("nested empty") << QByteArray(R"({"a":{},"b":[],"c":[[],[{}]]})");
        QTest::newRow("top-level text") << QByteArray(R"("just text")");
        // Removes the last "y" with its quotes and both closing braces, so the text breaks off
        // after a colon inside a nested object.
        QTest::newRow("broken deep") << big.left(big.size() - 5);
        QTest::newRow("bad escape") << QByteArray(R"({"a":"\x"})");
        QTest::newRow("invalid utf-8") << QByteArray("[\"\xc3\x28\"]");
        QTest::newRow("trailing") << QByteArray("{} x");
        QTest::newRow("empty") << QByteArray();
    }
    void reader_matches_library()
    {
        QFETCH(QByteArray, text);
        // Parses twice, writing the value once sorted and once in its kept order, so a difference
        // in member order shows as well as one in content. Any exception becomes "error": the two
        // readers must refuse the same texts, but their messages may differ.
        auto run = [](auto&& parse) {
            try {
                return QString::fromStdString(dump_json(parse(), JSON_SORTED) + "|" + dump_json(parse(), JSON_COMPACT));
            } catch (const std::exception&) {
                return QStringLiteral("error");
            }
        };
        const std::string t = text.toStdString();
        QCOMPARE(run([&] { return parse_json(text); }), run([&] { return Json::parse(t); }));
    }

    void duplicate_keys_last_wins_first_place()
    {
        // The later value replaces the earlier one where the key first stood, so "a" stays ahead
        // of "b".
        const Json v = parse_json(QByteArray(R"({"a":1,"b":2,"a":3})"));
        QCOMPARE(dump_json(v, JSON_COMPACT), std::string(R"({"a":3,"b":2})"));
    }
};

QTEST_APPLESS_MAIN(TestJsonText)
#include "test_jsontext.moc"
