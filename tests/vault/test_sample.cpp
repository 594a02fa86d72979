// A vault file written on another computer (Windows line ends, members this
// program does not know, non-ASCII and emoji names) opens and round-trips
// with everything in place.
//
// Regenerate the file (it is committed) with
//   VK_WRITE_SAMPLE=tests/data/sample.vellkeep ./test_sample write_sample

#include <QtTest>

#include "tests/support/vaultfixture.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vaultcore.h"
#include "vellkeep/platform/fileops.h"

using namespace vk;
using namespace vk::test;

namespace {

// The committed sample is sealed under this password and the recovery text below, so changing
// either one means writing the file again; until then both reading tests fail to open it.
const char* const SAMPLE_PASSWORD = "Sample vault password 1";
// The text has 52 base32 characters, which carry 260 bits: 32 bytes and 4 bits over. The closing A
// counts as zero, so the spare bits are zero.
const char* const SAMPLE_RECOVERY = "SAMPLEXAMPLETESTKEYABCDEFGHIJKLMNOPQRSTUVWXYZ234567A";

QString sample_path() { return QStringLiteral(VK_TEST_DATA_DIR "/sample.vellkeep"); }

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// Gives the keys in the object's own iteration order, so comparing two of these lists checks the
// order of the members as well as their presence.
QStringList keys_of(const Json& o)
{
    QStringList out;
    for (auto it = o.begin(); it != o.end(); ++it)
        out << QString::fromStdString(it.key());
    return out;
}

} // namespace

// write_sample makes the committed file from raw JSON rather than through Vault, which lets it
// hold members Vault would not write. The other two tests read that file; round_trips works on a
// copy because it saves.
class TestSample : public QObject {
    Q_OBJECT

private slots:
    void write_sample()
    {
        // qgetenv gives an empty value for an unset variable too, and QSKIP returns from the slot,
        // so an ordinary run never reaches the writing below.
        const QByteArray out = qgetenv("VK_WRITE_SAMPLE");
        if (out.isEmpty())
            QSKIP("only writes the sample file on request");
        const Json kdf = Json{{"type", "argon2id"}, {"iterations", 2}, {"memory", 64}, {"parallelism", 2}};
        const QString salt = b64(QByteArray("another-computer"));
        const QByteArray master = master_bits(SAMPLE_PASSWORD, salt, kdf);
        const QByteArray vault_key = random_bytes(32);
        const QByteArray secret = recovery_text_to_secret(SAMPLE_RECOVERY);
        Json doc = Json::object();
        doc["format"] = FORMAT;
        doc["app"] = "Vellicorde Tessary";
        doc["created"] = "2025-03-04T05:06:07+00:00";
        doc["kdf"] = kdf;
        doc["salt"] = u8(salt);
        doc["requireYubiKey"] = false;
        doc["keys"] = Json::object();
        // The same vault key is sealed once under a key split from the password's master and once
        // under one split from the recovery secret. That is why opening by either road must end
        // with equal vault_key() values.
        doc["keys"]["password"] = u8(enc(split(master).second, vault_key, AAD_VAULT_KEY));
        doc["keys"]["recovery"] = u8(enc(split(secret, "recovery/").second, vault_key, AAD_VAULT_KEY));
        doc["keys"]["yubikeys"] = Json::array({Json{{"id", "0a1b2c3d4e5f"}, {"name", u8(u("Schl\u00fcssel \U0001F511"))},
                                                    {"serial", 7654321}, {"slot", 2},
                                                    {"challenge", u8(b64(QByteArray(32, 'c')))},
                                                    {"added", "2025-03-04T05:10:00+00:00"},
                                                    {"blob", u8(enc(QByteArray(32, 'y'), vault_key, AAD_VAULT_KEY))},
                                                    {"color", "green"}}});
        doc["keys"]["hint"] = "future slot kind";
        doc["origin"] = Json{{"host", u8(u("B\u00fcro-PC"))}, {"build", 42}};
        Json payload = Json::object();
        payload["items"] = Json::array();
        Json a = new_item("login");
        a["name"] = u8(u("Caf\u00e9 \u2615 \U0001F600"));
        a["login"]["username"] = u8(u("j\u00fcrgen@example.com"));
        a["login"]["password"] = u8(u("p\u00e4ss\U0001F512word"));
        a["login"]["passkey"] = "future member of login";
        a["colour"] = "teal";
        a["passwordHistory"] = Json::array({Json{{"password", "older"}, {"date", 1741000000000}}});
        // The entry's own stamp is in milliseconds, while the record around it has "updated" in
        // seconds and "changed" in milliseconds. 1741064767 is 2025-03-04 05:06:07 UTC, the same
        // moment as the document's "created".
        a["updated"] = 1741064767000;
        payload["items"].push_back(Json{{"id", "6f1d1f0e-3a1b-4c2d-9e8f-0123456789ab"}, {"updated", 1741064767},
                                        {"deleted", nullptr}, {"d", a}, {"changed", 1741064767000},
                                        {"pinned", true}});
        // The second argument is the id of the folder written further down, not the record's id,
        // which is given on the record itself.
        Json b = new_item("note", "2b7c9a10-5d4e-4f3a-8b2c-abcdefabcdef");
        b["name"] = u8(u("\u65e5\u672c\u8a9e\u306e\u30e1\u30e2"));
        b["notes"] = u8(u("line one\r\nline two \U0001F4DD"));
        b["updated"] = 1741064800000;
        payload["items"].push_back(Json{{"id", "a3c5e7f9-1b2d-4e6f-8a0b-c1d2e3f4a5b6"}, {"updated", 1741064800},
                                        {"deleted", 1741064900}, {"d", b}, {"changed", 1741064900000}});
        payload["folders"] = Json::array({Json{{"id", "2b7c9a10-5d4e-4f3a-8b2c-abcdefabcdef"},
                                               {"name", u8(u("\u00c9cole \U0001F3EB"))}, {"changed", 1741064700000},
                                               {"icon", "school"}}});
        payload["settings"] = Json{{"purged", Json{{"dead-beef", 1741064000000}}},
                                   {"purgedFolders", Json::object()},
                                   {"gen", Json{{"length", 24}, {"symbols", true}}},
                                   {"theme", u8(u("n\u00e4chtlich"))},
                                   {"futureFeature", Json{{"on", true}, {"levels", Json::array({1, 2, 3})}}}};
        payload["extra"] = "a top-level payload member of a later version";
        doc["data"] = u8(enc(vault_key, dump_json_bytes(payload, JSON_COMPACT), AAD_DATA));
        doc["updated"] = "2025-03-04T05:15:00+00:00";
        doc["rev"] = "0123456789abcdef0123456789abcdef";
        doc["trailer"] = Json::array({"kept", Json::object()});
        QByteArray text = dump_json_bytes(doc, JSON_FILE);
        // Only the layout's line ends are touched here: a line break inside a JSON string is
        // written as an escape, and the note's own \r\n is already sealed within "data".
        text.replace("\n", "\r\n"); // written on Windows
        fileops::write_file(QString::fromLocal8Bit(out), text);
    }

    void opens_with_every_member()
    {
        const QByteArray raw = fileops::read_file(sample_path());
        // A checkout that normalises line ends would turn the sample into a plain LF file. This
        // catches it, since the rest of the test would pass without having read a Windows file.
        QVERIFY(raw.contains("\r\n"));
        auto v = Vault::open(sample_path(), SAMPLE_PASSWORD);
        // names() lists the deleted note as well, in stored order, while live() leaves it out
        // because its "deleted" is set; hence two names and one live entry.
        QCOMPARE(names(*v), QStringList({u("Caf\u00e9 \u2615 \U0001F600"), u("\u65e5\u672c\u8a9e\u306e\u30e1\u30e2")}));
        QCOMPARE(v->live().size(), size_t(1));
        QCOMPARE(json_text((*v->folders()[0])["name"]), u("\u00c9cole \U0001F3EB"));
        QCOMPARE(v->_saved_pw()["6f1d1f0e-3a1b-4c2d-9e8f-0123456789ab"], u("p\u00e4ss\U0001F512word"));
        QCOMPARE(keys_of(v->settings()), QStringList({"purged", "purgedFolders", "gen", "theme", "futureFeature"}));
        auto r = Vault::open_with_recovery(sample_path(), QString(SAMPLE_RECOVERY).toLower());
        QCOMPARE(r->vault_key(), v->vault_key());
    }

    void round_trips()
    {
        QTemporaryDir tmp;
        const QString p = tmp.path() + "/sample.vellkeep";
        QVERIFY(QFile::copy(sample_path(), p));
        const Json before_doc = disk_doc(p);
        // These start as null and become arrays at the first push_back. The records are copied by
        // value before save(), so a change that saving makes to a record shows in the comparison
        // below.
        Json before_items, before_folders, before_settings;
        {
            auto v = Vault::open(p, SAMPLE_PASSWORD);
            for (const auto& i : v->items())
                before_items.push_back(*i);
            for (const auto& f : v->folders())
                before_folders.push_back(*f);
            before_settings = v->settings();
            v->save();
        }
        const Json after = disk_doc(p);
        // Every document member in its place, only data, updated, rev new.
        QCOMPARE(keys_of(after), keys_of(before_doc));
        for (auto it = before_doc.begin(); it != before_doc.end(); ++it)
            if (it.key() != "data" && it.key() != "updated" && it.key() != "rev")
                QCOMPARE(after[it.key()], it.value());
        QVERIFY(after["rev"] != before_doc["rev"]);
        // The file is pure ASCII with this platform's line ends.
        const QByteArray raw = fileops::read_file(p);
        // char may be signed, and a byte from 0x80 up would then be negative and pass the test;
        // the cast makes it 128 to 255.
        for (char c : raw)
            QVERIFY(uchar(c) < 0x80);
        // The YubiKey's name must come out as escapes. U+1F511 lies above U+FFFF, so it takes a
        // surrogate pair: 0xF511 splits into 0x3D and 0x111, giving d83d and dd11.
        QVERIFY(raw.contains("\\u00fc") && raw.contains("\\ud83d\\udd11"));
        QVERIFY(raw.endsWith('}'));

        auto w = Vault::open(p, SAMPLE_PASSWORD);
        Json items, folders;
        for (const auto& i : w->items())
            items.push_back(*i);
        for (const auto& f : w->folders())
            folders.push_back(*f);
        QCOMPARE(items, before_items);
        QCOMPARE(folders, before_folders);
        // Every settings member stays; only the tombstone older than 180
        // days is gone.
        QVERIFY(before_settings["purged"].contains("dead-beef"));
        // The expected settings keep an emptied "purged" at its old place, so the save may drop
        // the stale tombstone but not the member that held it.
        before_settings["purged"] = Json::object();
        QCOMPARE(w->settings(), before_settings);
        // The top-level payload member of a later version is not kept.
        const Json payload = parse_json(dec(w->vault_key(), json_text(after["data"]), AAD_DATA));
        QCOMPARE(keys_of(payload), QStringList({"items", "folders", "settings"}));
    }
};

QTEST_GUILESS_MAIN(TestSample)
#include "test_sample.moc"
