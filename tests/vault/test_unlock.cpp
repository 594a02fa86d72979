// Reading vault documents, unlocking with password, recovery key and
// YubiKeys, creating, and locking.

#include <QtTest>
#include <QCryptographicHash>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/errortext.h"
#include "tests/support/vaultfixture.h"
#include "vellkeep/core/clock.h"
#include "vellkeep/core/crypto.h"
#include "vellkeep/core/fastjson.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vaultcore.h"
#include "vellkeep/platform/fileops.h"
#include "vellkeep/platform/freemem.h"

using namespace vk;
using namespace vk::test;

namespace {

// An error a YubiKey callback raises (not one of the vault's).
// What a reader makes of a text: the value written compactly, or its error.
template <class Parse>
QString read_or_error(Parse&& parse)
{
    // Both readers go through here so that they can be compared as text: the same value must give
    // the same compact JSON, and a refusal must carry the same message, position included. An
    // exception other than JsonError passes through and fails the test.
    try {
        return QString::fromStdString(dump_json(parse(), JSON_COMPACT));
    } catch (const JsonError& e) {
        return QStringLiteral("JsonError: ") + QString::fromUtf8(e.what());
    }
}

// A type of the test's own, so the handlers for the vault's errors don't take it. When it reaches
// the test, open() has let the callback's exception through unchanged.
class KeyFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void write(const QString& path, const QByteArray& bytes) { fileops::write_file(path, bytes); }

// The numbers of a test entry when none are given: each kind the readers
// tell apart.
const char* const SOME_NUMBERS = "1,-2,2.5,1e300,-1.5e-7,0,18446744073709551615";
} // namespace

// Most slots come in pairs: Qt Test calls the _data slot first to fill the rows, then runs the
// test once for each row. Files live in one temporary folder for the whole class, so tests use
// different names or expect to overwrite what an earlier row left.
class TestUnlock : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // initTestCase sets these once and many tests read them. The vault at vpath must keep its two
    // entries and its password, so a test that needs a changed file edits the parsed document and
    // writes it under another name.
    QString vpath;
    QString recovery;

    QString file(const QString& name) const { return tmp.path() + "/" + name; }
    // The document of the vault file at `source`, made with `entries`
    // logins the first time it is asked for.
    static Json source_doc(const QString& source, int entries)
    {
        // The file is made once and then reused, since filling a vault with thousands of logins
        // for every row would be slow. It is found by path alone, so a path has to go with one
        // number of entries. Callers change the Json they get back and write it elsewhere, which
        // leaves the source as it was.
        if (!QFile::exists(source)) {
            auto v = make_vault(source).first;
            add_logins(*v, entries);
            v->save();
        }
        return disk_doc(source);
    }

private slots:
    // Qt Test runs this before any other slot and before the _data slots, so rows may already read
    // the file. The order counts: later tests expect "Mail" with password pw1 first and the card,
    // whose name is empty, second. There is no save() here because put_item writes the file
    // itself.
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        vpath = file("Personal.vellkeep");
        auto [v, text] = make_vault(vpath);
        recovery = text;
        v->put_item(login_data("Mail", "pw1"));
        v->put_item(new_item("card"));
    }

    void read_doc_refusals_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");  // exact text, or a prefix ending in ": "
        QTest::newRow("empty") << QByteArray() << "Can't read the vault file: ";
        // The length is given because the bytes contain a NUL, at which the constructor without a
        // length would stop.
        QTest::newRow("random bytes") << QByteArray("\x93\xff\x00\x12\xfe\x80zz", 8) << "Can't read the vault file: ";
        QTest::newRow("bom") << QByteArray("\xEF\xBB\xBF{\"format\": \"v7q2-tessary-v1\"}") << "Can't read the vault file: ";
        QTest::newRow("not json") << QByteArray("format = v7q2-tessary-v1") << "Can't read the vault file: ";
        // 0xC3 opens a two-byte UTF-8 sequence and needs a byte from 0x80 to 0xBF after it; 0x28
        // is outside that range. The JSON around it is sound, so the encoding alone causes the
        // refusal.
        QTest::newRow("invalid utf-8 in a string") << QByteArray("{\"format\": \"v7q2-tessary-v1\", \"x\": \"\xc3\x28\"}") << "Can't read the vault file: ";
        // From here to "format not text" the content is sound JSON, so the refusal comes from the
        // check of shape and format and has its own wording. The format has to match exactly, as
        // the row ending in v2 shows.
        QTest::newRow("array") << QByteArray("[]") << "That file isn't a Vellicorde Keystead vault.";
        QTest::newRow("text") << QByteArray("\"v7q2-tessary-v1\"") << "That file isn't a Vellicorde Keystead vault.";
        QTest::newRow("number") << QByteArray("7") << "That file isn't a Vellicorde Keystead vault.";
        QTest::newRow("empty object") << QByteArray("{}") << "That file isn't a Vellicorde Keystead vault.";
        QTest::newRow("other format") << QByteArray("{\"format\": \"v7q2-tessary-v2\"}") << "That file isn't a Vellicorde Keystead vault.";
        QTest::newRow("format not text") << QByteArray("{\"format\": 1}") << "That file isn't a Vellicorde Keystead vault.";
        QTest::newRow("nested 30,000 levels deep outside data")
            << QByteArray("{\"format\": \"v7q2-tessary-v1\", \"x\": ") + QByteArray(30000, '[') + QByteArray(30000, ']') + "}"
            << "Can't read the vault file: it is nested more than 512 levels deep.";
        // The document takes 29 characters, so the NUL is character 30, the column in the message;
        // with the 7 letters after it that makes 37 bytes. A reader that stopped at the NUL would
        // accept this file.
        QTest::newRow("NUL and garbage after the document")
            << QByteArray("{\"format\": \"v7q2-tessary-v1\"}\0garbage", 37)
            << "Can't read the vault file: it goes on after the end of its JSON text (line 1, column 30).";
        QTest::newRow("empty, in words") << QByteArray() << "Can't read the vault file: it is empty.";
    }
    void read_doc_refusals()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        const QString p = file("bad.vellkeep");
        write(p, content);
        const QString got = vault_error([&] { Vault::read_doc(p); });
        // An expected text ending in ": " is only the start of the message. The size check then
        // makes sure that some reason follows it.
        if (expected.endsWith(": ")) {
            QVERIFY2(got.startsWith(expected) && got.size() > expected.size(), qPrintable(got));
        } else {
            QCOMPARE(got, expected);
        }
        // Unlocking the same file fails the same way and nothing crashes.
        QCOMPARE(vault_error([&] { Vault::open(p, PASSWORD); }), got);
        QCOMPARE(vault_error([&] { Vault::open_with_recovery(p, recovery); }), got);
    }

    void read_doc_missing_and_folder()
    {
        const QString p = file("nowhere/none.vellkeep");
        QCOMPARE(vault_error([&] { Vault::read_doc(p); }), "Vault file not found: " + p);
        // A path that exists but is a folder counts as unreadable, not as not found, so the two
        // cases keep different messages.
        QVERIFY(vault_error([&] { Vault::read_doc(tmp.path()); }).startsWith("Can't read the vault file: "));
    }

    // The document reader cuts the sealed payload out before the JSON
    // reader runs: the result and the errors are those of reading the
    // whole text, whatever the text looks like.
    void parse_doc_same_as_whole_text_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Has the outline of a sealed text, three parts between dots, and uses +, / and = from the
        // base64 alphabet. It doesn't have to open, since these rows only test how the text is
        // read.
        const QByteArray env = "1.AAAAAAAAAAAAAAAA.Zm9vYmFy+/==";
        QTest::newRow("vault file") << fileops::read_file(vpath);
        QTest::newRow("compact") << "{\"format\":\"v7q2-tessary-v1\",\"data\":\"" + env + "\",\"rev\":\"r\"}";
        QTest::newRow("data first") << "{\"data\" : \"" + env + "\" , \"format\":\"v7q2-tessary-v1\"}";
        // JSON lets a slash be written as \/, so the value differs from the characters in the
        // file. A payload cut out as it stands would keep the backslash.
        QTest::newRow("escaped slash in data") << QByteArray("{\"data\":\"1.AA\\/AA.AAAA\"}");
        QTest::newRow("escaped key") << "{\"d\\u0061ta\":\"" + env + "\"}";
        QTest::newRow("escaped duplicate key after") << "{\"data\":\"" + env + "\",\"d\\u0061ta\":\"1.x.y\"}";
        QTest::newRow("duplicate data") << "{\"data\":\"" + env + "\",\"data\":\"1.AAAA.BBBB\"}";
        QTest::newRow("data only nested") << "{\"keys\":{\"data\":\"" + env + "\"},\"x\":[{\"data\":\"1.A.B\"}]}";
        QTest::newRow("data as a value") << "{\"x\":\"data\",\"y\":[\"data\",\"" + env + "\"]}";
        // The value of "x" is itself the text ","data":" and so looks like the start of the
        // payload. A search that doesn't keep track of strings and escapes would cut at the wrong
        // place.
        QTest::newRow("data key in a string") << "{\"x\":\"\\\",\\\"data\\\":\\\"\",\"data\":\"" + env + "\"}";
        QTest::newRow("data null") << QByteArray("{\"data\":null}");
        QTest::newRow("data empty") << QByteArray("{\"data\":\"\"}");
        QTest::newRow("data number") << QByteArray("{\"data\":12}");
        QTest::newRow("data with a space") << QByteArray("{\"data\":\"1.AA AA.BB\"}");
        QTest::newRow("unfinished data") << "{\"data\":\"" + env;
        QTest::newRow("broken after data") << "{\"data\":\"" + env + "\",\"rev\":}";
        QTest::newRow("broken before data") << "{\"rev\":,\"data\":\"" + env + "\"}";
        QTest::newRow("missing colon") << "{\"data\" \"" + env + "\"}";
        QTest::newRow("trailing text") << "{\"data\":\"" + env + "\"} x";
        QTest::newRow("bom") << "\xEF\xBB\xBF{\"data\":\"" + env + "\"}";
        QTest::newRow("array") << "[{\"data\":\"" + env + "\"}]";
        QTest::newRow("invalid utf-8 after data") << "{\"data\":\"" + env + "\",\"n\":\"\xc3\x28\"}";
        // The characters of the sealed text are checked many at a time: one
        // odd byte at each place of a long text, across the blocks, and each
        // byte just outside the ranges of envelope characters.
        const QByteArray odd[] = {"!", " ", "\\", "\\u0041", "\"", "\x7f", "\x01", "\xc3\xa9", "\xc3", "\xff", "-", "*", ",",
                                  "0", ":", "<", ">", "@", "[", "`", "{", "Z", "a", "z"};
        // (16 at a time, and 64 at a time where the processor allows.)
        const QByteArray body(150, 'A');
        for (const QByteArray& c : odd)
            for (int at : {0, 1, 7, 15, 16, 17, 31, 32, 39, 61, 62, 63, 64, 65, 95, 125, 126, 127, 149}) {
                QByteArray data = body;
                data.replace(at, 1, c);
                // The byte is named in hex because several of them can't be printed in a row name.
                QTest::addRow("byte %s at %d", c.toHex().constData(), at) << "{\"data\":\"1." + data + "\",\"rev\":\"r\"}";
            }
    }
    void parse_doc_same_as_whole_text()
    {
        QFETCH(QByteArray, text);
        // parse_json on the whole text sets what is expected, so a row needs no expected column
        // and may be sound or broken JSON.
        const QString whole = read_or_error([&] { return parse_json(text); });
        QCOMPARE(read_or_error([&] { return detail::parse_doc(text); }), whole);
    }

    // A large payload is read entry by entry in parallel: value and errors
    // are those of reading the whole text, whatever the text looks like.
    void parse_payload_same_as_whole_text_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Entries long enough for the parallel and the fast readers.
        auto records = [](int n, const QByteArray& extra = {}, const QByteArray& numbers = SOME_NUMBERS,
                          int notes = 300) {
            // Each entry is built to mislead a reader that looks for brackets: its first name
            // holds an escaped quote followed by }{[. The name is given twice, so "again" must win
            // at the first one's place. `extra` goes only into entry 7, inside "d", so it has an
            // effect only when n is at least 8.
            QByteArray r;
            for (int i = 0; i < n; ++i) {
                if (i)
                    r += ',';
                r += "{\"id\":\"" + QByteArray::number(i) + "\",\"d\":{\"name\":\"E\\u00e9\\ud83d\\ude00\\\"}{[" + QByteArray::number(i)
                     + "\",\"notes\":\"" + QByteArray(notes, 'x') + "\",\"n\":[" + numbers + "],\"name\":\"again\"" + (i == 7 ? extra : QByteArray())
                     + "}}";
            }
            return r;
        };
        const QByteArray items = records(200);
        // Closes the list of entries and the whole object, so a row opens with {"items":[ and ends
        // with this.
        const QByteArray tail = R"(],"folders":[{"id":"f","name":"F"}],"settings":{"purged":{"a":1}}})";
        QTest::newRow("as written") << "{\"items\":[" + items + tail;
        // Objects of members repeated around the size from which a table
        // finds them: the first place keeps the last value.
        for (int members : {16, 17, 40, 300}) {
            QByteArray o = "{";
            // The last three members repeat the first three keys. With 16 members the keys run
            // from m0 to m12, then m0, m1 and m2 come again with 13, 14 and 15, so the result has
            // 13 members and starts with "m0":13.
            for (int i = 0; i < members; ++i)
                o += (i ? ",\"m" : "\"m") + QByteArray::number(i % (members - 3)) + "\":" + QByteArray::number(i);
            o += "}";
            QTest::newRow(("an object of " + QByteArray::number(members) + " members, three given twice").constData())
                << "{\"items\":[" + records(200, ",\"o\":" + o + ",\"p\":[" + o + "," + o + "]") + tail;
        }
        // 18446744073709551616 is one more than an unsigned 64-bit number can hold, and
        // -9223372036854775809 one less than the smallest signed one. Minus zero and 1E2 must also
        // come out as the whole-text reader has them.
        QTest::newRow("numbers the fast reader cannot keep")
            << "{\"items\":[" + records(200, {}, "-0,-0.0,1E2,18446744073709551616,-9223372036854775809") + tail;
        QTest::newRow("a number too large") << "{\"items\":[" + records(200, {}, "1e400") + tail;
        QTest::newRow("lone surrogate") << "{\"items\":[" + records(200, ",\"x\":\"\\ud800\"") + tail;
        QTest::newRow("invalid UTF-8") << "{\"items\":[" + records(200, ",\"x\":\"\xc3\x28\"") + tail;
        QTest::newRow("byte-order mark") << "\xEF\xBB\xBF{\"items\":[" + items + tail;
        QTest::newRow("a top-level array") << "[" + items + "]";
        QTest::newRow("few entries") << "{\"items\":[" + records(3) + tail;
        QTest::newRow("items again after the entries")
            << "{\"items\":[" + items + R"(],"folders":[],"items":[],"settings":{}})";
        QTest::newRow("settings twice") << "{\"items\":[" + items + R"(],"settings":{"a":1},"settings":{"b":2}})";
        QTest::newRow("white space") << "{\"items\": [" + items + tail;
        QTest::newRow("an entry that is no object") << "{\"items\":[" + items + ",5" + tail;
        QTest::newRow("broken entry") << "{\"items\":[" + records(100, ",\"x\":}") + tail;
        // The length of 8 counts the NUL between the quotation marks; without it the text would
        // end there and the entry would be broken in another way.
        QTest::newRow("NUL inside an entry") << "{\"items\":[" + records(100, QByteArray(",\"x\":\"\0\"", 8)) + tail;
        QTest::newRow("NUL after") << "{\"items\":[" + items + tail + QByteArray("\0", 1);
        QTest::newRow("garbage after") << "{\"items\":[" + items + tail + "x";
        QTest::newRow("cut short") << "{\"items\":[" + items;
        // The top object, the list, the entry and its "d" make 4 levels, and 508 brackets bring
        // them to 512, the deepest allowed. The next row has one more. A reader that takes an
        // entry by itself has to count the levels around it.
        QTest::newRow("512 levels through an entry")
            << "{\"items\":[" + records(100, ",\"x\":" + QByteArray(508, '[') + QByteArray(508, ']')) + tail;
        QTest::newRow("513 levels through an entry")
            << "{\"items\":[" + records(100, ",\"x\":" + QByteArray(509, '[') + QByteArray(509, ']')) + tail;
        // Here only the top object and "settings" lie around the value, so 510 brackets reach the
        // limit of 512.
        QTest::newRow("512 levels in the settings")
            << "{\"items\":[" + items + "],\"settings\":{\"x\":" + QByteArray(510, '[') + QByteArray(510, ']') + "}}";
        QTest::newRow("513 levels in the settings")
            << "{\"items\":[" + items + "],\"settings\":{\"x\":" + QByteArray(511, '[') + QByteArray(511, ']') + "}}";
        // Large enough to be cut between entries and read on several cores:
        // cuts that fall anywhere else must not change value or error.
        const QByteArray many = records(2500);
        QByteArray nested, folders;
        for (int i = 0; i < 2500; ++i) {
            // Both lists inside an entry hold objects that begin with "id", just as entries do. A
            // cut made at such a place would split an entry in two.
            nested += QByteArray(i ? "," : "") + "{\"id\":\"" + QByteArray::number(i) + "\",\"d\":{\"f\":[{\"id\":1},{\"id\":2}],\"notes\":\""
                      + QByteArray(200, 'y') + "\"},\"x\":[{\"id\":3},{\"id\":4}]}";
            folders += QByteArray(i ? "," : "") + "{\"id\":\"f" + QByteArray::number(i) + "\",\"name\":\"" + QByteArray(200, 'F') + "\"}";
        }
        QTest::newRow("many: as written") << "{\"items\":[" + many + tail;
        QTest::newRow("many: lists of objects with ids in entries") << "{\"items\":[" + nested + tail;
        QTest::newRow("many: ids in the folders") << "{\"items\":[" + records(3) + "],\"folders\":[" + folders + "]}";
        QTest::newRow("many: ids in the settings")
            << "{\"items\":[" + records(3) + "],\"settings\":{\"x\":[" + folders + "]}}";
        QTest::newRow("many: items given before") << "{\"items\":[{\"id\":\"a\"}],\"items\":[" + many + tail;
        // The second "items" replaces the first, so the value has one entry, and the thousands
        // read before it must not remain.
        QTest::newRow("many: items again after") << "{\"items\":[" + many + "],\"items\":[{\"id\":\"a\"}]}";
        QTest::newRow("many: a number only the one reader keeps") << "{\"items\":[" + records(2500, ",\"z\":-0") + tail;
        QTest::newRow("many: broken entry") << "{\"items\":[" + records(2500, ",\"x\":}") + tail;
        // Numbers, texts and a list stand among the entries, and the list's own objects begin with
        // "id". The reader has to keep each at its place and not take the inner objects for
        // entries.
        QTest::newRow("many: entries that are no objects") << "{\"items\":[1,\"x\"," + many + ",5,[{\"id\":1},{\"id\":2}]" + tail;
        QTest::newRow("many: garbage after") << "{\"items\":[" + many + tail + "x";
        QTest::newRow("many: cut short") << "{\"items\":[" + many;
        QTest::newRow("many: a list closed early") << "{\"items\":[" + many + "]]" + tail;
        // Slices long enough to be read in runs, one after another: the
        // runs of the last slice stop where the entries end, and a bad
        // entry in a later run must not change value or error.
        // (Long notes: a few entries make long slices.)
        auto long_records = [&](int n) { return records(n, {}, SOME_NUMBERS, 4000); };
        const QByteArray longer = long_records(2500);
        QTest::newRow("runs: as written") << "{\"items\":[" + longer + tail;
        QTest::newRow("runs: ids in the folders after them")
            << "{\"items\":[" + longer + "],\"folders\":[" + folders + "]}";
        // The broken entry has 1250 long ones before it and as many after, so runs on either side
        // read well. The error must still be the one that reading from the front meets first.
        QTest::newRow("runs: a broken entry in a later run")
            << "{\"items\":[" + long_records(1250) + ",{\"id\":\"q\",\"x\":}," + long_records(1250) + tail;
        // Thousands of tombstones, some ids given twice (the first place
        // keeps the last stamp), in the settings and at the top.
        QByteArray purged;
        // Members 5000 to 5999 repeat the ids t0 to t999. So t0 is given as 1000 and later as
        // 6000, and the result must have 6000 at the first place.
        for (int i = 0; i < 6000; ++i)
            purged += QByteArray(i ? "," : "") + "\"t" + QByteArray::number(i % 5000) + "\":" + QByteArray::number(1000 + i);
        QTest::newRow("many: tombstones") << "{\"items\":[" + many + "],\"settings\":{\"purged\":{" + purged + "}}}";
        // What follows the entries as long as a slice: read beside them.
        QByteArray tombs;
        for (int i = 0; i < 40000; ++i)
            tombs += QByteArray(i ? "," : "") + "\"t" + QByteArray::number(i % 30000) + "\":" + QByteArray::number(1000 + i);
        const QByteArray after = R"(],"folders":[{"id":"f","name":"F"}],"settings":{"purged":{)" + tombs + "}}}";
        QTest::newRow("many: tombstones after the folders") << "{\"items\":[" + many + after;
        QTest::newRow("many: tombstones, entries with lists of objects") << "{\"items\":[" + nested + after;
        QTest::newRow("many: the folders' mark again in the settings")
            << "{\"items\":[" + many + R"(],"folders":[],"settings":{"x":[{}],"folders":[1],"purged":{)" + tombs + "}}}";
        QTest::newRow("many: a member named folders in the last entry")
            << "{\"items\":[" + many + R"(,{"id":"z","d":{"x":[{}],"folders":[2]}}],"settings":{"purged":{)" + tombs + "}}}";
        QTest::newRow("many: tombstones, broken at the end") << "{\"items\":[" + many + after + "]";
        QTest::newRow("many: tombstones, items again after")
            << "{\"items\":[" + many + R"(],"folders":[],"items":[],"settings":{"purged":{)" + tombs + "}}}";
        // Tombstones long enough to be read in pieces beside the rest of
        // the tail: whatever the pieces hold, the value is the whole's.
        const QByteArray to_settings = R"(],"folders":[{"id":"f","name":"F"}],"settings":{)";
        // Builds the same 40,000 members as `tombs`, with the one at index `at` replaced by
        // `member`. The index decides how far into the map the odd member lies, and so which piece
        // gets it.
        auto tombs_with = [&](int at, const QByteArray& member) {
            QByteArray t;
            for (int i = 0; i < 40000; ++i)
                t += QByteArray(i ? "," : "") + (i == at ? member : "\"t" + QByteArray::number(i % 30000) + "\":" + QByteArray::number(1000 + i));
            return t;
        };
        QTest::newRow("pieces: values that are lists and objects")
            << "{\"items\":[" + many + to_settings + "\"purged\":{" + tombs_with(9000, "\"o\":{\"a\":1,\"b\":[2,\"c\",{\"d\":3}],\"e\":\"f,\\\"g\"}") + "}}}";
        // Both keys hold commas, and the second holds escaped quotation marks as well. A cut at a
        // comma is right only if the comma lies outside strings.
        QTest::newRow("pieces: a key that ends in a comma")
            << "{\"items\":[" + many + to_settings + "\"purged\":{" + tombs_with(20000, "\"k,\":5,\"k,\\\",\\\"\":6") + "}}}";
        QTest::newRow("pieces: the last stretch's stand-in spelt in the tail")
            << "{\"items\":[" + many + to_settings + "\"purged\":{" + tombs_with(39000, "\"\\u0001\\u0002\":7") + "}}}";
        QTest::newRow("pieces: the stand-in spelt in a middle piece")
            << "{\"items\":[" + many + to_settings + "\"purged\":{" + tombs_with(15000, "\"\\u0001\\u0002\":7") + "}}}";
        // The inner member is spelt just like the start of the map itself, so a search for that
        // spelling finds two places, of which the first is the right one.
        QTest::newRow("pieces: a tombstone spelt as the map's key, in a middle piece")
            << "{\"items\":[" + many + to_settings + "\"purged\":{" + tombs_with(20000, "\"purged\":{\"x\":1}") + "}}}";
        // The first piece is one long member: the rest are many more than
        // its count suggests.
        QTest::newRow("pieces: one long member first, then many short ones")
            << "{\"items\":[" + many + to_settings + "\"purged\":{" + tombs_with(0, "\"long\":\"" + QByteArray(400 * 1024, 'l') + "\"") + "}}}";
        QTest::newRow("pieces: the stand-in's key spelt in an entry")
            << "{\"items\":[" + many + ",{\"id\":\"\\u0001\\u0002\"}" + folders + "\"purged\":{" + tombs + "}}}";
        QTest::newRow("pieces: other settings around them")
            << "{\"items\":[" + many + to_settings + "\"a\":[{\"purged\":1}],\"purged\":{" + tombs + "},\"z\":{\"y\":[]}}}";
        QTest::newRow("pieces: a second purged, spelt otherwise, after them")
            << "{\"items\":[" + many + to_settings + "\"purged\":{" + tombs + "}, \"purged\" : {\"x\":1}}}";
        QTest::newRow("pieces: the settings given again after them")
            << "{\"items\":[" + many + to_settings + "\"purged\":{" + tombs + "}},\"settings\":{\"b\":2}}";
        QTest::newRow("pieces: the map in a folder, none in the settings")
            << "{\"items\":[" + many + R"(],"folders":[{"id":"f","purged":{)" + tombs + "}}],\"settings\":{\"a\":1}}";
        QTest::newRow("pieces: the map inside another member of the settings")
            << "{\"items\":[" + many + to_settings + "\"x\":{\"purged\":{" + tombs + "}},\"y\":1}}";
        QTest::newRow("pieces: a short map, then a long member")
            << "{\"items\":[" + many + to_settings + "\"purged\":{\"a\":1,\"b\":2},\"x\":{" + tombs + "}}}";
        QTest::newRow("pieces: a map in the settings and another in a folder")
            << "{\"items\":[" + many + R"(],"folders":[{"id":"f","purged":{"q":1}}],"settings":{"purged":{)" + tombs + "}}}";
        // The top object, "settings" and "purged" make 3 levels, so 509 brackets reach 512. A
        // piece read without the levels around it would accept the next row as well.
        QTest::newRow("pieces: 512 levels through a tombstone")
            << "{\"items\":[" + many + to_settings + "\"purged\":{" + tombs_with(15000, "\"deep\":" + QByteArray(509, '[') + QByteArray(509, ']')) + "}}}";
        QTest::newRow("pieces: 513 levels through a tombstone")
            << "{\"items\":[" + many + to_settings + "\"purged\":{" + tombs_with(15000, "\"deep\":" + QByteArray(510, '[') + QByteArray(510, ']')) + "}}}";
        QTest::newRow("pieces: a broken member in the middle")
            << "{\"items\":[" + many + to_settings + "\"purged\":{" + tombs_with(20000, "\"x\":}") + "}}}";
        // left() applies to the members alone, and nothing is put after them, so the text stops
        // inside the map with no closing brace.
        QTest::newRow("pieces: cut short inside them")
            << "{\"items\":[" + many + to_settings + "\"purged\":{" + tombs_with(39999, "\"x\":1").left(300000);
        // t7 already occurs twice among the tombstones and comes a third time after the entries.
        // Its value must become "last" while it keeps its place near the front.
        QTest::newRow("many: a large top-level object")
            << "{" + purged + ",\"items\":[" + many + "],\"t7\":\"last\"}";
        // Maps of tens of thousands of members are built on several cores.
        QTest::newRow("many: a top-level object of tombstones' size")
            << "{" + tombs + ",\"items\":[" + many + "],\"t7\":\"last\"}";
        QTest::newRow("many: tombstones, one stamp only the one reader keeps")
            << "{\"items\":[" + many + R"(],"folders":[],"settings":{"purged":{)" + tombs + ",\"t9\":-0}}}";
        // JSON allows no leading zero, so 01 is an error, and it comes after all 40,000 good
        // members. The error must be the whole-text reader's, although the rest was read without
        // trouble.
        QTest::newRow("many: tombstones, one stamp broken")
            << "{\"items\":[" + many + R"(],"folders":[],"settings":{"purged":{)" + tombs + ",\"t9\":01}}}";
        // Slices of most of a megabyte, read by threads whose heaps are
        // readied first.
        QByteArray large;
        // 100 notes of 64 KiB come to 6.25 MiB in a few long entries, unlike the rows above, which
        // have thousands of short ones.
        for (int i = 0; i < 100; ++i)
            large += (i ? ",{\"id\":\"" : "{\"id\":\"") + QByteArray::number(i) + "\",\"d\":{\"notes\":\"" + QByteArray(64 * 1024, 'n') + "\"}}";
        QTest::newRow("large slices") << "{\"items\":[" + large + tail;
    }
    void parse_payload_same_as_whole_text()
    {
        QFETCH(QByteArray, text);
        // As at an open of a large payload.
        const WideHeapGrowth wide;
        const QString whole = read_or_error([&] { return parse_json(text); });
        QCOMPARE(read_or_error([&] { return detail::parse_payload(text); }), whole);
        // With room for the reading's copies of every slice, and for some:
        // the same value, and none of the text left in the room.
        for (qsizetype size : {2 * text.size() + 4096, text.size() / 3}) {
            // The room is filled with R first. Afterwards a byte may be R, which means it was not
            // used, or zero, which means it was wiped; anything else is text left behind.
            std::vector<char> room(size_t(size), 'R');
            QCOMPARE(read_or_error([&] { return detail::parse_payload(text, room); }), whole);
            QVERIFY(std::all_of(room.begin(), room.end(), [](char c) { return c == 'R' || c == 0; }));
        }
    }

    // The fast reader's copy of the texts is overwritten once read: all of
    // what it wrote, after the last text too, whatever the numbers on the
    // tape look like (a number's second word may begin like a text's), and
    // all of it when the text does not read.
    void read_texts_overwritten_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("short") << QByteArray("{\"a\":\"secret\",\"n\":1}");
        QTest::newRow("text last") << QByteArray("{\"n\":1,\"password\":\"hunter2 hunter2 hunter2 hunter2 hunter2\"}");
        QTest::newRow("escapes") << QByteArray("{\"notes\":\"line\\nnext \\\"quoted\\\" \\u00e9 \\ud83d\\ude00 end\"}");
        QTest::newRow("long text") << ("{\"note\":\"" + QByteArray(5000, 'x') + "\"}");
        QTest::newRow("numbers after the texts")
            << QByteArray("{\"s\":\"secret\",\"x\":[1,-2,3.5,18446744073709551615,2449958197289549824]}");
        // The first two whole numbers are 34 times 2^56 and one less than 35 times 2^56. The top
        // byte of both is 0x22, the code of the quotation mark, so a walk over the tape that
        // doesn't skip a number's second word would take it for a text.
        QTest::newRow("numbers that look like texts")
            << QByteArray("[2449958197289549824,2522015791327477759,6.406665904585924e-145,4.19867256722943e-140,\"pw\"]");
        QTest::newRow("empty texts") << QByteArray("{\"\":\"\",\"b\":[\"\",\"\"]}");
        QTest::newRow("nested") << (QByteArray(200, '[') + "\"deep secret\"" + QByteArray(200, ']'));
        QTest::newRow("entries")
            << QByteArray("{\"items\":[{\"id\":\"1\",\"d\":{\"login\":{\"password\":\"p1\"}}},"
                          "{\"id\":\"2\",\"d\":{\"login\":{\"password\":\"p2\"}}}],\"settings\":{}}");
        // These last rows fail to read after "secret" has been met, so the overwriting must not
        // depend on the reading having succeeded. 600 levels are more than the 512 allowed.
        QTest::newRow("not read: broken at the end") << QByteArray("{\"a\":\"secret\",\"b\":tru}");
        QTest::newRow("not read: text not closed") << QByteArray("{\"a\":\"secret");
        QTest::newRow("not read: too deep") << (QByteArray(600, '[') + "\"secret\"" + QByteArray(600, ']'));
    }
    void read_texts_overwritten()
    {
        QFETCH(QByteArray, text);
        QCOMPARE(detail::strings_left_unwiped(std::string_view(text.constData(), size_t(text.size()))), size_t(0));
    }

    // Either line end is white space; member order is the file's.
    void read_doc_crlf_and_order()
    {
        QByteArray bytes = fileops::read_file(vpath);
        // The saved file must have no \r yet, or the replacement would double it and the file
        // would no longer have plain Windows line ends.
        QVERIFY(!bytes.contains('\r'));
        bytes.replace("\n", "\r\n");
        const QString p = file("crlf.vellkeep");
        write(p, bytes);
        const Json doc = Vault::read_doc(p);
        QStringList keys;
        for (auto it = doc.begin(); it != doc.end(); ++it)
            keys << QString::fromStdString(it.key());
        QCOMPARE(keys.join(' '), QString("format app created kdf salt requireYubiKey keys data updated rev"));
        auto v = Vault::open(p, PASSWORD);
        QCOMPARE(v->items().size(), size_t(2));
    }

    void open_with_password()
    {
        auto v = Vault::open(vpath, PASSWORD);
        QCOMPARE(v->master().size(), 32);
        QCOMPARE(v->vault_key().size(), 32);
        QCOMPARE(v->path(), vpath);
        QCOMPARE(names(*v), QStringList({"Mail", ""}));
        // The history source holds every entry, "" for a card.
        QCOMPARE(v->_saved_pw().size(), size_t(2));
        // The map is keyed by the record's id, not by its place in the list, so the ids are taken
        // from the records themselves.
        QCOMPARE(v->_saved_pw()[json_text((*v->items()[0])["id"])], QString("pw1"));
        QCOMPARE(v->_saved_pw()[json_text((*v->items()[1])["id"])], QString(""));
        QCOMPARE(v->_rev(), disk_doc(vpath)["rev"]);
        QVERIFY_THROWS_EXCEPTION(WrongPassword, Vault::open(vpath, "wrong password"));
    }

    void open_kdf_and_salt_errors()
    {
        Json doc = disk_doc(vpath);
        // The name of the derivation is compared exactly: a capital A makes it unknown, and the
        // message repeats it as the file has it.
        doc["kdf"]["type"] = "Argon2id";
        const QString p = file("kdf.vellkeep");
        write(p, dump_json_bytes(doc, JSON_FILE));
        QCOMPARE(vault_error([&] { Vault::open(p, PASSWORD); }), QString("Unknown key derivation: Argon2id"));
        doc = disk_doc(vpath);
        doc["salt"] = "not base64!";
        write(p, dump_json_bytes(doc, JSON_FILE));
        // A salt that doesn't decode ends in DecodeError, not in one of the vault's own errors, so
        // a caller of open() has to expect both.
        QVERIFY_THROWS_EXCEPTION(DecodeError, Vault::open(p, PASSWORD));

        // The derivation runs first, before any slot is looked at: on a vault
        // that needs a YubiKey it fails before the callback is asked or its
        // absence is noticed.
        for (const bool with_callback : {false, true}) {
            // The document is read afresh for each turn. The slot's blob is not one that could
            // open, which doesn't matter, because the unknown derivation has to stop open() before
            // it. A call count of 0 shows that nobody was asked to touch a key.
            doc = disk_doc(vpath);
            doc["kdf"]["type"] = "scrypt";
            doc["requireYubiKey"] = true;
            doc["keys"]["yubikeys"] = Json::array({Json{{"id", "x"}, {"serial", 1}, {"blob", "1.AA.AA"}}});
            write(p, dump_json_bytes(doc, JSON_FILE));
            auto log = std::make_shared<ResponderLog>();
            const YubiKeyResponse cb = with_callback ? soft_responder({SoftYubiKey::make(1)}, log) : YubiKeyResponse();
            QCOMPARE(vault_error([&] { Vault::open(p, PASSWORD, cb); }), QString("Unknown key derivation: scrypt"));
            QCOMPARE(log->calls, 0);
        }
    }

    void open_with_recovery_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("outcome"); // "ok", "wrong", or an error text
        // A well-formed key of another vault passes every check of its text and fails only at
        // unsealing, hence "wrong" rather than a message about its form.
        auto [other, other_text] = make_vault(file("other.vellkeep"));
        QString subst = recovery;
        subst.replace('O', '0').replace('I', '1').replace('B', '8');
        QString lowered = recovery.toLower();
        QString spaced = recovery;
        spaced.replace('-', ' ');
        QString lines = recovery;
        lines.replace('-', "\r\n");
        QTest::newRow("as shown") << recovery << "ok";
        QTest::newRow("lower case") << lowered << "ok";
        QTest::newRow("no dashes") << QString(recovery).remove('-') << "ok";
        QTest::newRow("spaces") << spaced << "ok";
        QTest::newRow("lines") << lines << "ok";
        QTest::newRow("0 1 8 for O I B") << subst << "ok";
        QTest::newRow("another vault's key") << other_text << "wrong";
        QTest::newRow("51 characters") << QString(recovery).remove('-').left(51) << "A recovery key is 52 letters and digits (13 groups of 4).";
        QTest::newRow("53 characters") << recovery + "A" << "A recovery key is 52 letters and digits (13 groups of 4).";
        // The 9 is put in place of the first character, which keeps the length at 52. The length
        // check passes and the decoder has to refuse the digit.
        QTest::newRow("a nine") << "9" + QString(recovery).remove('-').mid(1) << "Non-base32 digit found";
    }
    void open_with_recovery()
    {
        QFETCH(QString, typed);
        QFETCH(QString, outcome);
        try {
            // The comparison just after this makes a row fail when its text opens the vault
            // although an error was expected. WrongPassword is caught first, so it is told by its
            // type and not by its message.
            auto v = Vault::open_with_recovery(vpath, typed);
            QCOMPARE(QString("ok"), outcome);
            // No password was given on this road, so there is no master key to keep. The vault key
            // must still equal the one the password gives.
            QVERIFY(v->master().isEmpty());
            QCOMPARE(v->items().size(), size_t(2));
            QCOMPARE(v->vault_key(), Vault::open(vpath, PASSWORD)->vault_key());
        } catch (const WrongPassword&) {
            QCOMPARE(QString("wrong"), outcome);
        } catch (const VaultError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), outcome);
        } catch (const DecodeError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), outcome);
        }
    }

    void recovery_slot_missing()
    {
        Json doc = disk_doc(vpath);
        doc["keys"].erase("recovery");
        const QString p = file("norec.vellkeep");
        write(p, dump_json_bytes(doc, JSON_FILE));
        // "garbage" is no recovery key either, so this message shows that the slot is looked for
        // before the typed text is checked. An empty slot, as set below, counts as none.
        QCOMPARE(vault_error([&] { Vault::open_with_recovery(p, "garbage"); }), QString("This vault has no recovery key."));
        doc["keys"]["recovery"] = "";
        write(p, dump_json_bytes(doc, JSON_FILE));
        QCOMPARE(vault_error([&] { Vault::open_with_recovery(p, "garbage"); }), QString("This vault has no recovery key."));
    }

    // The YubiKey road of open(): which slots answer, and how.
    void yubikey_slots_data()
    {
        QTest::addColumn<QString>("setup");     // require, nopassword, requirewithpw
        QTest::addColumn<QString>("plugged");   // which soft keys the callback sees: "", "a", "b", "ab", "x" (unknown), "none" (no callback), "raise"
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("outcome");   // ok, wrong, or error text
        QTest::addColumn<int>("calls");         // callback calls, -1 = don't care
        const QString none_answered = "None of this vault's YubiKeys answered. Plug one in and touch it.";
        // The slots are asked in stored order, A before B, and asking stops at the first that
        // opens. With only b plugged in, A gets no answer and B opens, which makes 2 calls; with
        // both plugged in, A opens at once and 1 call is enough.
        QTest::newRow("second slot opens") << "require" << "b" << PASSWORD << "ok" << 2;
        QTest::newRow("first slot opens, second not asked") << "require" << "ab" << PASSWORD << "ok" << 1;
        QTest::newRow("none plugged") << "require" << "" << PASSWORD << none_answered << 2;
        QTest::newRow("only a reprogrammed key answers") << "require" << "x" << PASSWORD << "wrong" << 2;
        QTest::newRow("no callback") << "require" << "none" << PASSWORD << "This vault needs your YubiKey." << 0;
        QTest::newRow("callback raises") << "require" << "raise" << PASSWORD << "raise" << 1;
        // Both keys answer, but neither result unseals the vault key, so every slot is tried.
        // Since some key did answer, the outcome is a wrong password and not that no YubiKey
        // answered.
        QTest::newRow("wrong password after keys answered") << "require" << "ab" << "not it" << "wrong" << 2;
        QTest::newRow("not required: password alone") << "optional" << "ab" << PASSWORD << "ok" << 0;
        QTest::newRow("no password slot takes the YubiKey road") << "nopassword" << "b" << PASSWORD << "ok" << 2;
        QTest::newRow("required with a password slot still") << "requirewithpw" << "" << PASSWORD << none_answered << 2;
        // A slot that is no envelope at all ends open with dec's error; no
        // further slot is asked.
        QTest::newRow("password slot damaged") << "damagedpw" << "ab" << PASSWORD << "Damaged data" << 0;
        // The first key is asked and answers, and only then does its blob turn out to be damaged.
        // That ends open() with 1 call, although the second slot is sound.
        QTest::newRow("first YubiKey slot damaged") << "damagedblob" << "ab" << PASSWORD << "Damaged data" << 1;
        QTest::newRow("required but none registered") << "noneregistered" << "ab" << PASSWORD
            << "This vault needs a YubiKey but none is registered. Use your recovery key." << 0;
    }
    void yubikey_slots()
    {
        QFETCH(QString, setup);
        QFETCH(QString, plugged);
        QFETCH(QString, password);
        QFETCH(QString, outcome);
        QFETCH(int, calls);
        // The file is named after the code of the row name's first character, so rows that begin
        // alike share a file: "none plugged" and "no callback" both give yk-110. It is therefore
        // removed first, so that a new vault is made in its place.
        const QString p = file("yk-" + QString::number(QTest::currentDataTag()[0]) + ".vellkeep");
        fileops::remove_file(p);
        SoftYubiKey a = SoftYubiKey::make(111);
        SoftYubiKey b = SoftYubiKey::make(222);
        {
            auto [v, text] = make_vault(p);
            v->put_item(login_data("Bank", "s3cret"));
            if (setup != "noneregistered") {
                enroll(*v, a, "A");
                enroll(*v, b, "B");
            }
        }
        // The changes are made in the file and not through the vault, because several of these
        // states, such as damaged slots, can't be had by ordinary use. The vault above is out of
        // scope by now, so nothing else holds the old document.
        Json doc = disk_doc(p);
        if (setup == "require" || setup == "noneregistered") {
            doc["requireYubiKey"] = true;
            doc["keys"].erase("password");
        } else if (setup == "requirewithpw") {
            doc["requireYubiKey"] = true;
        } else if (setup == "nopassword") {
            doc["keys"]["password"] = "";
        } else if (setup == "damagedpw") {
            doc["keys"]["password"] = "1.AAAA";
        } else if (setup == "damagedblob") {
            doc["requireYubiKey"] = true;
            doc["keys"].erase("password");
            // The blob has the right three parts, but ! is not a base64 character, so decoding it
            // fails.
            doc["keys"]["yubikeys"][0]["blob"] = "1.AA!A.AAAA";
        }
        write(p, dump_json_bytes(doc, JSON_FILE));

        std::vector<SoftYubiKey> keys;
        if (plugged.contains('a'))
            keys.push_back(a);
        if (plugged.contains('b'))
            keys.push_back(b);
        if (plugged == "x") {
            // Both serials plugged, but their slot 2 was reprogrammed.
            keys.push_back(SoftYubiKey::make(111));
            keys.push_back(SoftYubiKey::make(222));
        }
        auto log = std::make_shared<ResponderLog>();
        YubiKeyResponse cb;
        if (plugged == "raise")
            cb = [log](const Json&) -> std::optional<QByteArray> {
                // The call is counted before the throw, so the expected count of 1 shows that
                // open() didn't go on to the second slot after the exception.
                ++log->calls;
                throw KeyFailure("The YubiKey wasn't touched in time.");
            };
        else if (plugged != "none")
            cb = soft_responder(keys, log);
        try {
            auto v = Vault::open(p, password, cb);
            QCOMPARE(QString("ok"), outcome);
            QCOMPARE(names(*v), QStringList({"Bank"}));
            // The master key depends on the password, salt and derivation record alone, so it must
            // be the same whether or not a YubiKey took part.
            QCOMPARE(v->master(), master_bits(password, json_text(doc["salt"]), doc["kdf"]));
        } catch (const WrongPassword&) {
            QCOMPARE(QString("wrong"), outcome);
        } catch (const VaultError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), outcome);
        } catch (const KeyFailure& e) {
            QCOMPARE(QString("raise"), outcome);
            QCOMPARE(QString::fromUtf8(e.what()), QString("The YubiKey wasn't touched in time."));
        }
        if (calls >= 0)
            QCOMPARE(log->calls, calls);
    }

    void recovery_opens_vault_that_requires_yubikey()
    {
        const QString p = file("ykrec.vellkeep");
        auto [v, text] = make_vault(p);
        enroll(*v, SoftYubiKey::make(5));
        // From here the password alone no longer opens the vault, but the recovery key must, with
        // no callback given.
        v->set_require_yubikey(true);
        auto r = Vault::open_with_recovery(p, text);
        QVERIFY(r->master().isEmpty());
        QCOMPARE(r->vault_key(), v->vault_key());
    }

    void payload_shapes()
    {
        auto v = Vault::open(vpath, PASSWORD);
        // With the real vault key the test can seal payloads of its own. The key slots in the
        // document stay as they were, so PASSWORD still gets as far as the payload.
        const QByteArray key = v->vault_key();
        Json doc = disk_doc(vpath);
        const QString p = file("shapes.vellkeep");

        // No data: opens empty, with the document's rev.
        doc.erase("data");
        write(p, dump_json_bytes(doc, JSON_FILE));
        auto e = Vault::open(p, PASSWORD);
        QVERIFY(e->items().empty() && e->folders().empty());
        QCOMPARE(e->settings(), Json::object());
        QCOMPARE(e->_rev(), doc["rev"]);

        // Data with only items; other members default.
        doc["data"] = u8(enc(key, R"({"items":[{"id":"x","d":{"name":"Only"}}]})", AAD_DATA));
        write(p, dump_json_bytes(doc, JSON_FILE));
        auto o = Vault::open(p, PASSWORD);
        QCOMPARE(names(*o), QStringList({"Only"}));
        QVERIFY(o->folders().empty());
        QCOMPARE(o->settings(), Json::object());
        // An entry without a login still gets its place in the map, with an empty text as its
        // password.
        QCOMPARE(o->_saved_pw()["x"], QString(""));

        // Data sealed under another key does not open.
        doc["data"] = u8(enc(QByteArray(32, 'k'), "{}", AAD_DATA));
        write(p, dump_json_bytes(doc, JSON_FILE));
        QVERIFY_THROWS_EXCEPTION(WrongPassword, Vault::open(p, PASSWORD));

        // A payload that is not an object is damaged data, not a crash.
        doc["data"] = u8(enc(key, "[1,2]", AAD_DATA));
        write(p, dump_json_bytes(doc, JSON_FILE));
        QCOMPARE(vault_error([&] { Vault::open(p, PASSWORD); }), QString("Damaged data"));

        // Sealed text that is no JSON, or is nested far too deep inside an
        // entry, is damaged data too.
        const QByteArray deep = R"({"items":[{"id":"x","d":{"name":)" + QByteArray(30000, '[') + QByteArray(30000, ']') + "}}]}";
        // Unlike read_doc, which gives the reader's own message, these all come out as plain
        // "Damaged data". The last text needs its length of 4 so that the NUL and the x after the
        // object are part of it.
        for (const QByteArray& plain : {QByteArray("{\"items\":[}"), deep, QByteArray("{}\0x", 4)}) {
            doc["data"] = u8(enc(key, plain, AAD_DATA));
            write(p, dump_json_bytes(doc, JSON_FILE));
            QCOMPARE(vault_error([&] { Vault::open(p, PASSWORD); }), QString("Damaged data"));
        }
    }

    // A large payload's text is decoded while the key derivation runs: what
    // goes wrong must come out as it does for a small payload, in the same
    // order (a wrong password or damaged key settings before a damaged
    // payload).
    void large_payload_errors_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("kind");
        const QString wrong = QStringLiteral("not the password");
        QTest::newRow("intact") << "" << PASSWORD << "ok";
        // This row and "not base64, wrong password" fix the order of errors: although the payload
        // may be found damaged first, a wrong password is what gets reported.
        QTest::newRow("intact, wrong password") << "" << wrong << "WrongPassword";
        QTest::newRow("not base64") << "bang" << PASSWORD << "VaultError: Damaged data";
        QTest::newRow("not base64, wrong password") << "bang" << wrong << "WrongPassword";
        QTest::newRow("unknown form") << "form" << PASSWORD << "VaultError: Unknown blob format";
        QTest::newRow("three dots") << "dot" << PASSWORD << "VaultError: Damaged data";
        QTest::newRow("one dot") << "nodot" << PASSWORD << "VaultError: Damaged data";
        // One letter is changed for another of the alphabet, so the text still decodes and the
        // damage shows only at unsealing, which can't tell it from a wrong key.
        QTest::newRow("tampered") << "flip" << PASSWORD << "WrongPassword";
        // Only the start of the message is given. Its full wording is checked by comparing the
        // large vault's outcome with the small one's.
        QTest::newRow("key settings damaged") << "kdf" << PASSWORD << "VaultError: ";
    }

    void large_payload_errors()
    {
        QFETCH(QString, damage);
        QFETCH(QString, password);
        QFETCH(QString, kind);
        auto opened = [&](const QString& source, int entries) {
            Json doc = source_doc(source, entries);
            // A reference into the document, so the edits below change what is written out, and
            // data.size() in the result is the size after the damage.
            std::string& data = doc["data"].get_ref<std::string&>();
            const size_t mid = data.size() / 2;
            if (damage == "bang")
                data[mid] = '!';
            else if (damage == "form")
                data[0] = '2';
            else if (damage == "dot")
                data.insert(mid, ".");
            else if (damage == "nodot")
                data.erase(data.find('.'), 1);
            else if (damage == "flip")
                data[mid] = data[mid] == 'A' ? 'B' : 'A';
            else if (damage == "kdf")
                doc["kdf"] = Json{{"type", "argon2id"}, {"iterations", "three"}};
            const QString p = file(QStringLiteral("damaged-%1.vellkeep").arg(entries));
            write(p, dump_json_bytes(doc, JSON_FILE));
            return std::make_pair(data.size(), outcome([&] { Vault::open(p, password); }));
        };
        const auto [small_size, small] = opened(file("few.vellkeep"), 3);
        const auto [large_size, large] = opened(file("many.vellkeep"), 1500);
        // The two sizes keep the vaults on different roads, one handled after the derivation and
        // one during it. If add_logins ever wrote shorter entries, these checks would fail rather
        // than let the test compare one road with itself.
        QVERIFY(small_size < 4096);
        QVERIFY(large_size > 512 * 1024);
        QVERIFY2(large.startsWith(kind), qPrintable(large));
        QCOMPARE(large, small);
    }

    // Where a file's head shows the sealed payload's key, for starting the
    // key derivation before the rest is read: the top level's own "data",
    // written plainly (its opening quotation mark); none otherwise.
    void data_key_in_head_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("found");
        QTest::newRow("as written") << QByteArray("{\n \"format\": \"x\",\n \"kdf\": {\n  \"m\": 1\n },\n \"data\": \"1.abc") << true;
        QTest::newRow("no white space") << QByteArray("{\"format\":\"x\",\"data\":\"1.a") << true;
        QTest::newRow("white space first") << QByteArray(" \r\n\t{\"data\" : \"1.") << true;
        QTest::newRow("first member") << QByteArray("{\"data\":\"1.") << true;
        // Keys named data inside other objects come first here. Only the one at the top level
        // counts, so the search has to follow the nesting.
        QTest::newRow("keys named data further in") << QByteArray("{\"kdf\":{\"data\":1},\"keys\":{\"a\":[{\"data\":2}]},\"data\":\"1.") << true;
        QTest::newRow("a value that is data") << QByteArray("{\"a\":\"data\",\"b\":[\"data\"],\"data\":\"1.") << true;
        QTest::newRow("a text that reads like the key") << QByteArray("{\"note\":\"\\\"data\\\": \\\\\",\"data\":\"1.") << true;
        QTest::newRow("written with an escape, then plainly") << QByteArray("{\"d\\u0061ta\":\"x\",\"data\":\"1.") << true;
        QTest::newRow("written with an escape only") << QByteArray("{\"d\\u0061ta\":\"1.abc") << false;
        QTest::newRow("a longer key") << QByteArray("{\"database\":\"1.abc") << false;
        // A head ends wherever the first read stopped, even in the middle of a key. An incomplete
        // key must give no place rather than a guess.
        QTest::newRow("cut before the key") << QByteArray("{\"format\":\"x\",\"da") << false;
        QTest::newRow("no comma before the key") << QByteArray("{\"a\":\"x,\"data\":\"1.") << false;
        QTest::newRow("no object") << QByteArray("[\"data\",\"1.\"]") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void data_key_in_head()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, found);
        // Every row that expects a place is written so that the real key is the last "data" in it.
        // The place is that of the opening quotation mark: 14 in {"format":"x","data":"1.a, and 1
        // when the key is the first member.
        QCOMPARE(detail::data_key_at(head.constData(), head.size()), found ? head.lastIndexOf("\"data\"") : qsizetype(-1));
    }

    // A large file is read on several threads after its head; one that
    // grows or shrinks meanwhile (another computer saving into the shared
    // folder) is read again from its start, so the bytes are never a mix.
    void read_while_the_file_changes_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("to");
        // The extra 4321 bytes keep the size from being a whole number of megabytes, so the pieces
        // can't all be equally long.
        const qint64 big = 9 * 1024 * 1024 + 4321;
        QTest::newRow("as it is") << big << big;
        QTest::newRow("one byte more") << big << big + 1;
        QTest::newRow("grown by a megabyte") << big << big + 1024 * 1024;
        QTest::newRow("one byte less") << big << big - 1;
        QTest::newRow("shrunk by half") << big << big / 2;
        QTest::newRow("shrunk below its head") << big << qint64(1000);
        QTest::newRow("emptied") << big << qint64(0);
        QTest::newRow("small, read in one piece") << qint64(100000) << qint64(100000);
    }
    void read_while_the_file_changes()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, to);
        const QString p = file("changing.bin");
        // Bytes that differ from one offset to the next, so a piece in the
        // wrong place shows.
        QByteArray bytes(std::max(size, to), Qt::Uninitialized);
        // Seven steps through the values 0 to 250 repeat every 251 bytes, and i / 4093 shifts that
        // pattern as it goes. So offset 0 holds 0 while offset 4096 holds (28672 + 1) % 251, which
        // is 59, and a block put in another's place is noticed.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7 + i / 4093) % 251);
        write(p, bytes.left(size));
        bool told = false;
        // The callback gets the head before the rest is read, so changing the file inside it makes
        // the change fall in the middle of the read every time, without relying on timing. A
        // failed QCOMPARE leaves only the callback, but the failure is recorded.
        const QByteArray got = detail::read_vault_file(p, [&](const char* head, qsizetype n) {
            told = true;
            QCOMPARE(QByteArray(head, n), bytes.left(n));
            QFile f(p);
            QVERIFY(f.open(QIODevice::ReadWrite));
            if (to > size) {
                f.seek(size);
                f.write(bytes.mid(size, to - size));
            } else {
                f.resize(to);
            }
        });
        // Files below 4 MiB are read in one piece and the callback isn't called. The file then
        // stays unchanged, so the expected size goes back to the original.
        QCOMPARE(told, size >= 4 * 1024 * 1024);
        if (!told)
            to = size;
        QCOMPARE(got.size(), qsizetype(to));
        QVERIFY(got == bytes.left(to));
    }

    // A file of several megabytes is read on several threads, and its key
    // derivation starts from the members before the payload while the rest
    // is read: what the whole document says decides all the same (a member
    // repeated after the payload replaces the head's, the kind of a number
    // counts), with the outcome and errors of a small file.
    void large_file_head_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("password");
        const QString wrong = QStringLiteral("not the password");
        QTest::newRow("as saved") << "" << PASSWORD;
        QTest::newRow("as saved, wrong password") << "" << wrong;
        QTest::newRow("record repeated after the payload, the head's another") << "kdf after" << PASSWORD;
        QTest::newRow("record repeated after the payload, the head's damaged") << "damaged head" << PASSWORD;
        QTest::newRow("record repeated after the payload, damaged") << "damaged after" << PASSWORD;
        // 1.0 equals 1 as a value, but a whole number is wanted, so this record is refused.
        // Deciding by numeric equality that the head's record had not changed would open the vault
        // all the same.
        QTest::newRow("record repeated after the payload with 1.0 for 1") << "float after" << PASSWORD;
        QTest::newRow("salt repeated after the payload, the head's another") << "salt after" << PASSWORD;
        QTest::newRow("salt repeated after the payload, not base64") << "bad salt after" << PASSWORD;
        QTest::newRow("head's record damaged") << "damaged record" << PASSWORD;
        QTest::newRow("another format") << "format" << PASSWORD;
        QTest::newRow("cut short") << "cut" << PASSWORD;
        QTest::newRow("cut short, wrong password") << "cut" << wrong;
    }

    void large_file_head()
    {
        QFETCH(QString, change);
        QFETCH(QString, password);
        // The text of `source` changed as the row says, and what opening it
        // gives (with the exact text of a JSON error).
        auto opened = [&](const QString& source, int entries) {
            Json doc = source_doc(source, entries);
            // A sound record that differs from the vault's, so a derivation started from it runs
            // to its end and gives the wrong key. The vault opens only if that result is dropped
            // for the record given later.
            const Json other_kdf = Json{{"type", "argon2id"}, {"iterations", 2}, {"memory", 8}, {"parallelism", 1}};
            // Members written after the payload, before the closing brace.
            std::string after;
            if (change == "kdf after") {
                // The vault's own record is saved as text before the head's is replaced. The later
                // of two equal members counts, so the document as a whole still opens with
                // PASSWORD.
                after = ",\"kdf\":" + dump_json(doc["kdf"], JSON_COMPACT);
                doc["kdf"] = other_kdf;
            } else if (change == "damaged head") {
                after = ",\"kdf\":" + dump_json(doc["kdf"], JSON_COMPACT);
                doc["kdf"]["iterations"] = "three";
            } else if (change == "damaged after") {
                after = ",\"kdf\":{\"type\":\"argon2id\",\"iterations\":\"one\"}";
            } else if (change == "float after") {
                after = ",\"kdf\":{\"type\":\"argon2id\",\"iterations\":1.0,\"memory\":8,\"parallelism\":1}";
            } else if (change == "salt after") {
                after = ",\"salt\":" + dump_json(doc["salt"], JSON_COMPACT);
                doc["salt"] = u8(b64(QByteArray(16, 'x')));
            } else if (change == "bad salt after") {
                after = ",\"salt\":\"not base64!\"";
            } else if (change == "damaged record") {
                doc["kdf"] = Json{{"type", "argon2id"}, {"iterations", -1}, {"memory", 8}, {"parallelism", 1}};
            } else if (change == "format") {
                doc["format"] = "v7q2-tessary-v2";
            }
            QByteArray text = dump_json_bytes(doc, JSON_FILE);
            // The last } closes the document, so the added members come after "data" and behind
            // all the others. They go in as text because a Json object can't hold a key twice.
            text.insert(text.lastIndexOf('}'), after.data(), qsizetype(after.size()));
            if (change == "cut")
                text.chop(40);
            const QString p = file(QStringLiteral("head-%1.vellkeep").arg(entries));
            write(p, text);
            // The expected message comes from reading the same text with parse_json, so it needn't
            // be spelt out and stays right if the reader's wording changes.
            QString expected_json_error;
            try {
                parse_json(text);
            } catch (const JsonError& e) {
                expected_json_error = QStringLiteral("VaultError: Can't read the vault file: ") + QString::fromUtf8(e.what());
            }
            const QString got = outcome([&] {
                auto v = Vault::open(p, password);
                QCOMPARE(v->items().size(), size_t(entries));
                // With a member repeated after the payload, the document kept must be the one in
                // which the later value won, not one pieced together from the head.
                QCOMPARE(v->doc(), parse_json(text));
            });
            return std::make_tuple(text.size(), got, expected_json_error);
        };
        const auto [small_size, small, small_error] = opened(file("head-few.vellkeep"), 3);
        const auto [large_size, large, large_error] = opened(file("head-many.vellkeep"), 8000);
        QVERIFY(small_size < 4096);
        QVERIFY(large_size > 4 * 1024 * 1024);
        // The error names a position in the text, which differs between a small and a large file,
        // so each is compared with its own expected message and not with the other.
        if (change == "cut") {
            QVERIFY(!large_error.isEmpty());
            QCOMPARE(large, large_error);
            QCOMPARE(small, small_error);
        } else {
            QCOMPARE(large, small);
        }
        // Listed apart from the comparison above, which would also hold if both files failed in
        // the same way. A row opens only with the right password and with a sound record and salt
        // in force at the end of the document.
        const bool opens = password == PASSWORD
            && (change.isEmpty() || change == "kdf after" || change == "damaged head" || change == "salt after");
        QCOMPARE(large == "ok", opens);
    }

    // The open vault's document is the file's, every member and the sealed
    // payload's text included, whether the payload is read while the key is
    // derived (a large one) or afterwards.
    void open_keeps_the_document_data()
    {
        QTest::addColumn<int>("entries");
        QTest::newRow("few") << 3;
        QTest::newRow("many") << 1500;
        QTest::newRow("megabytes, read on several threads") << 8000;
    }

    void open_keeps_the_document()
    {
        QFETCH(int, entries);
        // The name carries the number of entries, so each row makes a vault of its own. The
        // recovery text has to be kept from that moment, because the vault is dropped before it is
        // opened again.
        const QString p = file(QStringLiteral("kept-%1.vellkeep").arg(entries));
        QString recovery_text;
        {
            auto [v, text] = make_vault(p);
            recovery_text = text;
            add_logins(*v, entries);
            v->save();
        }
        const Json whole = parse_json(fileops::read_file(p));
        QCOMPARE(Vault::read_doc(p), whole);
        auto v = Vault::open(p, PASSWORD);
        QCOMPARE(v->doc(), whole);
        QCOMPARE(v->items().size(), size_t(entries));
        QCOMPARE(Vault::open_with_recovery(p, recovery_text)->doc(), whole);
    }

    // After an open, the saved passwords and the snapshot are what putting
    // the entries in one by one gives: the last of a repeated id wins, ids
    // keep the order in which they first came.
    void open_indexes_entries_data()
    {
        QTest::addColumn<int>("entries");
        // How the saved payload is changed before the open: the entries of
        // a large one are indexed while they are built, and whatever the
        // text holds must give the same maps as indexing the records.
        QTest::addColumn<QString>("shape");
        QTest::newRow("few") << 40 << "";
        QTest::newRow("many, on several cores") << 5000 << "";
        QTest::newRow("many, with entries that are no objects") << 5000 << "non-objects";
        QTest::newRow("many, items given twice") << 5000 << "twice";
        // The second "items" is an object and replaces the list, so the vault opens with no
        // entries. Whatever was indexed from the first list has to be thrown away again.
        QTest::newRow("many, items given twice, then no list") << 5000 << "then not a list";
        QTest::newRow("many, a value only the one reader keeps") << 5000 << "minus zero";
    }

    void open_indexes_entries()
    {
        QFETCH(int, entries);
        QFETCH(QString, shape);
        const QString p = file(QStringLiteral("indexed-%1-%2.vellkeep").arg(entries).arg(shape));
        {
            auto v = make_vault(p).first;
            add_logins(*v, entries);
            // Repeated ids with other passwords, and a record without a login.
            for (int i = 0; i < entries; i += 7) {
                // Every seventh entry is copied with a new password and added straight to the
                // list, so two records share an id. For 40 entries these are 0, 7, 14, 21, 28 and
                // 35. The later copy must win in the maps, while the id keeps its first place in
                // the order.
                Json copy = *v->items()[size_t(i)];
                copy["d"]["login"]["password"] = "again " + std::to_string(i);
                v->items().push_back(make_record(std::move(copy)));
            }
            v->items().push_back(make_record(Json{{"id", "note"}, {"d", new_item("note")}}));
            v->save();
            if (!shape.isEmpty()) {
                Json doc = disk_doc(p);
                // The payload is edited as text, since repeated members, and the minus zero as it
                // is spelt, have to reach the reader as written. It is then sealed again under the
                // same vault key, so the password still opens the file.
                QByteArray plain = dec(v->vault_key(), json_text(doc["data"]), AAD_DATA);
                const QByteArray head = "{\"items\":[";
                QVERIFY(plain.startsWith(head));
                if (shape == "non-objects") {
                    plain.insert(head.size(), "1,\"x\",null,[{\"id\":\"in a list\"}],");
                    plain.replace("],\"folders\":", ",true,{\"id\":\"last\",\"d\":{}}],\"folders\":");
                } else if (shape == "twice") {
                    // mid(1) drops the payload's opening brace, as the new text brings its own.
                    // The real list then comes second and wins, and "first list" must show up
                    // nowhere.
                    plain = "{\"items\":[{\"id\":\"first list\",\"d\":{\"login\":{\"password\":\"p\"}}}]," + plain.mid(1);
                } else if (shape == "then not a list") {
                    plain.chop(1);
                    plain += ",\"items\":{\"id\":\"x\"}}";
                } else if (shape == "minus zero") {
                    // The 5 characters replaced are "d":{ itself, so the new member lands at the
                    // front of the first entry's "d".
                    plain.replace(plain.indexOf("\"d\":{"), 5, "\"d\":{\"z\":-0,");
                }
                doc["data"] = u8(enc(v->vault_key(), plain, AAD_DATA));
                write(p, dump_json_bytes(doc, JSON_FILE));
            }
        }
        auto v = Vault::open(p, PASSWORD);
        if (shape == "then not a list")
            QVERIFY(v->items().empty());
        else
            QVERIFY(v->items().size() > size_t(entries));
        // The expected maps are built the plain way, one record after another, from the entries
        // the vault has. Comparing them with the vault's own shows whether indexing on several
        // cores left anything out or took the wrong one of two equal ids.
        std::map<QString, QString> saved;
        Vault::Snapshot snap;
        std::vector<QString> order;
        for (const auto& handle : v->items()) {
            const Json& r = *handle;
            const QString id = json_text(r["id"]);
            // The default value covers records without a login, such as the note added above,
            // whose saved password is then an empty text.
            saved[id] = json_text(r.value(Json::json_pointer("/d/login/password"), Json()));
            const std::string fp = Vault::_fp(r);
            const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(fp), QCryptographicHash::Sha256);
            // insert_or_assign overwrites an earlier digest, but reports true only for a new id.
            // So the digest is the last record's and the order that of the first appearances. A
            // SHA-256 digest in hex is 64 characters long.
            if (snap.insert_or_assign(id, digest.toHex().toStdString()).second)
                order.push_back(id);
        }
        QCOMPARE(v->_saved_pw(), saved);
        QCOMPARE(v->_snap(), snap);
        QCOMPARE(v->_snap_order(), order);
        // Record 7 was copied with i = 7, so its id must lead to the copy's password. This checks
        // the rule by a fixed value and not only through the maps built above.
        if (shape != "then not a list")
            QCOMPARE(v->_saved_pw()[json_text((*v->items()[7])["id"])], QString("again 7"));
    }

    // A small vault forgets on the spot; a large one hands its records to
    // a thread of its own, after the keys are wiped and the lists emptied.
    void lock_forgets_data()
    {
        QTest::addColumn<int>("added");
        QTest::newRow("two entries") << 0;
        QTest::newRow("two thousand entries") << 2000;
        QTest::newRow("forty thousand entries, looked through on several cores") << 40000;
    }

    void lock_forgets()
    {
        QFETCH(int, added);
        const QString p = file(QStringLiteral("Forgets-%1.vellkeep").arg(added));
        // The copy brings its two entries and PASSWORD along, which is why the count below is 2 +
        // added.
        QVERIFY(QFile::copy(vpath, p));
        if (added) {
            auto big = Vault::open(p, PASSWORD);
            add_logins(*big, added);
            big->save();
        }
        auto v = Vault::open(p, PASSWORD);
        QCOMPARE(v->items().size(), size_t(2 + added));
        ItemRecord held = v->items()[0];
        // (At the other end of a large list, where another core looks.)
        ItemRecord held_last = v->items()[v->items().size() > 2 ? v->items().size() - 1 : 0];
        // A weak pointer doesn't keep the record alive, so it can tell whether the vault let go of
        // its last handle.
        const std::weak_ptr<Json> let_go = v->items()[1];
        v->lock();
        QVERIFY(v->vault_key().isEmpty());
        QVERIFY(v->master().isEmpty());
        QVERIFY(v->items().empty() && v->folders().empty());
        QVERIFY(v->_saved_pw().empty() && v->_snap().empty() && v->_fsnap().empty());
        QVERIFY(v->_snap_order().empty() && v->_fsnap_order().empty());
        QCOMPARE(v->settings(), Json::object());
        QCOMPARE(v->path(), p);
        // The password in a record the vault held is wiped at once, where
        // the holder still reads it.
        QVERIFY(std::as_const(*held).is_null());
        QVERIFY(std::as_const(*held_last).is_null());
        // The records nobody else holds are gone once the forgetting is done.
        detail::finish_forgetting();
        QVERIFY(let_go.expired());
        // The file is read after locking, and the refused save and put_item below have to leave it
        // as it is, with no lock file behind. The second lock() shows that locking a locked vault
        // does nothing to it.
        const QByteArray before = fileops::read_file(p);
        QCOMPARE(vault_error([&] { v->save(); }), QString("Vault is locked"));
        QCOMPARE(vault_error([&] { v->put_item(login_data("x")); }), QString("Vault is locked"));
        v->lock();
        QCOMPARE(fileops::read_file(p), before);
        QVERIFY(!QFile::exists(p + ".lock"));
    }

    // A large vault dropped without a lock lets its records go the same way.
    void dropped_vault_lets_records_go()
    {
        const QString p = file("Dropped.vellkeep");
        {
            auto v = make_vault(p).first;
            add_logins(*v, 2000);
            v->save();
        }
        auto v = Vault::open(p, PASSWORD);
        const std::weak_ptr<Json> record = v->items()[1999];
        ItemRecord held = v->items()[0];
        // Destroys the vault with no lock() before it. The record still held must read as null
        // straight afterwards, while the others may take until finish_forgetting returns.
        v.reset();
        QVERIFY((*held).is_null());
        detail::finish_forgetting();
        QVERIFY(record.expired());
    }

    void create_document()
    {
        // The clock stands 0.999 s past 13:45:01 UTC, so the stamps below also show that the
        // fraction is cut off: rounding would give 13:45:02.
        FakeClock clock(1714571101.999);
        // Neither folder exists yet, so create() has to make both before it can write.
        const QString p = file("new/deeper/Created.vellkeep");
        auto [v, text] = Vault::create(p, PASSWORD, cheap_kdf());
        const Json doc = disk_doc(p);
        QStringList keys;
        for (auto it = doc.begin(); it != doc.end(); ++it)
            keys << QString::fromStdString(it.key());
        QCOMPARE(keys.join(' '), QString("format app created kdf salt requireYubiKey keys data updated rev"));
        QCOMPARE(doc["format"], Json("v7q2-tessary-v1"));
        QCOMPARE(doc["app"], Json("Vellicorde Tessary"));
        QCOMPARE(doc["created"], Json("2024-05-01T13:45:01+00:00"));
        QCOMPARE(doc["updated"], Json("2024-05-01T13:45:01+00:00"));
        QCOMPARE(doc["kdf"].dump(), cheap_kdf().dump());
        // 24 base64 characters are 16 bytes: five full groups of three bytes and one byte over
        // give six groups of four characters.
        QCOMPARE(doc["salt"].get<std::string>().size(), size_t(24));
        QCOMPARE(doc["requireYubiKey"], Json(false));
        // The first 13 characters are the opening brace, the key with its quotation marks, the
        // colon and the quotation mark of the value. So "password" is the first slot and holds a
        // text.
        QCOMPARE(doc["keys"].dump().substr(0, 13), std::string("{\"password\":\""));
        QStringList kk;
        for (auto it = doc["keys"].begin(); it != doc["keys"].end(); ++it)
            kk << QString::fromStdString(it.key());
        QCOMPARE(kk.join(' '), QString("password recovery yubikeys"));
        QCOMPARE(doc["keys"]["yubikeys"], Json::array());
        QCOMPARE(doc["rev"].get<std::string>().size(), size_t(32));
        QCOMPARE(v->_rev(), doc["rev"]);
        QCOMPARE(v->master().size(), 32);
        // There was no earlier file to copy, so no Backups folder may appear, and the files used
        // while writing must be gone.
        QVERIFY(!QDir(tmp.path() + "/new/deeper/Backups").exists());
        QVERIFY(!QFile::exists(p + ".tmp") && !QFile::exists(p + ".lock"));
        // 13 groups of 4 characters with 12 dashes between them make 52 + 12 = 64.
        QCOMPARE(text.size(), 64);

        auto a = Vault::open(p, PASSWORD);
        auto b = Vault::open_with_recovery(p, text);
        QCOMPARE(a->vault_key(), v->vault_key());
        QCOMPARE(b->vault_key(), v->vault_key());
        for (auto* w : {a.get(), b.get()}) {
            QVERIFY(w->items().empty() && w->folders().empty());
            QCOMPARE(w->settings().dump(), std::string(R"({"purged":{},"purgedFolders":{}})"));
        }
    }

    // Both vaults have the same password and derivation settings, so whatever differs here has to
    // come from fresh random bytes at each creation. Equal slots would mean a salt or key had been
    // used twice.
    void create_twice_differs()
    {
        auto [a, ta] = make_vault(file("twin1.vellkeep"));
        auto [b, tb] = make_vault(file("twin2.vellkeep"));
        QVERIFY(ta != tb);
        QVERIFY(a->vault_key() != b->vault_key());
        const Json da = disk_doc(file("twin1.vellkeep")), db = disk_doc(file("twin2.vellkeep"));
        for (const char* k : {"salt", "data", "rev"})
            QVERIFY(da[k] != db[k]);
        QVERIFY(da["keys"]["password"] != db["keys"]["password"]);
        QVERIFY(da["keys"]["recovery"] != db["keys"]["recovery"]);
    }

    void create_unknown_kdf_writes_nothing()
    {
        const QString p = file("nokdf/x.vellkeep");
        QCOMPARE(vault_error([&] { Vault::create(p, PASSWORD, Json{{"type", "scrypt"}}); }),
                 QString("Unknown key derivation: scrypt"));
        // The folder must not have been made either, so the derivation has to fail before create()
        // touches the disk.
        QVERIFY(!QDir(file("nokdf")).exists());
    }

    void create_over_existing_files()
    {
        // Over a vault: the merge refuses and the file stays.
        const QByteArray before = fileops::read_file(vpath);
        // The file at vpath is a sound vault with other keys, so create() treats it as one to
        // merge with and can't. Nothing is written over it, whatever password the new vault was to
        // have.
        QCOMPARE(vault_error([&] { Vault::create(vpath, "another password!", cheap_kdf()); }),
                 QString("This vault file was changed on another device and can't be merged here. "
                         "Close it and open it again (your last change was not saved)."));
        QCOMPARE(fileops::read_file(vpath), before);
        QVERIFY(!QFile::exists(vpath + ".lock"));

        // Over another file: replaced, with a copy in Backups.
        QTemporaryDir d;
        const QString p = d.path() + "/notes.vellkeep";
        write(p, "just some text");
        auto [v, text] = Vault::create(p, PASSWORD, cheap_kdf());
        QVERIFY(Vault::open(p, PASSWORD));
        const QStringList backups = QDir(d.path() + "/Backups").entryList(QDir::Files);
        QCOMPARE(backups.size(), 1);
        QCOMPARE(fileops::read_file(d.path() + "/Backups/" + backups[0]), QByteArray("just some text"));
    }
};

QTEST_GUILESS_MAIN(TestUnlock)
#include "test_unlock.moc"
