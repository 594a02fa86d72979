// Reading import files: the exports of other managers as they write them,
// the recognition order and its messages, the CSV rules and the reading of
// picked files (byte-order mark, line ends, size, encoding).

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <limits>

#include "tests/support/errortext.h"
#include "tests/support/importdata.h"
#include "tests/transfer/summary.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/text.h"
#include "vellkeep/transfer/transfer.h"

using namespace vk;
using namespace vk::test;

namespace {

// Writes `bytes` as the whole file at `path`.
bool put_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

const QString UNRECOGNIZED = QStringLiteral(
    "Unrecognized file. Use a LastPass .csv, a Bitwarden .json/.csv, a browser password .csv, or a Keystead "
    "(Tessary/Morrowick) backup.");
const QString NO_PW_COLUMN = QStringLiteral("This CSV has no \"password\" column.");
const QString NO_ITEMS = QStringLiteral("No items found in that file.");
const QString BW_ENCRYPTED =
    QStringLiteral("Bitwarden encrypted exports can't be read. Export \".json\" (not \"Encrypted\") from Bitwarden.");
const QString BW_PROTECTED = QStringLiteral(
    "This Bitwarden export is password protected, so it can't be read. Export \".json\" (not \"Encrypted\") from "
    "Bitwarden.");

const QString TOO_MANY =
    QStringLiteral("That file holds more than can be imported at once (at most 500,000 entries).");
const QString TOO_BIG = QStringLiteral(
    "That file holds an entry with more than can be imported (at most 1,000 custom fields and 1,000 web addresses "
    "per entry).");

// A list of n copies of `item`, joined by `sep`.
QString repeated(const QString& item, qsizetype n, const QString& sep = QStringLiteral(","))
{
    QString out;
    out.reserve((item.size() + sep.size()) * n);
    for (qsizetype i = 0; i < n; ++i) {
        if (i)
            out += sep;
        out += item;
    }
    return out;
}

QByteArray fixture(const QString& name)
{
    QFile f(QStringLiteral(VK_TEST_DATA_DIR "/import/") + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return f.readAll();
}

QString text_of(const QByteArray& b) { return QString::fromUtf8(b); }

std::vector<Json> read(const QString& text, const QString& pw = QString()) { return entry_data(parse_import(text, pw)); }

} // namespace

class TestImport : public QObject {
    Q_OBJECT
private slots:
    // Each real export shape, also with a byte-order mark and with CR LF
    // line ends, read through the picked-file path.
    void exports_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("expected");
        const QStringList lastpass{
            "login|Google|jane.doe@gmail.com|Gm@il-2024!|https://accounts.google.com/ServiceLogin|Emails\\WS|1||",
            "login|GitHub|janedoe| spaced pass |https://github.com/login|Dev|0|otpauth://totp/GitHub:janedoe?secret="
            "JBSWY3DPEHPK3PXP&issuer=GitHub|Recovery codes\nin the drawer",
            "note|Home server||||Secure Notes|0||NoteType:Server\nHostname:10.0.0.5\nUsername:root",
            "note|Note|||||1||Wi-Fi key is on the fridge",
            "login|www.amazon.de|jane@example.de|pa,ss\"word|https://www.amazon.de/ap/signin|Shopping|0||",
        };
        const QStringList bitwarden_csv{
            "login|Mastodon|jane|m4st0d0n!|https://mastodon.social;https://mastodon.social/auth/sign_in|Social|1|"
            "JBSWY3DPEHPK3PXP|",
            "note|Passport number|||||0||X1234567",
            "login|VPN|j.doe|Vpn#2024|vpn.example.com|Work|0||Ask IT for the token",
        };
        const QStringList chrome{
            "login|accounts.google.com|jane.doe@gmail.com|Gm@il-2024!|https://accounts.google.com/signin/v2/"
            "challenge/pwd||0||",
            "login|www.reddit.com|jdoe_r|r3dd!t|https://www.reddit.com/login/||0||old account",
        };
        const QStringList edge{"login|login.live.com|jane@outlook.com|0utl00k!|https://login.live.com/login.srf||0||"};
        const QStringList firefox{
            "login|www.mozilla.org|jane|m0z!lla|https://www.mozilla.org||0||",
            "login|intranet.example.com|admin|adm1n \"quoted\"|https://intranet.example.com:8443||0||",
        };
        const QStringList safari{
            "login|apple.com (jane@icloud.com)|jane@icloud.com|Appl3!d|https://appleid.apple.com/||0|otpauth://totp/"
            "Apple:jane?secret=JBSWY3DPEHPK3PXP&issuer=Apple|",
            "login|example.org|bob|hunter2|https://example.org/||0||Shared with Bob",
        };
        const QStringList bitwarden_json{
            "login|Example Mail|jane@example.com|Ex@mple-M4il|https://mail.example.com/login;https://"
            "webmail.example.com|Social|1|otpauth://totp/Example:jane?secret=JBSWY3DPEHPK3PXP&issuer=Example|Main "
            "address",
            "login|Imported|||||0||",
            "card|Visa||||Finance|0||",
            "note|Jane (ID)|||||0||title: Ms\nfirstName: Jane\nlastName: Doe\nemail: jane@example.com\n\nKeep up to "
            "date",
            "note|Empty identity|||||0||Only notes",
            "note|Router|||||0||Admin PIN 0000",
            "note|Deploy key|||||0||",
        };
        const struct {
            const char* file;
            QStringList expected;
        } rows[] = {{"lastpass.csv", lastpass}, {"bitwarden.csv", bitwarden_csv}, {"chrome.csv", chrome},
                    {"edge.csv", edge},         {"firefox.csv", firefox},         {"safari.csv", safari},
                    {"bitwarden.json", bitwarden_json}};
        for (const auto& r : rows)
            QTest::newRow(r.file) << QString::fromLatin1(r.file) << r.expected;
    }
    void exports()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, expected);
        const QByteArray bytes = fixture(file);
        QByteArray crlf = bytes;
        crlf.replace("\n", "\r\n");
        QTemporaryDir dir;
        const QList<QPair<const char*, QByteArray>> variants{
            {"plain", bytes}, {"bom", "\xEF\xBB\xBF" + bytes}, {"crlf", crlf}, {"bom+crlf", "\xEF\xBB\xBF" + crlf}};
        for (const auto& [what, content] : variants) {
            const QString path = dir.filePath(QString::fromLatin1(what) + file);
            QVERIFY(put_file(path, content));
            // The import reads the file's bytes; its text reads the same.
            const std::vector<Json> entries = entry_data(parse_import(read_import_utf8(path), QStringLiteral("ignored")));
            const std::vector<Json> from_text = read(read_import_text(path), QStringLiteral("ignored"));
            QCOMPARE(entries.size(), from_text.size());
            for (size_t i = 0; i < entries.size(); ++i) {
                Json a = entries[i], b = from_text[i];
                a.erase("created");
                b.erase("created");
                QCOMPARE(a, b);
            }
            QCOMPARE(summaries(entries), expected);
            for (const Json& d : entries) {
                QCOMPARE(d["folderId"], Json(""));
                QCOMPARE(d.items().begin().key(), std::string("type"));
                QCOMPARE(std::prev(d.end()).key(), std::string("_folder"));
                QVERIFY(d["created"].is_number_integer());
            }
        }
    }

    // The Bitwarden members the summary does not show.
    void bitwarden_details()
    {
        const std::vector<Json> e = read(text_of(fixture("bitwarden.json")));
        QCOMPARE(e[0]["fields"],
                 Json::parse(R"([{"name":"PIN","value":"4711","hidden":true},
                                 {"name":"Security question","value":"Blue","hidden":false},
                                 {"name":"Newsletter","value":"true","hidden":false},
                                 {"name":"Linked user","value":"","hidden":false}])"));
        QCOMPARE(e[2]["card"], Json::parse(R"({"holder":"Jane Doe","brand":"Visa","number":"4111111111111111",
                                               "expMonth":"7","expYear":2029,"code":""})"));
        QVERIFY(!e[3].contains("login") && !e[3].contains("card"));
        // Nothing but the mapped members is taken over.
        for (const Json& d : e) {
            QVERIFY(!d.contains("passwordHistory"));
            QVERIFY(!d.contains("id"));
        }
        QCOMPARE(e[0]["login"].size(), size_t(4));
    }

    void recognition_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << "" << "" << UNRECOGNIZED;
        QTest::newRow("blank lines") << "\n \n,,\n" << "" << UNRECOGNIZED;
        QTest::newRow("header alone") << "name,password\n" << "" << UNRECOGNIZED;
        QTest::newRow("json object on one line") << R"({"a": 1})" << "" << UNRECOGNIZED;
        QTest::newRow("json object on lines") << "{\n\"a\": 1\n}" << "" << NO_PW_COLUMN;
        QTest::newRow("json array") << "[1, 2]" << "" << UNRECOGNIZED;
        QTest::newRow("json number") << "7" << "" << UNRECOGNIZED;
        QTest::newRow("json text") << "\"x\"" << "" << UNRECOGNIZED;
        QTest::newRow("no password column") << "url,username\nhttps://a.com,me" << "" << NO_PW_COLUMN;
        QTest::newRow("bitwarden without items") << R"({"encrypted": false, "items": []})" << "" << NO_ITEMS;
        QTest::newRow("bitwarden encrypted flag")
            << R"({"encrypted": true, "items": [{"type": 1}]})" << "" << BW_ENCRYPTED;
        QTest::newRow("bitwarden account encrypted") << text_of(fixture("bitwarden-account-encrypted.json")) << ""
                                                     << BW_ENCRYPTED;
        QTest::newRow("bitwarden password protected")
            << text_of(fixture("bitwarden-protected.json")) << "" << BW_PROTECTED;
        QTest::newRow("other backup version") << R"({"format": "v7q2-morrowick-backup-v2", "data": "x"})" << "pw"
                                              << UNRECOGNIZED;
        QTest::newRow("backup tag in other case") << R"({"format": "V7Q2-MORROWICK-BACKUP-V1"})" << "pw"
                                                  << UNRECOGNIZED;
        QTest::newRow("backup without password")
            << R"({"format": "v7q2-morrowick-backup-v1"})" << "" << "This backup is encrypted. Enter its backup password.";
        QTest::newRow("backup without salt") << R"({"format": "v7q2-morrowick-backup-v1", "iterations": 1, "data": "1.a.b"})"
                                             << "pw" << "This backup file is damaged and can't be read.";
        QTest::newRow("backup salt not base64")
            << R"({"format": "v7q2-morrowick-backup-v1", "salt": "***", "iterations": 1, "data": "1.a.b"})" << "pw"
            << "This backup file is damaged and can't be read.";
        const QString kdf = QStringLiteral("This backup's key settings are damaged, so it can't be opened.");
        for (const char* it : {"0", "-5", "10000001", "1e12", "1.5", "\"600000\"", "true", "null"})
            QTest::newRow(qPrintable(QStringLiteral("iterations %1").arg(QLatin1String(it))))
                << QStringLiteral(R"({"format": "v7q2-morrowick-backup-v1", "salt": "AAAAAAAAAAAAAAAAAAAAAA==", )"
                                  R"("iterations": %1, "data": "1.a.b"})")
                       .arg(QLatin1String(it))
                << "pw" << kdf;
        QTest::newRow("bitwarden item not an object") << R"({"items": [1]})" << "" << "This Bitwarden export is damaged and can't be read.";
        QTest::newRow("bitwarden uri not an object")
            << R"({"items": [{"type": 1, "login": {"uris": [5]}}]})" << "" << "This Bitwarden export is damaged and can't be read.";
        QTest::newRow("bitwarden folders not a list")
            << R"({"folders": {}, "items": [{}]})" << "" << "This Bitwarden export is damaged and can't be read.";
        QTest::newRow("bitwarden folder without name")
            << R"({"folders": [{"id": "x"}], "items": [{}]})" << "" << "This Bitwarden export is damaged and can't be read.";
        QTest::newRow("only the firefox account row")
            << "\"url\",\"username\",\"password\"\n\"chrome://FirefoxAccounts\",\"uid\",\"{}\"" << "" << NO_ITEMS;
    }
    void recognition()
    {
        QFETCH(QString, text);
        QFETCH(QString, password);
        QFETCH(QString, error);
        QCOMPARE(vault_error([&] { read(text, password); }), error);
    }

    // Bitwarden items of each kind and shape.
    void bitwarden_items_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("expected");
        QTest::newRow("type 2") << R"({"type": 2, "name": "N", "notes": "t", "favorite": 1})" << "note|N|||||1||t";
        QTest::newRow("no type") << R"({"name": "N", "login": {"username": "u"}})" << "note|N|||||0||";
        QTest::newRow("type 5") << R"({"type": 5, "name": "K", "sshKey": {"privateKey": null}})" << "note|K|||||0||";
        QTest::newRow("empty name") << R"({"type": 1, "name": null})" << "login|Imported|||||0||";
        QTest::newRow("login null") << R"({"type": 1, "name": "L", "login": null})" << "login|L|||||0||";
        QTest::newRow("uri without uri") << R"({"type": 1, "name": "L", "login": {"uris": [{"match": 0}, {"uri": "a"}]}})"
                                         << "login|L|||a||0||";
        QTest::newRow("identity without notes")
            << R"({"type": 4, "name": "I", "notes": null, "identity": {"b": "2", "a": "1", "c": null}})"
            << "note|I|||||0||b: 2\na: 1";
        QTest::newRow("identity values not text")
            << R"({"type": 4, "name": "I", "identity": {"n": 5, "t": true, "l": [1]}})" << "note|I|||||0||n: 5\nt: true\nl: [1]";
        QTest::newRow("identity empty") << R"({"type": 4, "name": "I", "notes": "x", "identity": {}})" << "note|I|||||0||x";
        QTest::newRow("folder spaces") << R"({"folders": [{"id": "f", "name": "  Home  "}], "items": [{"folderId": "f", "name": "A"}]})"
                                       << "note|A||||Home|0||";
        QTest::newRow("folder only spaces") << R"({"folders": [{"id": "f", "name": "   "}], "items": [{"folderId": "f", "name": "A"}]})"
                                            << "note|A|||||0||";
    }
    void bitwarden_items()
    {
        QFETCH(QString, item);
        QFETCH(QString, expected);
        const QString text = item.startsWith(QLatin1String("{\"folders\"")) ? item
                                                                           : QStringLiteral("{\"items\": [%1]}").arg(item);
        const std::vector<Json> e = read(text);
        QCOMPARE(e.size(), size_t(1));
        QCOMPARE(summary(e[0]), expected);
    }

    // A card's values as the export holds them: text and numbers as they
    // are, a list or an object as its compact JSON text.
    void card_values_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text") << R"("4111")" << R"("4111")";
        QTest::newRow("number") << "2030" << "2030";
        QTest::newRow("list") << "[1, 2]" << R"("[1,2]")";
        QTest::newRow("object") << R"({"a": 1, "b": [true, null]})" << "\"{\\\"a\\\":1,\\\"b\\\":[true,null]}\"";
        QTest::newRow("non-ASCII in a list") << R"(["Zoë"])" << "\"[\\\"Zoë\\\"]\"";
        QTest::newRow("empty list") << "[]" << R"("")";
        QTest::newRow("null") << "null" << R"("")";
    }
    void card_values()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        const std::vector<Json> e = read(
            QStringLiteral(R"({"items": [{"type": 3, "name": "C", "card": {"number": %1, "code": %1}}]})").arg(value));
        QCOMPARE(e[0]["card"]["number"], Json::parse(expected.toStdString()));
        QCOMPARE(e[0]["card"]["code"], Json::parse(expected.toStdString()));
        QCOMPARE(e[0]["card"]["holder"], Json(""));
    }

    // Folder ids are matched as text: a number id and its digits are the
    // same id; an empty or missing id is no folder.
    void folder_ids_data()
    {
        QTest::addColumn<QString>("folder_id");
        QTest::addColumn<QString>("item_id");
        QTest::addColumn<QString>("folder");
        QTest::newRow("number and number") << "1" << "1" << "Home";
        QTest::newRow("number and text") << "1" << R"("1")" << "Home";
        QTest::newRow("text and number") << R"("1")" << "1" << "Home";
        QTest::newRow("text and text") << R"("f-1")" << R"("f-1")" << "Home";
        QTest::newRow("other number") << "1" << "2" << "";
        QTest::newRow("both null") << "null" << "null" << "";
        QTest::newRow("both empty") << R"("")" << R"("")" << "";
        QTest::newRow("null and empty") << "null" << R"("")" << "";
    }
    void folder_ids()
    {
        QFETCH(QString, folder_id);
        QFETCH(QString, item_id);
        QFETCH(QString, folder);
        const std::vector<Json> e =
            read(QStringLiteral(R"({"folders": [{"id": %1, "name": "Home"}], "items": [{"type": 2, "name": "A", "folderId": %2}]})")
                     .arg(folder_id, item_id));
        QCOMPARE(json_text(e[0]["_folder"]), folder);
    }

    void csv_rows_data()
    {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("header case and spaces") << " Name ,URL, PassWord \nA,https://a.com,pw"
                                                << QStringList{"login|A||pw|https://a.com||0||"};
        QTest::newRow("login_uri before url") << "url,login_uri,password\nhttps://u.com,https://l.com,p"
                                              << QStringList{"login|l.com||p|https://l.com||0||"};
        QTest::newRow("email as user") << "email,password\nme@x.com,p" << QStringList{"login|Imported login|me@x.com|p|||0||"};
        QTest::newRow("username before email") << "email,username,password\na@x,b,p"
                                               << QStringList{"login|Imported login|b|p|||0||"};
        QTest::newRow("leftmost of two") << "name,name,password\nfirst,second,p"
                                         << QStringList{"login|first||p|||0||"};
        QTest::newRow("only the password is kept unstripped")
            << "name,username,password,notes\n A , u ,  p  , n " << QStringList{"login|A|u|  p  |||0||n"};
        QTest::newRow("secure note despite type login") << "url,type,name,password\nhttp://sn,login,,x"
                                                        << QStringList{"note|Note|||||0||"};
        QTest::newRow("type in other case stays a login")
            << "type,name,url,password,totp\nLogin,A,a.com,pw,KEY\nLOGIN,B,,pw2,"
            << QStringList{"login|A||pw|a.com||0|KEY|", "login|B||pw2|||0||"};
        QTest::newRow("other type is a note") << "type,name,password,notes\ncard,C,1234,n\n,D,pw,"
                                              << QStringList{"note|C|||||0||n", "login|D||pw|||0||"};
        QTest::newRow("several addresses") << "url,password\n\"a.com, https://b.com/x,,\",p\n\",,,\",q"
                                           << QStringList{"login|a.com||p|a.com;https://b.com/x||0||",
                                                          "login|Imported login||q|||0||"};
        QTest::newRow("address without host") << "url,password\nhttp://[::1,p"
                                              << QStringList{"login|Imported login||p|http://[::1||0||"};
        QTest::newRow("favourite only for 1") << "name,fav,password\nA,1,p\nB, 1 ,p\nC,0,p\nD,yes,p\nE,,p"
                                              << QStringList{"login|A||p|||1||", "login|B||p|||1||",
                                                             "login|C||p|||0||", "login|D||p|||0||",
                                                             "login|E||p|||0||"};
        QTest::newRow("short row") << "name,url,username,password\nOnly" << QStringList{"login|Only|||||0||"};
        QTest::newRow("quoted cells") << "name,password\n\"a,b\",\"x\ny\"\"z\""
                                      << QStringList{"login|a,b||x\ny\"z|||0||"};
        QTest::newRow("quote inside a cell") << "name,password\nab\"c,p\"q" << QStringList{"login|ab\"c||p\"q|||0||"};
        QTest::newRow("text after a closing quote") << "name,password\n\"ab\"cd,p" << QStringList{"login|abcd||p|||0||"};
        QTest::newRow("blank rows around") << "\n\n,\nname,password\n\nA,p\n  ,  \nB,q\n"
                                           << QStringList{"login|A||p|||0||", "login|B||q|||0||"};
        QTest::newRow("folder trimmed") << "folder,name,password\n  Work  ,A,p\n   ,B,q"
                                        << QStringList{"login|A||p||Work|0||", "login|B||q|||0||"};
        QTest::newRow("firefox account skipped")
            << "url,username,password\nchrome://FirefoxAccounts,uid,{}\nhttps://x.org,me,pw"
            << QStringList{"login|x.org|me|pw|https://x.org||0||"};
    }
    void csv_rows()
    {
        QFETCH(QString, csv);
        QFETCH(QStringList, expected);
        QCOMPARE(summaries(read(csv)), expected);
    }

    // The limits on what one file may give: entries counted against their
    // limit, custom fields and addresses against the limit of their entry,
    // refused before they are made; at the limits the file is read whole.
    void value_limit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("uris");
        const qsizetype entries = qsizetype(IMPORT_MAX_ENTRIES);
        const qsizetype uris = qsizetype(IMPORT_MAX_URIS);
        const qsizetype fields = qsizetype(IMPORT_MAX_FIELDS);
        QTest::newRow("bitwarden entries over the limit")
            << QStringLiteral(R"({"items": [%1]})").arg(repeated("{}", entries + 1)) << TOO_MANY << 0;
        QTest::newRow("an address each, more than the entries together")
            << QStringLiteral(R"({"items": [%1]})")
                   .arg(repeated(R"({"type": 1, "login": {"uris": [{"uri": "a.example"}]}})", entries / 2 + 10000))
            << QString() << 1;
        QTest::newRow("csv addresses at the limit")
            << QStringLiteral("url,password\n\"%1\",p").arg(repeated("a.example", uris)) << QString() << int(uris);
        QTest::newRow("csv addresses over the limit")
            << QStringLiteral("url,password\nb.example,q\n\"%1\",p").arg(repeated("a.example", uris + 1)) << TOO_BIG << 0;
        QTest::newRow("csv empty address pieces cost nothing")
            << QStringLiteral("url,password\n\"%1\",p").arg(repeated(" ", entries + 5)) << QString() << 0;
        QTest::newRow("bitwarden addresses at the limit")
            << QStringLiteral(R"({"items": [{"type": 1, "login": {"uris": [%1]}}]})").arg(repeated(R"({"uri": "a"})", uris))
            << QString() << int(uris);
        QTest::newRow("bitwarden addresses over the limit")
            << QStringLiteral(R"({"items": [{}, {"type": 1, "login": {"uris": [%1]}}]})").arg(repeated("{}", uris + 1))
            << TOO_BIG << 0;
        QTest::newRow("bitwarden fields at the limit")
            << QStringLiteral(R"({"items": [{"type": 1, "fields": [%1]}]})").arg(repeated("{}", fields)) << QString() << 0;
        QTest::newRow("bitwarden fields over the limit")
            << QStringLiteral(R"({"items": [{"type": 2, "fields": [%1]}]})").arg(repeated("{}", fields + 1)) << TOO_BIG << 0;
    }
    void value_limit()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        QFETCH(int, uris);
        if (!error.isEmpty()) {
            QCOMPARE(vault_error([&] { read(text); }), error);
            return;
        }
        const std::vector<Json> e = read(text);
        QCOMPARE(int(member(member(e[0], "login"), "uris").size()), uris);
    }

    // Rows are looked at up to their 10,000th cell: a header column past it
    // is not found, a cell past it still makes its row count as filled.
    void wide_rows_data()
    {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("expected");
        const QString commas(10000, QLatin1Char(','));
        QTest::newRow("filled past the last cell looked at")
            << QStringLiteral("name,password\n%1x\nB,q").arg(commas) << QString()
            << QStringList{"login|Imported login|||||0||", "login|B||q|||0||"};
        QTest::newRow("password column past it") << QStringLiteral("name%1password\nA,p").arg(commas) << NO_PW_COLUMN
                                                 << QStringList();
        QTest::newRow("only blank cells past it") << QStringLiteral("name,password\n%1 \nB,q").arg(commas) << QString()
                                                  << QStringList{"login|B||q|||0||"};
        QTest::newRow("a million empty lines") << QStringLiteral("\n").repeated(1000000) + QStringLiteral("name,password\nA,p")
                                               << QString() << QStringList{"login|A||p|||0||"};
    }
    void wide_rows()
    {
        QFETCH(QString, csv);
        QFETCH(QString, error);
        QFETCH(QStringList, expected);
        if (!error.isEmpty())
            QCOMPARE(vault_error([&] { read(csv); }), error);
        else
            QCOMPARE(summaries(read(csv)), expected);
    }

    // Only one leading byte-order mark goes; a second one, or one later in
    // the file, is part of the text.
    void byte_order_marks_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        const QByteArray bom("\xEF\xBB\xBF");
        QTest::newRow("one") << bom + "a,b" << QStringLiteral("a,b");
        QTest::newRow("two") << bom + bom + "a,b" << QChar(0xFEFF) + QStringLiteral("a,b");
        QTest::newRow("later") << "a," + bom + "b" << QStringLiteral("a,") + QChar(0xFEFF) + QStringLiteral("b");
        QTest::newRow("mark alone") << bom << QString();
    }
    void byte_order_marks()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QTemporaryDir dir;
        const QString path = dir.filePath("bom.csv");
        QVERIFY(put_file(path, bytes));
        QCOMPARE(read_import_text(path), text);
        QCOMPARE(read_import_utf8(path), text.toUtf8());
        // The CSV reader keeps a mark that starts a cell as part of it.
        QStringList rows;
        for (const std::vector<QString>& r : parse_csv(text))
            rows << QStringList(r.begin(), r.end()).join(QLatin1Char(','));
        QCOMPARE(rows.join(QLatin1Char('\n')), text);
    }

    // An import entry is held packed and gives back exactly the value it
    // was made from: member order, number kinds and spellings, nesting.
    void packed_entries_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("entry") << QByteArray(R"({"type":"login","name":"n","favorite":false,"fields":[],)"
                                             R"("login":{"username":"","uris":["a.example"]},"_folder":""})");
        QTest::newRow("member order") << QByteArray(R"({"b":1,"a":{"z":null,"y":true}})");
        QTest::newRow("numbers") << QByteArray(R"([0,23,24,255,256,65535,65536,4294967295,4294967296,)"
                                               R"(18446744073709551615,-1,-24,-25,-256,-257,-4294967297,)"
                                               R"(-9223372036854775808,1.5,0.1,-2.5e-300,1e300,3.4028234663852886e38])");
        QTest::newRow("texts") << QByteArray("[\"\",\"caf\xC3\xA9 \xF0\x9F\x98\x80\",\"" + QByteArray(300, 'x') + "\"]");
        QTest::newRow("nested") << QByteArray(R"([[[[{"a":[{}]}]]],{},[]])");
        QTest::newRow("scalar") << QByteArray("\"only\"");
    }
    void packed_entries()
    {
        QFETCH(QByteArray, json);
        const Json v = parse_json(json);
        const ImportEntry e(v);
        QCOMPARE(e.json(), v);
        QCOMPARE(dump_json(e.json(), JSON_COMPACT), dump_json(v, JSON_COMPACT));
        QVERIFY(!e.empty());
        QVERIFY(ImportEntry().json().is_null());
        // Values no reader makes still come back.
        const double inf = std::numeric_limits<double>::infinity();
        QCOMPARE(ImportEntry(Json::array({inf, -inf})).json(), Json::array({inf, -inf}));
        QVERIFY(std::isnan(ImportEntry(Json(std::nan(""))).json().get<double>()));
    }

    // The UTF-8 check goes through a large file a piece of 1 MiB at a time:
    // a character across the end of a piece is whole, a bad sequence there
    // is still refused.
    void utf8_across_pieces_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<int>("before");   // bytes of the tail before the piece's end
        QTest::addColumn<bool>("valid");
        QTest::newRow("two bytes, one in each piece") << QByteArray("\xC3\xA9") << 1 << true;
        QTest::newRow("four bytes, one before") << QByteArray("\xF0\x9F\x98\x80") << 1 << true;
        QTest::newRow("four bytes, three before") << QByteArray("\xF0\x9F\x98\x80") << 3 << true;
        QTest::newRow("four bytes ending at the piece's end") << QByteArray("\xF0\x9F\x98\x80") << 4 << true;
        QTest::newRow("first byte alone before the end") << QByteArray("\xC3" "a") << 1 << false;
        QTest::newRow("stray byte after the end") << QByteArray("a\xA9") << 1 << false;
        QTest::newRow("five follow-on bytes") << QByteArray("\x80\x80\x80\x80\x80") << 3 << false;
        QTest::newRow("four follow-on bytes after a first") << QByteArray("\xF0\x9F\x98\x80\x80") << 1 << false;
        QTest::newRow("character cut at the file's end") << QByteArray("\xE2\x82") << 0 << false;
    }
    void utf8_across_pieces()
    {
        QFETCH(QByteArray, tail);
        QFETCH(int, before);
        QFETCH(bool, valid);
        QByteArray bytes("name,password\nA,");
        bytes += QByteArray((1 << 20) - before - bytes.size(), 'x');
        bytes += tail;
        if (before > 0)
            bytes += "\n";
        QTemporaryDir dir;
        const QString path = dir.filePath("wide.csv");
        QVERIFY(put_file(path, bytes));
        if (valid) {
            QCOMPARE(read_import_utf8(path), bytes);
            QCOMPARE(read_import_text(path), QString::fromUtf8(bytes));
        } else {
            QCOMPARE(vault_error([&] { read_import_utf8(path); }),
                     QStringLiteral("That file isn't UTF-8 text. Export it again as UTF-8 (or save it as UTF-8) and "
                                    "import that file."));
        }
    }

    void picked_file_checks()
    {
        QTemporaryDir dir;
        const QString bad = dir.filePath("latin1.csv");
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("name,password\nCaf\xE9,p\n");
        f.close();
        QCOMPARE(vault_error([&] { read_import_text(bad); }),
                 QStringLiteral("That file isn't UTF-8 text. Export it again as UTF-8 (or save it as UTF-8) and "
                                "import that file."));
        const QString big = dir.filePath("big.csv");
        QFile g(big);
        QVERIFY(g.open(QIODevice::WriteOnly));
        QVERIFY(g.resize(IMPORT_MAX_BYTES + 1));
        g.close();
        QCOMPARE(vault_error([&] { read_import_text(big); }),
                 QStringLiteral("That file is too large to import (more than 64 MiB)."));
        const QString mixed = dir.filePath("mixed.csv");
        QFile h(mixed);
        QVERIFY(h.open(QIODevice::WriteOnly));
        h.write("a\r\nb\rc\n");
        h.close();
        QCOMPARE(read_import_text(mixed), QStringLiteral("a\nb\nc\n"));
        QCOMPARE(read_import_utf8(mixed), QByteArray("a\nb\nc\n"));
        const QString runs = dir.filePath("runs.csv");
        QFile r(runs);
        QVERIFY(r.open(QIODevice::WriteOnly));
        r.write("\r\r\n\n\r\r\xC3\xA9\r");
        r.close();
        QCOMPARE(read_import_utf8(runs), QByteArray("\n\n\n\n\n\xC3\xA9\n"));
        QVERIFY_THROWS_EXCEPTION(std::exception, read_import_text(dir.filePath("missing.csv")));
    }
};

QTEST_GUILESS_MAIN(TestImport)
#include "test_import.moc"
