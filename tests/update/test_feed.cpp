// The signed feed record: the signed message, the order of the checks, the
// address and hash rules, the version key, the size rule and the
// installation-mode rule.

#include <QtTest>

#include "tests/support/feedkey.h"
#include "tests/update/updfixture.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/update/updater.h"

using namespace vk;
using namespace vk::test;

namespace {

// The feed's addresses are built from this host, so PREFIX has to match it; feed_addresses()
// checks that the two agree.
const QString HOST = QStringLiteral("updates.example.test");
const QString PREFIX = QStringLiteral("https://updates.example.test/tessarydesk/");
// 18 bytes long. The size rows below rely on that: 18 and 18.7 match the signed record, 19
// doesn't.
const QByteArray INSTALLER = QByteArrayLiteral("MZ installer bytes");

// Applies a patch: each member is set, or removed when its value is "<del>".
void patch(Json& m, const QByteArray& text)
{
    // Empty text means no change, and it isn't valid JSON to parse.
    if (text.isEmpty())
        return;
    const Json p = parse_json(text);
    for (const auto& [k, v] : p.items()) {
        if (v.is_string() && v.get<std::string>() == "<del>")
            m.erase(k);
        else
            m[k] = v;
    }
}

} // namespace

// The feed settings are shared by the whole process and set once for the class, not per test. A
// test that changes the host or key has to put this key back, or the tests after it would verify
// against the wrong one.
class TestFeed : public QObject {
    Q_OBJECT

    std::unique_ptr<FeedKey> key;

private slots:
    void initTestCase()
    {
        key = std::make_unique<FeedKey>();
        updater::set_feed_settings({HOST, key->public_b64url()});
    }

    void feed_addresses()
    {
        QCOMPARE(updater::FEED(), PREFIX + "latest.json");
        QCOMPARE(updater::URL_PREFIX(), PREFIX);
        QCOMPARE(updater::feed_host_name(), HOST);
        QVERIFY(updater::supported());
        // An empty key is what switches updating off; the host alone isn't enough.
        updater::set_feed_settings({HOST, QString()});
        QVERIFY(!updater::supported());
        updater::set_feed_settings({HOST, key->public_b64url()});
    }

    // The signature covers this text and not the JSON, so the order of members and their spelling
    // in the file don't matter. The lines are joined by line feeds with none at the end, and one
    // different byte breaks signatures already made.
    void the_signed_message_is_eight_exact_lines()
    {
        // The odd values show what is normalised: the size 1234.9 is cut to 1234, while the blanks
        // around Std are kept as they are.
        const Json m = {{"product", "tessarydesk"},
                        {"version", "1.5.0"},
                        {"url", (PREFIX + "Vellkeep-Setup-1.5.0.exe").toStdString()},
                        {"sha256", std::string(64, 'a')},
                        {"size", 1234.9},
                        {"min_edition", " Std "},
                        {"notes", "abc"}};
        const QByteArray want = "V7Q2TSD1\ntessarydesk\n1.5.0\n" + (PREFIX + "Vellkeep-Setup-1.5.0.exe").toUtf8() +
                                "\n" + QByteArray(64, 'a') +
                                "\n1234\n Std \n"
                                // SHA-256 of "abc"
                                "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
        QCOMPARE(updater::signed_message(m), want);
        // Without notes the last line is the SHA-256 of no bytes, so the message still has eight
        // lines. Hashing also keeps line breaks inside notes from adding lines.
        Json no_notes = m;
        no_notes.erase("notes");
        QVERIFY(updater::signed_message(no_notes).endsWith(
            "\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        Json text_size = m;
        // A size given as text is read as a number first, so leading zeros vanish and the signed
        // line is the same as for 1234.
        text_size["size"] = "0001234";
        QVERIFY(updater::signed_message(text_size).contains("\n1234\n"));
    }

    // Rows that change the record before signing carry a valid signature, so just the content
    // rules can refuse them. Rows that change it afterwards pass as long as the signed message
    // stays the same. Together they fix the order: missing members, bad values, the signature,
    // then the hash, product and address rules.
    void verify_data()
    {
        QTest::addColumn<QByteArray>("before");   // changes made before signing
        QTest::addColumn<QByteArray>("after");    // changes made after signing
        QTest::addColumn<QString>("error");       // "" when it verifies
        const QString bad_sig = "the update's signature is NOT valid - ignored";
        const QString outside = "the update points outside the Keystead feed";
        auto url = [](const QString& u) { return QByteArray("{\"url\": \"") + u.toUtf8() + "\"}"; };

        QTest::newRow("genuine") << QByteArray() << QByteArray() << "";
        QTest::newRow("no notes") << QByteArray(R"({"notes": "<del>"})") << QByteArray() << "";
        // Signed without notes and then given empty ones: both hash as empty text, so the
        // signature holds.
        QTest::newRow("empty notes = no notes")
            << QByteArray(R"({"notes": "<del>"})") << QByteArray(R"({"notes": ""})") << "";
        QTest::newRow("size changed") << QByteArray() << QByteArray(R"({"size": 19})") << bad_sig;
        QTest::newRow("notes changed") << QByteArray() << QByteArray(R"({"notes": "Faster unlock!"})") << bad_sig;
        QTest::newRow("version changed") << QByteArray() << QByteArray(R"({"version": "1.5.1"})") << bad_sig;
        // Members outside the signed message are ignored, so a feed can gain new ones without
        // breaking this check.
        QTest::newRow("extra member") << QByteArray() << QByteArray(R"({"channel": "beta", "min": 1})") << "";
        QTest::newRow("size as text") << QByteArray() << QByteArray(R"({"size": "18"})") << "";
        // 18.7 is cut to 18, the size that was signed, so the message doesn't change.
        QTest::newRow("size with fraction") << QByteArray() << QByteArray(R"({"size": 18.7})") << "";
        // Presence is what counts for size, so 0 isn't missing. An empty min_edition, further
        // down, is.
        QTest::newRow("size 0 is present") << QByteArray(R"({"size": 0})") << QByteArray() << "";
        // The marker isn't JSON; verify() sees it and breaks the signature text into lines instead
        // of patching the record.
        QTest::newRow("sig with line breaks") << QByteArray() << QByteArray("<wrap>") << "";
        // Correctly signed and still refused: the hash has to be in lower-case hex.
        QTest::newRow("upper-case sha256")
            << QByteArray("{\"sha256\": \"" + sha256_hex(INSTALLER).toUpper().toLatin1() + "\"}") << QByteArray()
            << "bad sha256 in latest.json";
        QTest::newRow("short sha256") << QByteArray(R"({"sha256": "abc"})") << QByteArray()
                                      << "bad sha256 in latest.json";
        // The product is compared with its case.
        QTest::newRow("other product") << QByteArray(R"({"product": "Tessarydesk"})") << QByteArray()
                                       << "latest.json is for another product";
        // Both the signature and the product are wrong here, and the signature is the one
        // reported, so unsigned content isn't judged further.
        QTest::newRow("wrong sig and product") << QByteArray() << QByteArray(R"({"product": "other"})") << bad_sig;
        QTest::newRow("http") << url("http://updates.example.test/tessarydesk/Vellkeep-Setup-1.5.0.exe")
                              << QByteArray() << outside;
        QTest::newRow("other folder") << url("https://updates.example.test/other/Vellkeep-Setup-1.5.0.exe")
                                      << QByteArray() << outside;
        // Starting with the prefix isn't enough; the rest has to be a plain file name without
        // another folder, a query or a fragment.
        QTest::newRow("sub folder") << url(PREFIX + "x/Vellkeep-Setup-1.5.0.exe") << QByteArray() << outside;
        QTest::newRow("query") << url(PREFIX + "Vellkeep-Setup-1.5.0.exe?x=1") << QByteArray() << outside;
        QTest::newRow("fragment") << url(PREFIX + "Vellkeep-Setup-1.5.0.exe#a") << QByteArray() << outside;
        // The name must go on with a digit right after the last hyphen; here a letter v stands
        // there.
        QTest::newRow("no digit") << url(PREFIX + "Vellkeep-Setup-v1.5.exe") << QByteArray() << outside;
        QTest::newRow("upper EXE") << url(PREFIX + "Vellkeep-Setup-1.5.0.EXE") << QByteArray() << outside;
        QTest::newRow("other host") << url("https://evil.example.test/tessarydesk/Vellkeep-Setup-1.5.0.exe")
                                    << QByteArray() << outside;
        // The rule looks at the shape of the name and doesn't parse a version, so two dots in a
        // row are accepted.
        QTest::newRow("dots pass") << url(PREFIX + "Vellkeep-Setup-1..2.exe") << QByteArray() << "";
        QTest::newRow("empty min_edition") << QByteArray(R"({"min_edition": ""})") << QByteArray()
                                           << "latest.json is missing min_edition";
        QTest::newRow("null version") << QByteArray() << QByteArray(R"({"version": null})")
                                      << "latest.json is missing version";
        // Three members are gone and version is named, so the search follows a fixed order in
        // which version comes before sha256 and sig, whatever order the patch uses.
        QTest::newRow("first missing is named")
            << QByteArray() << QByteArray(R"({"sha256": "<del>", "version": "<del>", "sig": "<del>"})")
            << "latest.json is missing version";
        QTest::newRow("no product") << QByteArray() << QByteArray(R"({"product": "<del>"})")
                                    << "latest.json is missing product";
        QTest::newRow("no sig") << QByteArray() << QByteArray(R"({"sig": "<del>"})") << "latest.json is missing sig";
        QTest::newRow("no size") << QByteArray() << QByteArray(R"({"size": "<del>"})")
                                 << "latest.json is missing size";
        // Text that can't be decoded is reported like a wrong signature, not as a bad value.
        QTest::newRow("sig not base64") << QByteArray() << QByteArray(R"({"sig": "***"})") << bad_sig;
        QTest::newRow("version a number") << QByteArray() << QByteArray(R"({"version": 2})")
                                          << "latest.json has a bad value for version";
        // The change also breaks the signature, yet the bad value is reported, because the message
        // can't be built before the values are read.
        QTest::newRow("size not digits") << QByteArray() << QByteArray(R"({"size": "12kB"})")
                                         << "latest.json has a bad value for size";
        QTest::newRow("negative size") << QByteArray() << QByteArray(R"({"size": -5})")
                                       << "latest.json has a bad value for size";
        // For the optional notes, null is a bad value; for a required member such as version, null
        // counts as missing.
        QTest::newRow("notes null") << QByteArray() << QByteArray(R"({"notes": null})")
                                    << "latest.json has a bad value for notes";
    }
    void verify()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(QString, error);
        Json m = feed_record(PREFIX, "1.5.0", INSTALLER);
        patch(m, before);
        // The signature is made between the two patches, which is what separates a wrongly written
        // record from one changed after signing.
        m = key->signed_record(m);
        if (after == "<wrap>") {
            std::string s = m["sig"].get<std::string>();
            // The later position goes first, so this insertion doesn't shift the place of the next
            // one.
            s.insert(40, "\r\n");
            s.insert(10, "\n");
            m["sig"] = s;
        } else {
            patch(m, after);
        }
        QString got = update_error([&] {
            const Json& r = updater::verify_manifest(m);
            // Compares addresses: the caller gets back a reference to its own record and not a
            // copy.
            QCOMPARE(&r, &m);   // the very record
        });
        QCOMPARE(got, error);
    }

    // A key of the wrong length or alphabet isn't reported separately; it fails like a wrong
    // signature. A closing = is accepted, since it merely pads the same 43 characters to 44.
    void verify_keys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("error");
        const QString bad_sig = "the update's signature is NOT valid - ignored";
        FeedKey other;
        const QString mine = key->public_b64url();
        QTest::newRow("given key") << mine << "";
        QTest::newRow("other key") << other.public_b64url() << bad_sig;
        QTest::newRow("31 bytes") << mine.left(41) << bad_sig;
        QTest::newRow("33 bytes") << mine + "AA" << bad_sig;
        // The plus sign belongs to ordinary base64; the URL form uses a hyphen in its place.
        QTest::newRow("not base64url") << QString(mine).replace(3, 1, "+") << bad_sig;
        QTest::newRow("padded form") << mine + "=" << "";
    }
    void verify_keys()
    {
        QFETCH(QString, key);
        QFETCH(QString, error);
        // The fetched column is also called key and hides the member, hence this->key.
        const Json m = this->key->signed_record(feed_record(PREFIX, "1.5.0", INSTALLER));
        // The built-in key is another one: the given key is the one used.
        FeedKey builtin;
        // With a different key built in, the first row passes only if the key passed as an
        // argument is used, and the second can't pass by falling back to the built-in one.
        updater::set_feed_settings({HOST, builtin.public_b64url()});
        QCOMPARE(update_error([&] { updater::verify_manifest(m, key); }), error);
        updater::set_feed_settings({HOST, this->key->public_b64url()});
    }

    void no_key_built_in()
    {
        updater::set_feed_settings({HOST, QString()});
        // Even a record that misses everything reports the missing key first.
        QCOMPARE(update_error([] { updater::verify_manifest(Json::object()); }), QString("no update key built in"));
        updater::set_feed_settings({HOST, key->public_b64url()});
        // An array has no members, so it is treated like a record that lacks them, and product is
        // the first one looked for.
        QCOMPARE(update_error([] { updater::verify_manifest(Json::array()); }),
                 QString("latest.json is missing product"));
    }

    // The key is the first four runs of digits, with other characters as separators and zeros for
    // missing runs. So 2.0.1.7.9 loses its 9, and 1.4.11-beta2 takes the 2 as its fourth number.
    void vkey_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<quint64>>("key");
        QTest::newRow("1.4.11") << "1.4.11" << QList<quint64>{1, 4, 11, 0};
        QTest::newRow("1.5") << "1.5" << QList<quint64>{1, 5, 0, 0};
        QTest::newRow("leading zeros") << "01.002" << QList<quint64>{1, 2, 0, 0};
        QTest::newRow("five runs") << "2.0.1.7.9" << QList<quint64>{2, 0, 1, 7};
        QTest::newRow("beta") << "1.4.11-beta2" << QList<quint64>{1, 4, 11, 2};
        QTest::newRow("words") << "release 3" << QList<quint64>{3, 0, 0, 0};
        QTest::newRow("empty") << "" << QList<quint64>{0, 0, 0, 0};
        QTest::newRow("no digits") << "latest" << QList<quint64>{0, 0, 0, 0};
        // A run too large for 64 bits stops at the highest value instead of wrapping round to a
        // small number that would look old.
        QTest::newRow("huge run") << "1.99999999999999999999999" << QList<quint64>{1, ~quint64(0), 0, 0};
    }
    void vkey()
    {
        QFETCH(QString, text);
        QFETCH(QList<quint64>, key);
        const updater::VersionKey k = updater::vkey(text);
        // The extra brackets keep the macro from splitting the braced list at its commas.
        QCOMPARE((QList<quint64>{k[0], k[1], k[2], k[3]}), key);
    }

    void version_order_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");   // sign of a - b
        QTest::newRow("1.4.12 > 1.4.9") << "1.4.12" << "1.4.9" << 1;
        // A consequence of the key: {1, 4, 11, 2} is greater than {1, 4, 11, 0}, so a beta ranks
        // above the plain version with the same numbers.
        QTest::newRow("beta newer") << "1.4.11-beta2" << "1.4.11" << 1;
        QTest::newRow("trailing zero equal") << "1.4.11.0" << "1.4.11" << 0;
        QTest::newRow("older") << "1.3.99" << "1.4.11" << -1;
        // The first number that differs decides: {2, 0, 0, 0} against {1, 99, 99, 99}.
        QTest::newRow("2 > 1.99") << "2" << "1.99.99.99" << 1;
    }
    void version_order()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        const auto ka = updater::vkey(a), kb = updater::vkey(b);
        // Turns the two comparisons into -1, 0 or 1; equal keys mean neither version is newer.
        QCOMPARE(ka < kb ? -1 : ka > kb ? 1 : 0, order);
    }

    // Numbers are cut to whole ones, and text must consist of digits and is read as decimal, so
    // "077" is 77 and not octal 63. A leading blank, a negative number, a bool, a list or a number
    // too large gives no value.
    void whole_size_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("value");   // -1: refused
        QTest::newRow("int") << QByteArray("1234") << qint64(1234);
        QTest::newRow("zero") << QByteArray("0") << qint64(0);
        QTest::newRow("fraction") << QByteArray("12.99") << qint64(12);
        QTest::newRow("exponent") << QByteArray("1e3") << qint64(1000);
        QTest::newRow("text") << QByteArray("\"077\"") << qint64(77);
        QTest::newRow("text with blank") << QByteArray("\" 77\"") << qint64(-1);
        QTest::newRow("negative") << QByteArray("-1") << qint64(-1);
        QTest::newRow("huge") << QByteArray("1e300") << qint64(-1);
        QTest::newRow("bool") << QByteArray("true") << qint64(-1);
        QTest::newRow("list") << QByteArray("[1]") << qint64(-1);
    }
    void whole_size()
    {
        QFETCH(QByteArray, json);
        QFETCH(qint64, value);
        const auto got = updater::whole_size(parse_json(json));
        // An empty result is mapped to -1, which no accepted size can be.
        QCOMPARE(got ? qint64(*got) : qint64(-1), value);
    }

    // An installation is for everyone when the program lies below one of the three folders. Case
    // and final backslashes are ignored, but the match has to end at a folder boundary, so
    // "Program Files Extra" doesn't count as "Program Files".
    void installation_mode_data()
    {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QStringList>("dirs");   // ProgramFiles, ProgramFiles(x86), ProgramW6432
        QTest::addColumn<bool>("all_users");
        const QString exe = "C:\\Program Files\\Vellicorde Keystead\\Keystead.exe";
        QTest::newRow("under ProgramFiles") << exe << QStringList{"C:\\Program Files", "", ""} << true;
        QTest::newRow("final backslashes")
            << exe << QStringList{"C:\\Program Files\\\\", "", ""} << true;
        QTest::newRow("case mixed") << "c:\\program files\\vellicorde keystead\\keystead.EXE"
                                    << QStringList{"C:\\Program Files\\", "", ""} << true;
        QTest::newRow("x86") << "C:\\Program Files (x86)\\V\\K.exe"
                             << QStringList{"C:\\Program Files", "C:\\Program Files (x86)", ""} << true;
        QTest::newRow("W6432 only") << exe << QStringList{"", "", "C:\\Program Files"} << true;
        QTest::newRow("similar folder") << "C:\\Program Files Extra\\V\\K.exe"
                                        << QStringList{"C:\\Program Files", "", ""} << false;
        // Unset variables arrive as empty text and have to be skipped, since an empty prefix would
        // match every path.
        QTest::newRow("all unset") << exe << QStringList{"", "", ""} << false;
        QTest::newRow("user folder") << "C:\\Users\\ann\\AppData\\Local\\Programs\\K.exe"
                                     << QStringList{"C:\\Program Files", "C:\\Program Files (x86)",
                                                    "C:\\Program Files"}
                                     << false;
    }
    void installation_mode()
    {
        QFETCH(QString, exe);
        QFETCH(QStringList, dirs);
        QFETCH(bool, all_users);
        // The list has three entries in a fixed order, so each row must give three, with empty
        // text for an unset one.
        QCOMPARE(updater::installed_for_all_users(exe, {dirs[0], dirs[1], dirs[2]}), all_users);
    }

    // The two modes differ in the last switch alone. The controller tests expect the per-user
    // form, as their program doesn't lie in a folder for all users.
    void installer_switches()
    {
        QCOMPARE(updater::installer_args(true),
                 QString("/SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /ALLUSERS"));
        QCOMPARE(updater::installer_args(false),
                 QString("/SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /CURRENTUSER"));
    }
};

// Needs no windows, so it runs with a core application and without a display.
QTEST_GUILESS_MAIN(TestFeed)
#include "test_feed.moc"
