/*
 * Checks where the app's folder and default vault lie, and how the settings record is read,
 * changed and written. Each test starts with a TempHome, which gives it a home folder of its own
 * and so has to exist before app_dir() or Prefs is used. Prefs reads the settings file when it is
 * built and keeps the record in d, whose keys stay in order; the file itself changes only on
 * save() or add_recent(). Files are compared byte for byte, and a fault hook stops a save at a
 * chosen step to show that the old file survives.
 */
#include <QtTest>

#include <QDir>
#include <QFile>

#include "tests/support/temphome.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/text.h"
#include "vellkeep/platform/fileops.h"
#include "vellkeep/shell/paths.h"
#include "vellkeep/shell/prefs.h"

using namespace vk;
using vk::test::TempHome;

namespace {

// A file that can't be opened gives an empty array, just as an empty file does, so a comparison
// with real content fails in both cases.
QByteArray read_all(const QString& p)
{
    QFile f(p);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Makes the parent folders first, as a new TempHome need not have them. A failed QVERIFY in here
// marks the test as failed but returns only from this helper. The bytes are on file once the
// function returns, because f is closed at its end.
void write_all(const QString& p, const QByteArray& b)
{
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(b);
}

// The exact file for a record with nothing but defaults: one space of indent for each level, keys
// in their default order and no newline at the end. A new default key has to be added here at its
// place, and also to the longer expected files further down.
const QByteArray DEFAULTS_FILE =
    "{\n"
    " \"recent\": [],\n"
    " \"lockMinutes\": 15,\n"
    " \"clipSeconds\": 30,\n"
    " \"lockOnMinimize\": false,\n"
    " \"mode\": \"local\",\n"
    " \"cloudServer\": \"https://keystead.vellicorde.com\",\n"
    " \"cloudEmail\": \"\"\n"
    "}";

} // namespace

class TestPrefs : public QObject {
    Q_OBJECT
private slots:
    void paths_follow_environment()
    {
        {
            TempHome home;
            QCOMPARE(app_dir(), QDir::toNativeSeparators(home.appdata() + "/Vellicorde/Tessary"));
            // Asking for the path has also created the folder, so callers can write into it
            // straight away.
            QVERIFY(QFileInfo(home.appdata() + "/Vellicorde/Tessary").isDir());
            QCOMPARE(default_vault_path(),
                     QDir::toNativeSeparators(home.root() + "/Documents/Vellicorde Tessary/My Vault.vellkeep"));
            // The default vault path is only a suggestion: asking for it must not leave folders
            // behind in the user's documents.
            QVERIFY(!QFileInfo::exists(home.root() + "/Documents"));
        }
        {
            // Without the Windows variables: under the home folder.
            TempHome home(false);
            QCOMPARE(app_dir(), QDir::toNativeSeparators(home.root() + "/.config/Vellicorde/Tessary"));
            QVERIFY(QFileInfo(home.root() + "/.config/Vellicorde/Tessary").isDir());
            QCOMPARE(default_vault_path(),
                     QDir::toNativeSeparators(home.root() + "/Documents/Vellicorde Tessary/My Vault.vellkeep"));
        }
        {
            // An empty variable counts as unset.
            TempHome home;
            qputenv("APPDATA", "");
            qputenv("USERPROFILE", "");
            // With both variables empty the results are those of the case above, where they are
            // not set. Taking the empty value as it stands would give a path that starts at the
            // root of the drive.
            QCOMPARE(app_dir(), QDir::toNativeSeparators(home.root() + "/.config/Vellicorde/Tessary"));
            QCOMPARE(default_vault_path(),
                     QDir::toNativeSeparators(home.root() + "/Documents/Vellicorde Tessary/My Vault.vellkeep"));
        }
    }

    void app_dir_failure_raises()
    {
        TempHome home;
        // A file where the folder should be.
        write_all(home.appdata() + "/Vellicorde", "x");
        // The folder can't be created below a plain file. The error must come out of app_dir() and
        // of the Prefs constructor alike, instead of leaving a record with no place to be saved.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, app_dir());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, Prefs());
    }

    void first_start_defaults()
    {
        TempHome home;
        Prefs p;
        QCOMPARE(p.path, QDir::toNativeSeparators(home.settings_file()));
        QVERIFY(!QFileInfo::exists(home.settings_file()));   // the constructor writes nothing
        p.save();
        QCOMPARE(read_all(home.settings_file()), DEFAULTS_FILE);
    }

    // Each row pairs a file as found with the same file after a load and a save. Anything but one
    // JSON object in valid UTF-8 counts as no settings at all and gives the defaults. From a good
    // object, the keys stay in their order with their values, and missing ones follow in default
    // order.
    void load_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("saved");
        // The byte order mark spoils the whole file, even though good JSON follows: lockMinutes
        // comes out as 15, not 3.
        QTest::newRow("bom gives defaults")
            << QByteArray("\xEF\xBB\xBF{\"lockMinutes\": 3}") << DEFAULTS_FILE;
        QTest::newRow("broken json") << QByteArray("{\"lockMinutes\": ") << DEFAULTS_FILE;
        // FF and FE never occur in UTF-8, so the text is refused as a whole and not repaired.
        QTest::newRow("not utf-8") << QByteArray("{\"cloudEmail\": \"\xff\xfe\"}") << DEFAULTS_FILE;
        QTest::newRow("empty file") << QByteArray() << DEFAULTS_FILE;
        QTest::newRow("array is not an object") << QByteArray("[1, 2]") << DEFAULTS_FILE;
        QTest::newRow("string is not an object") << QByteArray("\"hello\"") << DEFAULTS_FILE;
        QTest::newRow("null is not an object") << QByteArray("null") << DEFAULTS_FILE;
        // The brackets match, so only the depth is at issue. A parser that calls itself for each
        // level could run out of stack here, and a settings file must not be able to stop the
        // program from starting.
        QTest::newRow("nested 30,000 levels deep")
            << QByteArray("{\"x\": ") + QByteArray(30000, '[') + QByteArray(30000, ']') + "}" << DEFAULTS_FILE;
        // The length has to be given: the object takes 18 bytes, the NUL and the second brace make
        // 20. Without it QByteArray would stop at the NUL and the row would hold a valid file.
        QTest::newRow("NUL and more after the object") << QByteArray("{\"lockMinutes\": 3}\0{", 20) << DEFAULTS_FILE;
        // Defaults fill in only keys that are absent. The stored 0 and null are kept as they are,
        // and so is zeta, which has no default.
        QTest::newRow("some keys, unknown kept, file order first")
            << QByteArray("{\"zeta\": {\"a\": [1, {}]}, \"clipSeconds\": 0, \"mode\": \"cloud\", \"lockMinutes\": null}")
            << QByteArray("{\n"
                          " \"zeta\": {\n"
                          "  \"a\": [\n"
                          "   1,\n"
                          "   {}\n"
                          "  ]\n"
                          " },\n"
                          " \"clipSeconds\": 0,\n"
                          " \"mode\": \"cloud\",\n"
                          " \"lockMinutes\": null,\n"
                          " \"recent\": [],\n"
                          " \"lockOnMinimize\": false,\n"
                          " \"cloudServer\": \"https://keystead.vellicorde.com\",\n"
                          " \"cloudEmail\": \"\"\n"
                          "}");
        // Only the host name is exchanged; the port 8443 stays, and so does the key's place at the
        // front.
        QTest::newRow("former host replaced")
            << QByteArray("{\"cloudServer\": \"https://tessary.vellicorde.com:8443\", \"cloudEmail\": \"a@b.c\"}")
            << QByteArray("{\n"
                          " \"cloudServer\": \"https://keystead.vellicorde.com:8443\",\n"
                          " \"cloudEmail\": \"a@b.c\",\n"
                          " \"recent\": [],\n"
                          " \"lockMinutes\": 15,\n"
                          " \"clipSeconds\": 30,\n"
                          " \"lockOnMinimize\": false,\n"
                          " \"mode\": \"local\"\n"
                          "}");
        // A number can't be a server address, so the default takes over, at the place where the
        // key stood in the file.
        QTest::newRow("cloudServer not text")
            << QByteArray("{\"cloudServer\": 5}")
            << QByteArray("{\n"
                          " \"cloudServer\": \"https://keystead.vellicorde.com\",\n"
                          " \"recent\": [],\n"
                          " \"lockMinutes\": 15,\n"
                          " \"clipSeconds\": 30,\n"
                          " \"lockOnMinimize\": false,\n"
                          " \"mode\": \"local\",\n"
                          " \"cloudEmail\": \"\"\n"
                          "}");
    }
    void load()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, saved);
        TempHome home;
        write_all(home.settings_file(), file);
        Prefs p;
        QCOMPARE(read_all(home.settings_file()), file);   // loading writes nothing
        // Defaults that were filled in and values that were replaced have lived only in memory so
        // far; this is what puts them on disk.
        p.save();
        QCOMPARE(read_all(home.settings_file()), saved);
    }

    void non_ascii_paths_round_trip()
    {
        TempHome home;
        const QString path = QString::fromUtf8("C:\\Users\\J\xc3\xb6rg\\\xf0\x9f\x94\x91 Vault\\My \xe2\x82\xac.vellkeep");
        {
            Prefs p;
            // No save() is needed, since add_recent() writes the file itself. Prefs ends with this
            // scope, so the checks below rest on the file alone.
            p.add_recent(path);
        }
        const QByteArray bytes = read_all(home.settings_file());
        // Characters beyond ASCII are written as escapes with four hex digits. The key symbol,
        // U+1F511, doesn't fit into four, so it becomes the surrogate pair d83d and dd11. Each
        // backslash of the path is doubled, as JSON requires.
        QCOMPARE(bytes,
                 QByteArray("{\n"
                            " \"recent\": [\n"
                            "  \"C:\\\\Users\\\\J\\u00f6rg\\\\\\ud83d\\udd11 Vault\\\\My \\u20ac.vellkeep\"\n"
                            " ],\n"
                            " \"lockMinutes\": 15,\n"
                            " \"clipSeconds\": 30,\n"
                            " \"lockOnMinimize\": false,\n"
                            " \"mode\": \"local\",\n"
                            " \"cloudServer\": \"https://keystead.vellicorde.com\",\n"
                            " \"cloudEmail\": \"\"\n"
                            "}"));
        // The cast matters where char is signed: a byte such as C3 would be negative there and
        // pass as smaller than 0x80.
        for (char c : bytes)
            QVERIFY(uchar(c) < 0x80);
        Prefs again;
        QCOMPARE(qs(again.d["recent"][0].get<std::string>()), path);
    }

    void add_recent_rules()
    {
        TempHome home;
        Prefs p;
        // Reads p.d afresh at each call, so it shows the list as it is at that moment. An entry
        // that isn't text shows as a marker, because get<std::string>() would throw on it.
        auto recent = [&] {
            QStringList l;
            for (const Json& e : p.d["recent"])
                l << (e.is_string() ? qs(e.get<std::string>()) : QStringLiteral("<other>"));
            return l;
        };
        // Each path goes to the front, so after eight calls the last one added comes first.
        for (int i = 1; i <= 8; ++i)
            p.add_recent(QString("/v/%1.vellkeep").arg(i));
        QCOMPARE(recent().size(), 8);
        QCOMPARE(recent().first(), "/v/8.vellkeep");
        // Ninth drops the oldest.
        p.add_recent("/v/9.vellkeep");
        QCOMPARE(recent(), QStringList({"/v/9.vellkeep", "/v/8.vellkeep", "/v/7.vellkeep", "/v/6.vellkeep",
                                        "/v/5.vellkeep", "/v/4.vellkeep", "/v/3.vellkeep", "/v/2.vellkeep"}));
        // Present: moves to the front, no duplicate.
        p.add_recent("/v/5.vellkeep");
        QCOMPARE(recent(), QStringList({"/v/5.vellkeep", "/v/9.vellkeep", "/v/8.vellkeep", "/v/7.vellkeep",
                                        "/v/6.vellkeep", "/v/4.vellkeep", "/v/3.vellkeep", "/v/2.vellkeep"}));
        // Case matters.
        p.add_recent("/V/5.VELLKEEP");
        // Paths are compared as exact text, so this spelling is a new entry beside the old one.
        // The list was full, so /v/2 drops out and the size stays 8.
        QCOMPARE(recent().mid(0, 2), QStringList({"/V/5.VELLKEEP", "/v/5.vellkeep"}));
        QCOMPARE(recent().size(), 8);
        // Saved each time.
        Prefs reread;
        QCOMPARE(reread.d["recent"], p.d["recent"]);
    }

    // The recent list holds at most 8: a longer one is read as its first 8
    // text entries, without building the rest, however many there are.
    void long_recent_read_as_first_eight_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("recent");
        QTest::addColumn<QByteArray>("kept");   // a member that must come back unchanged, or empty
        QStringList eight;
        for (int i = 0; i < 8; ++i)
            eight << QString("/r/%1").arg(i);
        // Builds a file with n paths after the optional lead values; the comma before the first
        // path is written only if there is a lead. list(3, "5") gives 5, "/r/0", "/r/1", "/r/2".
        // lockMinutes comes after the list on purpose: it shows that reading goes on correctly
        // once the list has been cut short.
        auto list = [](int n, const QByteArray& lead = QByteArray()) {
            QByteArray t = "{\"recent\": [" + lead;
            for (int i = 0; i < n; ++i)
                t += QByteArray(i || !lead.isEmpty() ? "," : "") + "\"/r/" + QByteArray::number(i) + "\"";
            return t + "], \"lockMinutes\": 3}";
        };
        QTest::newRow("11 paths") << list(11) << eight << QByteArray();
        QTest::newRow("a million paths") << list(1000000) << eight << QByteArray();
        // Text inside a nested object or array is not an entry, so /x, /y and /z must not turn up.
        // Of the nine paths that follow, the first eight count.
        QTest::newRow("other values skipped")
            << list(9, "1, null, {\"a\": [\"/x\"]}, [\"/y\", [\"/z\"]], true") << eight << QByteArray();
        QTest::newRow("fewer than 8") << list(3, "5") << QStringList({"/r/0", "/r/1", "/r/2"}) << QByteArray();
        // Only the list at the top level is cut and filtered. The one inside zeta holds eleven
        // mixed values and must come back whole.
        QTest::newRow("a deeper list of that name is kept")
            << QByteArray("{\"recent\": [\"/a\"], \"zeta\": {\"recent\": [1, \"/b\", 2, 3, 4, 5, 6, 7, 8, 9, 10]}}")
            << QStringList({"/a"}) << QByteArray("zeta");
    }
    void long_recent_read_as_first_eight()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, recent);
        QFETCH(QByteArray, kept);
        TempHome home;
        write_all(home.settings_file(), file);
        Prefs p;
        QStringList got;
        for (const Json& e : p.d["recent"])
            got << qs(e.get<std::string>());
        QCOMPARE(got, recent);
        // The last row has no lockMinutes, so the default of 15 is expected there.
        QCOMPARE(p.d["lockMinutes"], file.contains("lockMinutes") ? Json(3) : Json(15));
        // parse_json() reads the file without the limit on the list, which makes it the measure
        // for what must be unchanged.
        if (!kept.isEmpty())
            QCOMPARE(p.d[kept.toStdString()], parse_json(file)[kept.toStdString()]);
        p.add_recent("/r/5");
        // A path that is in the list already only moves, so eight stay eight. A new one adds an
        // entry: three become four, and one becomes two.
        QCOMPARE(int(p.d["recent"].size()), std::min(8, int(recent.size()) + (recent.contains("/r/5") ? 0 : 1)));
        QCOMPARE(p.d["recent"][0], Json("/r/5"));
    }

    void later_keys_appended_in_order()
    {
        TempHome home;
        Prefs p;
        // Neither key exists yet: indexing creates sideShut as an object and Folders in it. New
        // keys go to the end, behind the defaults.
        p.d["sideShut"]["Folders"] = true;
        // The fraction .25 is exact in binary, so the number can be compared as text in the file.
        p.d["lastAutoUpdate"] = Json{{"version", "1.5.0"}, {"time", 1766112000.25}};
        p.save();
        const QByteArray b = read_all(home.settings_file());
        QVERIFY(b.endsWith(" \"cloudEmail\": \"\",\n"
                           " \"sideShut\": {\n"
                           "  \"Folders\": true\n"
                           " },\n"
                           " \"lastAutoUpdate\": {\n"
                           "  \"version\": \"1.5.0\",\n"
                           "  \"time\": 1766112000.25\n"
                           " }\n"
                           "}"));
    }

    // Each row names the step of a save at which the hook throws. The step travels as an int, so
    // the enum needn't be made known to Qt's test data.
    void interrupted_save_keeps_old_file_data()
    {
        QTest::addColumn<int>("op");
        QTest::newRow("disk full while writing") << int(fileops::Op::Write);
        QTest::newRow("crash before the data is on disk") << int(fileops::Op::Sync);
        QTest::newRow("crash before the rename") << int(fileops::Op::Rename);
    }
    void interrupted_save_keeps_old_file()
    {
        QFETCH(int, op);
        TempHome home;
        Prefs p;
        p.d["lockMinutes"] = 5;
        p.save();
        // This first save runs without the hook, so there is a complete file that can be lost.
        const QByteArray before = read_all(home.settings_file());
        const QString dir = QFileInfo(home.settings_file()).absolutePath();

        // The second record differs from the first and is longer, so even a partly written one
        // would show up in the comparison below.
        p.d["lockMinutes"] = 1;
        p.d["recent"] = Json::array({"/a/long/path/to/a/vault/file.vellkeep"});
        QStringList touched;
        // Called at each file step with the path it works on. Throwing here takes the place of a
        // real failure, and the path is noted first so that the test can see which file was being
        // worked on.
        fileops::set_fault_hook([&](fileops::Op o, const QString& path) {
            if (int(o) == op) {
                touched << path;
                throw FileError(ENOSPC, "No space left on device: " + path.toStdString());
            }
        });
        try {
            p.save();
            QFAIL("save reported success");
        } catch (const std::runtime_error& e) {
            // save() puts its own words in front of the message from the file layer, so the user
            // learns what failed as well as why.
            QVERIFY2(QString::fromUtf8(e.what()).startsWith("Can't save the settings: No space left"), e.what());
        }
        // The hook has to go before the next save, which would otherwise fail too. It also refers
        // to locals of this function and must not outlive them.
        fileops::set_fault_hook({});
        // The failing step never wrote to the settings file itself...
        QCOMPARE(touched.size(), 1);
        // A rename has the settings file as its target, so the path is checked only for the two
        // earlier steps, which must work on another file.
        if (op != int(fileops::Op::Rename))
            QVERIFY(touched[0] != QDir::toNativeSeparators(home.settings_file()));
        // ...which keeps its old bytes, with no temporary file left beside it.
        QCOMPARE(read_all(home.settings_file()), before);
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList({"settings.json"}));

        // The next save writes the new record whole.
        p.save();
        Prefs again;
        // The failed save left the record in memory alone, so the same changes, lockMinutes 1 and
        // the long path, now reach the file.
        QCOMPARE(again.d, p.d);
    }

    void failed_save_keeps_old_file()
    {
        TempHome home;
        Prefs p;
        p.d["lockMinutes"] = 5;
        p.save();
        const QByteArray before = read_all(home.settings_file());
        // A record that cannot be written (text that is not UTF-8).
        p.d["cloudEmail"] = std::string("\xff\xfe");
        // The record accepts the bad bytes; they are refused only when it is turned into JSON
        // text. That has to happen without harm to the file on disk.
        QVERIFY_THROWS_EXCEPTION(std::exception, p.save());
        QCOMPARE(read_all(home.settings_file()), before);
        // A successful save leaves no temporary file behind.
        p.d["cloudEmail"] = "x@y.z";
        // One bad value doesn't spoil the object: once it is replaced, the same Prefs can save
        // again.
        p.save();
        const QStringList left = QDir(QFileInfo(home.settings_file()).absolutePath()).entryList(QDir::Files);
        QCOMPARE(left, QStringList({"settings.json"}));
    }
};

// No widgets are used here, so the tests run without a GUI application.
QTEST_GUILESS_MAIN(TestPrefs)
#include "test_prefs.moc"
