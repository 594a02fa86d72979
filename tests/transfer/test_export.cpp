// The two export files: the encrypted backup (bytes, key derivation, what
// it holds, reading it back) and the plain export layout, and how export
// files reach the disk.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

#include "tests/items/memvault.h"
#include "tests/support/errortext.h"
#include "tests/support/importdata.h"
#include "tests/transfer/summary.h"
#include "vellkeep/core/clock.h"
#include "vellkeep/core/crypto.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/vault.h"
#include "vellkeep/platform/fileops.h"
#include "vellkeep/transfer/transfer.h"

using namespace vk;
using namespace vk::test;

namespace {

// One letter inside the BMP and one emoji outside it, so both a single escape and a surrogate pair
// get tested.
const QString EMOJI_NAME = QString::fromUtf8("Caf\xC3\xA9 \xF0\x9F\x98\x80");

// Puts the record straight into the vault's list, which lets a test fix its id and times. A null
// "deleted" means the item is live, a time means it is in the trash; without an id a fresh UUID is
// used.
void add(MemVault& v, Json d, bool trashed = false, const char* id = nullptr)
{
    v.items_.push_back(make_record(Json{{"id", id ? id : u8(uuid4())},
                                        {"updated", 1700000000},
                                        {"deleted", trashed ? Json(1700000100) : Json(nullptr)},
                                        {"d", std::move(d)}}));
}

void add_folder(MemVault& v, const char* id, const QString& name)
{
    v.folders_.push_back(make_record(Json{{"id", id}, {"name", u8(name)}, {"changed", 5}}));
}

// A small vault: a folder, a login in it, a card, a note and a trashed login.
void fill(MemVault& v)
{
    add_folder(v, "f-1", EMOJI_NAME);
    Json login = new_item("login", "f-1");
    login["name"] = u8(EMOJI_NAME);
    login["created"] = 1700000000000;
    // The backslash must be escaped in JSON and the "<" must stay as it is.
    login["login"] = Json{{"username", "jane"}, {"password", "p\\w<1"}, {"totp", ""},
                          {"uris", Json::array({"https://a.example", "b.example"})}};
    login["fields"] = Json::array({Json{{"name", "PIN"}, {"value", "1234"}, {"hidden", true}},
                                   Json{{"name", "Q"}, {"value", "blue"}, {"hidden", false}}});
    login["passwordHistory"] = Json::array({Json{{"password", "old"}, {"date", 1690000000000}}});
    add(v, login, false, "e-1");
    // No folder has this id. The backup keeps it as stored, and reading the file back gives a card
    // without a folder.
    Json card = new_item("card", "gone-folder");
    card["name"] = "Visa";
    card["created"] = 1700000000001;
    card["card"]["number"] = "4111";
    // A number among text values, to show that its JSON type survives the way out and back.
    card["card"]["expYear"] = 2030;
    add(v, card, false, "e-2");
    Json note = new_item("note");
    note["name"] = "Note\ttab";
    note["created"] = 1700000000002;
    add(v, note, false, "e-3");
    // Must not turn up in either kind of export.
    Json old = new_item("login");
    old["name"] = "In the trash";
    add(v, old, true, "e-4");
}

// A backup text sealed with `iterations` (the writer always uses 600000).
QString backup_with(const QByteArray& plaintext, const QString& password, const Json& iterations)
{
    const QString salt = b64(random_bytes(16));
    // The count goes into the key derivation here and into the file below, so a reader can derive
    // the same key from the stored salt and count.
    const QByteArray key = master_bits(password, salt, Json{{"type", "pbkdf2"}, {"iterations", iterations}});
    Json file = Json::object();
    file["format"] = BACKUP_FORMAT;
    file["created"] = "2026-01-01T00:00:00+00:00";
    file["salt"] = u8(salt);
    file["iterations"] = iterations;
    file["data"] = u8(enc(key, plaintext, BACKUP_LABEL));
    return qs(dump_json(file, JSON_LINE));
}

// The JSON spelling of EMOJI_NAME put in for each "@NAME@".
QByteArray escaped_name(const char* text)
{
    // JSON text here is pure ASCII: the emoji lies above U+FFFF and is therefore written as two
    // escapes.
    return QByteArray(text).replace("@NAME@", "Caf\\u00e9 \\ud83d\\ude00");
}

QByteArray golden(const char* name)
{
    // VK_TEST_DATA_DIR is a string literal joined to the path at compile time. A file that can't
    // be opened ends the run, so it is never mistaken for an empty one.
    QFile f(QStringLiteral(VK_TEST_DATA_DIR "/export/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing golden file %s", name);
    return f.readAll();
}

mode_t mode_of(const QString& path)
{
    // Starts zeroed, so if stat fails the result is 0 and can't pass for 0600. The mask drops the
    // file type bits.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

} // namespace

class TestExport : public QObject {
    Q_OBJECT
private slots:
    void backup_plaintext_bytes()
    {
        MemVault v;
        fill(v);
        const QByteArray plain = backup_plaintext(v);
        // The text is compact and has a fixed key order. Record ids, "updated" and the folder's
        // "changed" are left out, and so is the trashed login, but folder ids stay because the
        // items refer to them.
        QCOMPARE(plain,
                 escaped_name(R"({"folders":[{"id":"f-1","name":"@NAME@"}],"items":[)"
                            R"({"type":"login","name":"@NAME@","folderId":"f-1","favorite":false,"notes":"",)"
                            R"("fields":[{"name":"PIN","value":"1234","hidden":true},{"name":"Q","value":"blue","hidden":false}],)"
                            R"("created":1700000000000,"login":{"username":"jane","password":"p\\w<1","totp":"",)"
                            R"("uris":["https://a.example","b.example"]},"passwordHistory":[{"password":"old","date":1690000000000}]},)"
                            R"({"type":"card","name":"Visa","folderId":"gone-folder","favorite":false,"notes":"","fields":[],)"
                            R"("created":1700000000001,"card":{"holder":"","brand":"","number":"4111","expMonth":"",)"
                            R"("expYear":2030,"code":""}},)"
                            R"({"type":"note","name":"Note\ttab","folderId":"","favorite":false,"notes":"","fields":[],)"
                            R"("created":1700000000002}]})"));
        MemVault empty;
        // Both lists are written even when there is nothing in them.
        QCOMPARE(backup_plaintext(empty), QByteArray(R"({"folders":[],"items":[]})"));
    }

    // The whole file with the random source and the clock pinned.
    void backup_golden()
    {
        unsigned char next = 0;
        // Counts on across calls, so draws differ from each other yet repeat in every run. The
        // order and size of the draws are therefore part of the expected text.
        set_random_source([&](unsigned char* out, size_t n) {
            for (size_t i = 0; i < n; ++i)
                out[i] = next++;
        });
        FakeClock clock(1766102400);   // 2025-12-19 00:00:00 UTC
        const QString text = seal_backup(QByteArray(R"({"folders":[],"items":[]})"), QStringLiteral("backup password 1"));
        // Done before the comparison, which returns from the test on failure: the lambda refers to
        // the local counter and must not outlive it.
        set_random_source(nullptr);
        QCOMPARE(text, QStringLiteral(
                           R"({"format": "v7q2-morrowick-backup-v1", "created": "2025-12-19T00:00:00+00:00", )"
                           R"("salt": "AAECAwQFBgcICQoLDA0ODw==", "iterations": 600000, )"
                           R"("data": "1.EBESExQVFhcYGRob.eGuLEMZ2aMCEOB/z8XiNf85RQw/y0gzldq6+1aYQFitvFoykmggKlZM="})"));
    }

    void backup_round_trip()
    {
        MemVault v;
        fill(v);
        const QString pw = QString::fromUtf8("\xEF\xBC\xB0\xEF\xBD\x81ss word 12");   // full-width "Pa"
        const QString text = export_morrowick_backup(v, pw);
        QVERIFY(!text.contains(QLatin1Char('\n')));
        // Plain printable ASCII on one line, whatever characters the item names hold.
        for (QChar c : text)
            QVERIFY(c.unicode() >= 0x20 && c.unicode() < 0x7f);
        const Json outer = parse_json(u8(text));
        QStringList keys;
        for (const auto& [k, val] : outer.items())
            keys << qs(k);
        QCOMPARE(keys, (QStringList{"format", "created", "salt", "iterations", "data"}));
        QCOMPARE(outer["iterations"], Json(600000));
        // 16 salt bytes make six base64 groups of four characters, padding included: 24.
        QCOMPARE(outer["salt"].get<std::string>().size(), size_t(24));

        // Either spelling of the password opens it: both are the same NFKC.
        for (const QString& typed : {pw, QStringLiteral("Pass word 12")}) {
            const std::vector<Json> e = entry_data(parse_import(text, typed));
            // The folderId has become a folder name again, the unknown folder an empty one, and
            // the trashed login is absent.
            QCOMPARE(summaries(e), (QStringList{
                                       QStringLiteral("login|%1|jane|p\\w<1|https://a.example;b.example|%1|0||").arg(EMOJI_NAME),
                                       "card|Visa|||||0||", "note|Note\ttab|||||0||"}));
            // The summary doesn't show these parts, so they are compared with the source records
            // directly.
            QCOMPARE(e[0]["created"], Json(1700000000000));
            QCOMPARE(e[0]["passwordHistory"], (*v.items_[0])["d"]["passwordHistory"]);
            QCOMPARE(e[0]["fields"], (*v.items_[0])["d"]["fields"]);
            QCOMPARE(e[1]["card"], (*v.items_[1])["d"]["card"]);
        }
        // Normalising does not fold case, so a small p is a different password.
        QCOMPARE(vault_error([&] { parse_import(text, QStringLiteral("pass word 12")); }),
                 QStringLiteral("Wrong backup password."));
    }

    void backup_read_rules()
    {
        // A file written with another count opens with the stored count.
        const QByteArray plain = R"({"folders":[{"id":"a","name":"Old"},{"id":"a","name":"  New  "}],"items":[)"
                                 R"({"type":"login","name":"L","folderId":"a","updated":5},)"
                                 R"({"type":"card","name":"C","folderId":"zz","card":{"number":[1, "a"],"code":{"x":1},"brand":"V","holder":[]}},)"
                                 R"({"type":"card","name":"C2"},{"name":"untyped"},)"
                                 R"({"type":"login","name":"L2","login":"broken"}]})";
        const std::vector<Json> e = entry_data(parse_import(backup_with(plain, QStringLiteral("pw"), 1000), QStringLiteral("pw")));
        // Two folders share the id "a": the later one wins and its name is trimmed to New. The
        // unknown id "zz" gives no folder, an item without a type is read as a note, and a login
        // part that isn't an object falls back to an empty one.
        QCOMPARE(summaries(e), (QStringList{"login|L||||New|0||", "card|C|||||0||", "card|C2|||||0||",
                                            "note|untyped|||||0||", "login|L2|||||0||"}));
        QCOMPARE(e[0]["updated"], Json(5));
        QCOMPARE(e[0]["login"], new_item("login")["login"]);
        // A card value that is a list or an object is kept as its compact text.
        QCOMPARE(e[1]["card"], (Json{{"number", "[1,\"a\"]"}, {"code", "{\"x\":1}"}, {"brand", "V"}, {"holder", "[]"}}));
        QCOMPARE(e[2]["card"], new_item("card")["card"]);
        QCOMPARE(e[4]["login"], new_item("login")["login"]);
        // Ids from the file mean nothing in the receiving vault, so they are cleared and the
        // folder travels by name.
        for (const Json& d : e)
            QCOMPARE(d["folderId"], Json(""));

        // An intact backup without items gets its own message, apart from the damaged ones below.
        // A count of 1 keeps the key derivation quick.
        QCOMPARE(vault_error([&] {
                     parse_import(backup_with(R"({"folders":[],"items":[]})", QStringLiteral("pw"), 1), QStringLiteral("pw"));
                 }),
                 QStringLiteral("No items found in that file."));
        // The password is right and the data decrypts, so the fault is reported as damage and not
        // as a wrong password.
        QCOMPARE(vault_error([&] { parse_import(backup_with("not json", QStringLiteral("pw"), 1), QStringLiteral("pw")); }),
                 QStringLiteral("This backup file is damaged and can't be read."));
        // An item that is not an object spoils the whole file instead of being skipped.
        QCOMPARE(vault_error([&] {
                     parse_import(backup_with(R"({"items":[7]})", QStringLiteral("pw"), 1), QStringLiteral("pw"));
                 }),
                 QStringLiteral("This backup file is damaged and can't be read."));
    }

    void plain_export_layout()
    {
        MemVault v;
        fill(v);
        const QString text = export_bitwarden_json(v);
        // Compared byte for byte with the stored file, so a change in key order or indentation
        // fails as well.
        QCOMPARE(text.toUtf8(), golden("plain.json"));
        MemVault empty;
        QCOMPARE(export_bitwarden_json(empty), QStringLiteral("{\n  \"encrypted\": false,\n  \"folders\": [],\n  \"items\": []\n}"));

        // The Bitwarden reader takes the plain export back.
        const std::vector<Json> back = entry_data(parse_import(text));
        // No password is passed, as this layout is not encrypted. The result matches the one read
        // from the backup, including the lost folder of the card.
        QCOMPARE(summaries(back), (QStringList{
                                      QStringLiteral("login|%1|jane|p\\w<1|https://a.example;b.example|%1|0||").arg(EMOJI_NAME),
                                      "card|Visa|||||0||", "note|Note\ttab|||||0||"}));
    }

    void written_files()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("export.json");
        write_export_file(path, QStringLiteral("{\n  \"a\": 1\n}"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("{\n  \"a\": 1\n}"));
        f.close();
        // Readable and writable by the owner alone, since an export can hold passwords in plain
        // text.
        QCOMPARE(mode_of(path), mode_t(0600));

        // A failing write keeps the old file and leaves no temporary file.
        for (fileops::Op op : {fileops::Op::Write, fileops::Op::Sync, fileops::Op::Rename}) {
            // Fails the chosen step for any path, so writing, syncing and renaming are each tried
            // as the point of failure. The old content must survive every round, as the next one
            // starts from it.
            fileops::set_fault_hook([op](fileops::Op o, const QString& p) {
                if (o == op)
                    throw FileError(ENOSPC, "No space left on device: " + p.toStdString());
            });
            QVERIFY_THROWS_EXCEPTION(FileError, write_export_file(path, QStringLiteral("new")));
            fileops::set_fault_hook(nullptr);
            // Opened anew in each round, so it reads whichever file now has that name.
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("{\n  \"a\": 1\n}"));
            f.close();
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"export.json"});
        }
    }
};

QTEST_GUILESS_MAIN(TestExport)
#include "test_export.moc"
