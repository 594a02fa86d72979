// Saving: the failure of every step leaves file and vault as they were;
// the lock file, its stale age and token; backups and their pruning; the
// bytes of the file.

#include <QtTest>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "savehelp.h"
#include "tests/support/vaultfixture.h"
#include "vellkeep/core/clock.h"

using namespace vk;
using namespace vk::test;

namespace {

// Saves real vault files in a temporary folder and checks the bytes on disk, the lock file, the
// backups and the vault in memory. Failures come from FaultScope, whose hook sees each file
// operation with its path and can throw in its place; time comes from FakeClock, and PauseCounter
// stands in for the waits between lock tries. The usual course is to note file bytes and state_of,
// run a save that fails or succeeds, and compare. Where a save failed, a later one often shows
// that the vault still works.
const QString BUSY = "The vault file is busy (another computer is saving it). Try again.";

// Replaces the wait between two lock tries with a counter while it lives, so a test of 100 tries
// at 0.1 s does not take ten seconds. It must be made before the save it is to count.
struct PauseCounter {
    std::shared_ptr<std::atomic<int>> n = std::make_shared<std::atomic<int>>(0);
    PauseCounter()
    {
        // The function captures its own share of the counter and not this object, so it holds no
        // pointer into a PauseCounter that may be gone.
        auto c = n;
        set_lock_pause([c](double s) {
            // QCOMPARE returns from the lambda on a mismatch, so a pause of another length also
            // goes uncounted.
            QCOMPARE(s, 0.1);
            ++*c;
        });
    }
    // Without this the counter would stay in place for the tests that follow.
    ~PauseCounter() { set_lock_pause(nullptr); }
    int value() const { return *n; }
};

// Replaces the whole content if the file exists; existing_file uses this to overwrite a vault.
void touch(const QString& p, const QByteArray& content = QByteArray())
{
    fileops::write_file(p, content);
}

} // namespace

class TestSave : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    int n = 0;

    // A folder for each call keeps the Backups folders apart, since the tests compare their
    // complete listings.
    QString fresh_dir()
    {
        const QString d = tmp.path() + QStringLiteral("/d%1").arg(++n);
        QDir().mkpath(d);
        return d;
    }

private slots:
    void initTestCase()
    {
        // Backup stamps use local time; pin the zone.
        qputenv("TZ", "UTC");
        // Makes the C library read TZ again. With UTC, 1714571101 gives 20240501-134501 in backup
        // names on every machine.
        tzset();
    }

    // Every step of a save that can fail: the error passes unchanged, the
    // vault file keeps its bytes, and the open vault is exactly as before.
    void failure_table_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("where"); // vault, folder, lock, backups, backup, tmp
        QTest::addColumn<bool>("lock_left");
        using O = fileops::Op;
        QTest::newRow("creating the folder") << int(O::MakeDirs) << "folder" << false;
        // An I/O error here is not the same as a lock file that already exists: it passes to the
        // caller at once instead of being tried again.
        QTest::newRow("creating the lock file") << int(O::CreateExclusive) << "lock" << false;
        // A lock file this try made but could not write is taken away again.
        QTest::newRow("writing the lock content") << int(O::Write) << "lock" << false;
        QTest::newRow("creating the backups folder") << int(O::MakeDirs) << "backups" << false;
        QTest::newRow("reading the old file") << int(O::Read) << "vault" << false;
        QTest::newRow("writing the backup") << int(O::Write) << "backup" << false;
        // Pruning is part of the save: if it fails, the save fails, and the vault file must still
        // have its old bytes.
        QTest::newRow("deleting an old backup") << int(O::Remove) << "backup" << false;
        QTest::newRow("writing the temporary file") << int(O::Write) << "tmp" << false;
        QTest::newRow("flushing the temporary file") << int(O::Sync) << "tmp" << false;
        // The hook gets the target of the rename, the vault's path, not the temporary file's.
        QTest::newRow("the rename") << int(O::Rename) << "vault" << false;
    }
    void failure_table()
    {
        QFETCH(int, op);
        QFETCH(QString, where);
        QFETCH(bool, lock_left);
        const QString d = fresh_dir();
        const QString p = d + "/Personal.vellkeep";
        auto v = make_vault(p).first;
        v->put_item(login_data("Kept", "pw"));
        // Ten older backups, so that the save prunes one.
        QDir().mkpath(d + "/Backups");
        // The 2020 stamps sort below the one the save adds, so the eleventh backup pushes out one
        // of these and the Remove step really happens.
        for (int i = 0; i < 10; ++i)
            touch(d + QStringLiteral("/Backups/Personal-20200101-000000-00000%1.vellkeep").arg(i), "old");
        const QByteArray before_bytes = fileops::read_file(p);
        const std::string before_state = state_of(*v);

        // The "backup" rows fall through to p, but that value is not used for the match: a
        // backup's name holds the time of the save, so the hook goes by the folder instead.
        const QString target = where == "folder" ? d
                               : where == "lock" ? p + ".lock"
                               : where == "backups" ? d + "/Backups"
                               : where == "tmp" ? p + ".tmp"
                                                : p;
        // Carries the path, so the comparison below would notice an error that was reworded or
        // replaced on its way out.
        const std::string text = "Input/output error: " + target.toStdString();
        bool fired = false;
        {
            // The scope closes before the checks below; in the row that fails reading the vault,
            // the read_file there would otherwise throw as well.
            FaultScope f([&](fileops::Op o, const QString& path) {
                const bool hit = where == "backup" ? path.startsWith(d + "/Backups/") : path == target;
                if (int(o) == op && hit) {
                    fired = true;
                    throw FileError(EIO, text);
                }
            });
            try {
                v->put_item(login_data("Lost", "x"));
                QFAIL("the save did not fail");
            } catch (const FileError& e) {
                QCOMPARE(std::string(e.what()), text);
            }
        }
        QVERIFY(fired);
        QCOMPARE(fileops::read_file(p), before_bytes);
        // "Lost" was already in the list when the save failed, so the list must have been put
        // back, not just the file left alone.
        QCOMPARE(state_of(*v), before_state);
        QCOMPARE(QFile::exists(p + ".lock"), lock_left);
        QFile::remove(p + ".lock");
        // The next save writes what memory holds: the failed entry is not in it.
        v->save();
        QVERIFY(!QFile::exists(p + ".tmp"));
        QVERIFY(!QFile::exists(p + ".lock"));
        QCOMPARE(names(*Vault::open(p, PASSWORD)), QStringList({"Kept"}));
        // After the good save, memory and disk agree on the rev, so the next save would not take
        // its own file for another computer's.
        QCOMPARE(v->_rev(), disk_doc(p)["rev"]);
    }

    // An edit whose save fails at its last step, after the save stamped
    // the records and merged another computer's save into them in place,
    // leaves the vault exactly as before: the same record objects in the
    // same order, each with the content it had, and the same maps.
    void failed_edit_puts_everything_back_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("merged"); // another computer saved first
        // Ten edits, each with and without another computer's save in between, make 20 rows.
        for (const char* e : {"edit", "add", "trash", "untrash", "delete", "empty trash", "add folder",
                              "rename folder", "delete folder", "any change"})
            for (bool m : {false, true})
                QTest::newRow(qPrintable(QString(e) + (m ? ", merged" : ""))) << QString(e) << m;
    }
    void failed_edit_puts_everything_back()
    {
        QFETCH(QString, edit);
        QFETCH(bool, merged);
        FakeClock clock(1700000000);
        const QString p = fresh_dir() + "/v.vellkeep";
        auto v = make_vault(p).first;
        add_logins(*v, 6);
        const QString work = v->add_folder("Work");
        v->add_folder("Home");
        // Looks the id up by present position, so it is called before the edit that moves or
        // removes entries.
        auto id_at = [&](int i) { return json_text((*v->items()[size_t(i)])["id"]); };
        // Puts three entries into Work, so that deleting that folder has entries to change and not
        // only the folder record.
        for (int i = 0; i < 3; ++i) {
            Json d = (*v->items()[size_t(i)])["d"];
            d["folderId"] = u8(work);
            v->put_item(d, id_at(i));
        }
        // Gives "untrash" and "empty trash" something to work on.
        v->trash(id_at(4), true);
        if (merged) {
            // Newer records on the disk: the failing save assigns them into
            // this vault's records before it fails.
            clock.set(1700000010);
            auto other = Vault::open(p, PASSWORD);
            // Entry 1 is also the one the "delete" row removes, so there the merge and the removal
            // meet on one record. The stamps at 1700000010 are later than those this vault wrote
            // at 1700000000.
            for (int i : {1, 3})
                other->put_item(login_data(QStringLiteral("Other %1").arg(i), "other pw"), id_at(i));
            other->rename_folder(work, "Work (other)");
        }
        // Changed by hand since the last save: the failing save stamps it.
        (*v->items()[5])["d"]["notes"] = "by hand";
        // Later than both earlier times, so a stamp left behind by the failing save would differ
        // from the old one and show in state_of.
        clock.set(1700000020);

        const std::string before = state_of(*v);
        // Copies the handles and not the records; the comparisons with == below thus ask for the
        // same objects in the same order, while state_of covers their content.
        const RecordList items = v->items(), folders = v->folders();
        const std::vector<QString> order = v->_snap_order(), forder = v->_fsnap_order();
        bool fired = false;
        {
            FaultScope f([&](fileops::Op o, const QString& path) {
                // The rename onto the vault is the last step, after stamping, merging, backup and
                // temporary file, so as much as possible has to be undone.
                if (o == fileops::Op::Rename && path == p) {
                    fired = true;
                    throw FileError(EIO, "Input/output error");
                }
            });
            try {
                if (edit == "edit")
                    v->put_item(login_data("Changed", "new pw"), id_at(0));
                else if (edit == "add")
                    v->put_item(login_data("New", "pw"));
                else if (edit == "trash")
                    v->trash(id_at(2), true);
                else if (edit == "untrash")
                    v->trash(id_at(4), false);
                else if (edit == "delete")
                    v->delete_forever(id_at(1));
                else if (edit == "empty trash")
                    v->empty_trash();
                else if (edit == "add folder")
                    v->add_folder("Another");
                else if (edit == "rename folder")
                    v->rename_folder(work, "Renamed");
                else if (edit == "delete folder")
                    v->delete_folder(work);
                else
                    v->change_atomically([&] {
                        (*v->items()[2])["d"]["name"] = "Anything";
                        v->items().erase(v->items().begin());
                        v->save();
                    });
                QFAIL("the save did not fail");
            } catch (const FileError&) {
            }
        }
        QVERIFY(fired);
        QCOMPARE(state_of(*v), before);
        QVERIFY(v->items() == items);
        QVERIFY(v->folders() == folders);
        QVERIFY(v->_snap_order() == order);
        QVERIFY(v->_fsnap_order() == forder);
        // The next save still brings the other computer's records in.
        v->save();
        const QStringList n = names(*v);
        // With merged set, the name has to arrive now, which it could not if the failed save had
        // kept the other computer's rev as already merged. Without it, the name must be absent.
        QCOMPARE(n.contains("Other 1"), merged);
        QCOMPARE((*v->items()[5])["d"]["notes"], Json("by hand"));
    }

    void locked_vault_touches_nothing()
    {
        const QString d = fresh_dir();
        const QString p = d + "/sub/L.vellkeep";
        auto v = make_vault(p).first;
        v->lock();
        // A save normally creates a missing folder, so its absence afterwards shows that the
        // locked check comes before any file operation.
        QDir(d + "/sub").removeRecursively();
        try {
            v->save();
            QFAIL("saved while locked");
        } catch (const VaultError& e) {
            QCOMPARE(QString(e.what()), QString("Vault is locked"));
        }
        QVERIFY(!QDir(d + "/sub").exists());
    }

    // Another saver's fresh lock file for all 100 tries.
    void busy_after_the_tries()
    {
        const QString p = fresh_dir() + "/B.vellkeep";
        auto v = make_vault(p).first;
        const QByteArray bytes = fileops::read_file(p);
        // The file itself is new, which is what counts: the time 1.0 written inside does not make
        // the lock stale.
        touch(p + ".lock", "4242 1.0");
        const std::string state = state_of(*v);
        PauseCounter pauses;
        try {
            v->put_item(login_data("Never"));
            QFAIL("saved without the lock");
        } catch (const VaultError& e) {
            QCOMPARE(QString(e.what()), BUSY);
        }
        // One pause for every try, the last one included.
        QCOMPARE(pauses.value(), 100);
        QCOMPARE(fileops::read_file(p + ".lock"), QByteArray("4242 1.0"));
        QCOMPARE(fileops::read_file(p), bytes);
        // The entry that could not be saved is taken out of the list again.
        QCOMPARE(state_of(*v), state);
    }

    // A lock is stale only when its age is more than 30 seconds. A file time ahead of the clock
    // gives a negative age and counts as fresh, so a computer whose clock runs behind does not
    // steal a lock in use.
    void stale_age_data()
    {
        QTest::addColumn<double>("age");
        QTest::addColumn<bool>("taken");
        QTest::newRow("exactly 30 s") << 30.0 << false;
        QTest::newRow("30.25 s") << 30.25 << true;
        QTest::newRow("31 s") << 31.0 << true;
        QTest::newRow("in the future") << -5.0 << false;
    }
    void stale_age()
    {
        QFETCH(double, age);
        QFETCH(bool, taken);
        const QString p = fresh_dir() + "/S.vellkeep";
        auto v = make_vault(p).first;
        const double m = 1800000000.0;
        touch(p + ".lock", "1 2.0");
        set_mtime(p + ".lock", m);
        // Age is the clock less the file's modification time: 1800000030.25 - 1800000000 = 30.25
        // in the second row. All the ages used are exact in a double, so the limit itself can be
        // tested.
        FakeClock clock(m + age);
        PauseCounter pauses;
        if (taken) {
            v->put_item(login_data("After stale lock"));
            // A stale lock is taken over on the first try, without waiting.
            QCOMPARE(pauses.value(), 0);
            QVERIFY(!QFile::exists(p + ".lock"));
        } else {
            QVERIFY_THROWS_EXCEPTION(VaultError, v->put_item(login_data("x")));
            QCOMPARE(pauses.value(), 100);
            // The lock that was respected is still there after the save gave up.
            QVERIFY(QFile::exists(p + ".lock"));
        }
    }

    // The lock content is "pid time" and is this save's token: a lock file
    // that another saver put in its place is not deleted on release.
    void lock_content_and_token()
    {
        const QString p = fresh_dir() + "/T.vellkeep";
        auto v = make_vault(p).first;
        QByteArray seen;
        {
            FakeClock clock(1700000000.0);
            FaultScope f([&](fileops::Op o, const QString& path) {
                // At the rename the save still holds its lock, so this is the moment to read the
                // content.
                if (o == fileops::Op::Rename && path == p)
                    seen = fileops::read_file(p + ".lock");
            });
            v->save();
        }
        // A whole second is written with ".0"; the second save below shows that a fraction is kept
        // as it is.
        QCOMPARE(seen, QByteArray::number(qint64(::getpid())) + " 1700000000.0");
        {
            FakeClock clock(1700000000.125);
            FaultScope f([&](fileops::Op o, const QString& path) {
                if (o == fileops::Op::Rename && path == p) {
                    seen = fileops::read_file(p + ".lock");
                    // Another computer judged our lock stale and took over.
                    ::unlink(QFile::encodeName(p + ".lock").constData());
                    fileops::write_file(p + ".lock", "9999 1700000031.5");
                }
            });
            v->save();
        }
        QCOMPARE(seen, QByteArray::number(qint64(::getpid())) + " 1700000000.125");
        // Release goes by content: the file no longer holds this save's token, so it is left to
        // the new owner.
        QCOMPARE(fileops::read_file(p + ".lock"), QByteArray("9999 1700000031.5"));
    }

    void file_bytes()
    {
        const QString p = fresh_dir() + "/F.vellkeep";
        auto v = make_vault(p).first;
        // Covers a two-byte letter, an emoji that needs a surrogate pair in JSON, and a quote and
        // a backslash that need escapes.
        Json d = login_data(QString::fromUtf8("Caf\xc3\xa9 \xf0\x9f\x98\x80"), "p\"w\\");
        v->put_item(d);
        const QByteArray raw = fileops::read_file(p);
        QCOMPARE(raw, dump_json_bytes(v->doc(), JSON_FILE));
        // The key order is part of the format, so format comes first.
        QVERIFY(raw.startsWith("{\n \"format\": \"v7q2-tessary-v1\",\n \"app\""));
        QVERIFY(raw.endsWith("\n}"));
        const Json payload = parse_json(dec(v->vault_key(), json_text(v->doc()["data"]), AAD_DATA));
        const QByteArray plain = dec(v->vault_key(), json_text(v->doc()["data"]), AAD_DATA);
        QVERIFY(plain.startsWith("{\"items\":[{\"id\":\""));
        QVERIFY(plain.contains("\"name\":\"Caf\\u00e9 \\ud83d\\ude00\""));
        QVERIFY(plain.endsWith(",\"settings\":{\"purged\":{},\"purgedFolders\":{}}}"));
        for (char c : plain)
            QVERIFY(uchar(c) < 0x80);
        // Reading the payload and writing it again gives the same bytes, so neither key order nor
        // escapes are lost on the way.
        QCOMPARE(dump_json_bytes(payload, JSON_COMPACT), plain);
    }

    // Saves in a row reuse the memory of earlier ones (the text of the
    // payload before, the old file's bytes): whether the payload grows or
    // shrinks, comes after another computer's much smaller save, or the
    // old file is copied to its backup rather than linked, each file is
    // the document's text and its payload the lists as they are.
    void file_bytes_save_after_save()
    {
        const QString d = fresh_dir();
        const QString p = d + "/R.vellkeep";
        auto v = make_vault(p).first;
        // Checks three things after a save: the file is the document's text, its payload equals
        // one built afresh from the lists, and a newly opened vault has the same names. The keys
        // are added as items, folders, settings because the compact texts are compared byte for
        // byte.
        auto expect_saved = [&](const char* step) {
            const QByteArray raw = fileops::read_file(p);
            QVERIFY2(raw == dump_json_bytes(v->doc(), JSON_FILE), step);
            Json payload = Json::object();
            payload["items"] = Json::array();
            for (const auto& r : v->items())
                payload["items"].push_back(*r);
            payload["folders"] = Json::array();
            for (const auto& f : v->folders())
                payload["folders"].push_back(*f);
            payload["settings"] = v->settings();
            QVERIFY2(dec(v->vault_key(), json_text(disk_doc(p)["data"]), AAD_DATA) == dump_json_bytes(payload, JSON_COMPACT),
                     step);
            QVERIFY2(names(*Vault::open(p, PASSWORD)) == names(*v), step);
        };
        // Each step saves twice: a save writes its text where the one
        // before the last was.
        add_logins(*v, 600, "Grown ");
        // The changed note makes the second payload differ from the first, so text left over from
        // an earlier save would show.
        for (int k = 0; k < 2; ++k) {
            (*v->items()[0])["d"]["notes"] = u8(QString::number(k));
            v->save();
            expect_saved("grown");
        }
        // Entries taken off the end do not return on saving: the file still has this vault's own
        // rev, so nothing is merged from it.
        while (v->items().size() > 40)
            v->items().pop_back();
        for (int k = 0; k < 2; ++k) {
            (*v->items()[0])["d"]["notes"] = u8(QString::number(k));
            v->save();
            expect_saved("shrunk");
        }
        add_logins(*v, 900, "Grown again ");
        v->save();
        expect_saved("grown again");
        {
            // Another computer leaves a file of a few entries only.
            auto other = Vault::open(p, PASSWORD);
            while (other->items().size() > 3)
                other->items().pop_back();
            other->save();
        }
        add_logins(*v, 5, "After theirs ");
        v->save();
        expect_saved("after a smaller save elsewhere");
        // The 3 entries the other computer left and the 5 added since. The rest are gone because
        // its save recorded them as removed; an entry merely missing there would have stayed.
        QCOMPARE(v->items().size(), size_t(8));
        add_logins(*v, 700, "Copied ");
        v->save();
        // Gives the vault file a second hard link, which brings about the case where the backup is
        // copied.
        QCOMPARE(::link(QFile::encodeName(p).constData(), QFile::encodeName(d + "/Second name").constData()), 0);
        const QByteArray old = fileops::read_file(p);
        const QStringList before = backups_in(d);
        (*v->items()[3])["d"]["name"] = "Edited";
        v->save();
        expect_saved("backup copied");
        QStringList made = backups_in(d);
        // Leaves just the backup made by the last save, even if that save also pruned an old one.
        for (const QString& b : before)
            made.removeAll(b);
        QCOMPARE(made.size(), 1);
        // The backup must hold the bytes from before the edit.
        QCOMPARE(fileops::read_file(d + "/Backups/" + made[0]), old);
    }

    // The vault file byte for byte: one space of indent per level, ", " never,
    // ": " between key and value, empty lists in place, ASCII escapes, no
    // final line break.
    void file_layout()
    {
        const QString p = fresh_dir() + "/L.vellkeep";
        // The half second must not appear: the times in the file end at 13:45:01.
        FakeClock clock(1714571101.5);
        auto v = make_vault(p).first;
        const SoftYubiKey key = SoftYubiKey::make(std::nullopt);
        v->add_yubikey(QString::fromUtf8("K\xc3\xa9y \xf0\x9f\x94\x91 \"q\"\x7f"), 4242, QByteArray(32, 'c'),
                       key.respond(QByteArray(32, 'c')));
        const Json d = v->doc();
        const Json& s = d["keys"]["yubikeys"][0];
        auto t = [](const Json& j) { return j.get<std::string>(); };
        // Only the values that differ from run to run are read from the document; everything else
        // is literal, so a moved key or a changed indent fails.
        const std::string expected =
            "{\n"
            " \"format\": \"v7q2-tessary-v1\",\n"
            " \"app\": \"Vellicorde Tessary\",\n"
            " \"created\": \"2024-05-01T13:45:01+00:00\",\n"
            " \"kdf\": {\n"
            "  \"type\": \"argon2id\",\n"
            "  \"iterations\": 1,\n"
            "  \"memory\": 8,\n"
            "  \"parallelism\": 1\n"
            " },\n"
            " \"salt\": \"" + t(d["salt"]) + "\",\n"
            " \"requireYubiKey\": false,\n"
            " \"keys\": {\n"
            "  \"password\": \"" + t(d["keys"]["password"]) + "\",\n"
            "  \"recovery\": \"" + t(d["keys"]["recovery"]) + "\",\n"
            "  \"yubikeys\": [\n"
            "   {\n"
            "    \"id\": \"" + t(s["id"]) + "\",\n"
            "    \"name\": \"K\\u00e9y \\ud83d\\udd11 \\\"q\\\"\\u007f\",\n"
            "    \"serial\": 4242,\n"
            "    \"slot\": 2,\n"
            "    \"challenge\": \"" + QByteArray(32, 'c').toBase64().toStdString() + "\",\n"
            "    \"added\": \"2024-05-01T13:45:01+00:00\",\n"
            "    \"blob\": \"" + t(s["blob"]) + "\"\n"
            "   }\n"
            "  ]\n"
            " },\n"
            " \"data\": \"" + t(d["data"]) + "\",\n"
            " \"updated\": \"2024-05-01T13:45:01+00:00\",\n"
            " \"rev\": \"" + t(d["rev"]) + "\"\n"
            "}";
        QCOMPARE(fileops::read_file(p), QByteArray::fromStdString(expected));
        QCOMPARE(cheap_kdf().dump(), std::string(R"({"type":"argon2id","iterations":1,"memory":8,"parallelism":1})"));
    }

    void backup_names_and_bytes()
    {
        const QString d = fresh_dir();
        const QString p = d + "/Personal.vellkeep";
        auto v = make_vault(p).first;
        // Creating a vault finds no older file to keep, so it makes no backup folder.
        QVERIFY(!QDir(d + "/Backups").exists());
        const QByteArray first = fileops::read_file(p);
        {
            // The fraction becomes the six digits of microseconds at the end of the name.
            FakeClock clock(1714571101.123456);
            v->save();
        }
        QCOMPARE(backups_in(d), QStringList({"Personal-20240501-134501-123456.vellkeep"}));
        QCOMPARE(fileops::read_file(d + "/Backups/Personal-20240501-134501-123456.vellkeep"), first);

        // Names without a suffix, or whose only dot is first or last.
        for (const QString& name : {QStringLiteral("plain"), QStringLiteral(".hidden"), QStringLiteral("trail.")}) {
            const QString q = d + "/" + name;
            auto w = make_vault(q).first;
            FakeClock clock(1714571102.5);
            w->save();
            QVERIFY2(QFile::exists(d + "/Backups/" + name + "-20240501-134502-500000"), qPrintable(name));
        }
    }

    void pruning_data()
    {
        QTest::addColumn<QString>("vault");
        QTest::addColumn<QStringList>("present");   // backups there before
        QTest::addColumn<double>("clock");
        QTest::addColumn<QStringList>("gone");      // expected deleted
        QStringList ten;
        for (int i = 0; i < 10; ++i)
            ten << QStringLiteral("Personal-2024010%1-000000-000000.vellkeep").arg(i);
        // Ten and the new one make eleven, and the limit is ten, so the lowest name goes. In the
        // next row nine and one make ten, and nothing does.
        QTest::newRow("oldest of ten goes") << "Personal.vellkeep" << ten << 1714571101.0 << QStringList{ten[0]};
        QTest::newRow("nine: nothing goes") << "Personal.vellkeep" << ten.mid(1) << 1714571101.0 << QStringList{};
        // The clock went back: the new backup sorts lowest but stays.
        QStringList future;
        for (int i = 0; i < 10; ++i)
            future << QStringLiteral("Personal-2030010%1-000000-000000.vellkeep").arg(i);
        // By name the new backup from 2024 would be the first to go; it is passed over, and the
        // oldest of the others goes instead.
        QTest::newRow("clock went back") << "Personal.vellkeep" << future << 1714571101.0 << QStringList{future[0]};
        QStringList upper;
        for (int i = 0; i < 10; ++i)
            upper << QStringLiteral("PERSONAL-2024010%1-000000-000000.VELLKEEP").arg(i);
        QTest::newRow("letter case ignored") << "Personal.vellkeep" << upper << 1714571101.0 << QStringList{upper[0]};
        // Other vaults' backups, however many, are never touched.
        QStringList others;
        // The last digit, i / 10, keeps the names for i = 10 and 11 apart from those for 0 and 1.
        // Each of the four kinds thus has twelve files, more than the limit, and would be pruned
        // if it were counted as this vault's.
        for (int i = 0; i < 12; ++i) {
            others << QStringLiteral("Personal-Old-2024010%1-000000-00000%2.vellkeep").arg(i % 10).arg(i / 10);
            others << QStringLiteral("a-2024010%1-000000-00000%2.vellkeep").arg(i % 10).arg(i / 10);
            others << QStringLiteral("x-2024010%1-000000-00000%2.vellkeep").arg(i % 10).arg(i / 10);
            // The right stem and stamp, but with text after the suffix: the whole name has to
            // match, not only its beginning.
            others << QStringLiteral("Personal-2024010%1-000000-00000%2.vellkeep.bak").arg(i % 10).arg(i / 10);
        }
        QTest::newRow("Personal-Old is another vault") << "Personal.vellkeep" << others << 1714571101.0 << QStringList{};
        // Read as a pattern, this vault's name would also cover the "a-" backups above; the signs
        // in it must stand for themselves.
        QTest::newRow("a.* matches literally") << "a.*" << others << 1714571101.0 << QStringList{};
        QTest::newRow("(x) matches literally") << "(x).vellkeep" << others << 1714571101.0 << QStringList{};
        QTest::newRow("x.* matches literally") << "x.*" << others << 1714571101.0 << QStringList{};
    }
    void pruning()
    {
        QFETCH(QString, vault);
        QFETCH(QStringList, present);
        QFETCH(double, clock);
        QFETCH(QStringList, gone);
        const QString d = fresh_dir();
        const QString p = d + "/" + vault;
        auto v = make_vault(p).first;
        QDir().mkpath(d + "/Backups");
        for (const QString& b : present)
            touch(d + "/Backups/" + b, "x");
        FakeClock c(clock);
        v->save();
        QStringList expected = present;
        for (const QString& g : gone)
            expected.removeAll(g);
        // Splits at the last dot, as the save does: "a.*" gives "a" and ".*", so its backup is
        // "a-20240501-134501-000000.*".
        QString stem = vault.left(vault.lastIndexOf('.'));
        QString suffix = vault.mid(vault.lastIndexOf('.'));
        expected << stem + "-20240501-134501-000000" + suffix;
        expected.sort();
        QCOMPARE(backups_in(d), expected);
    }

    // What lies at the path when a save starts.
    void existing_file_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("other format") << QByteArray("{\"format\": \"other\", \"rev\": \"abc\"}");
        QTest::newRow("not json") << QByteArray("hello");
        // The length is given because the text holds a zero byte, at which the constructor would
        // otherwise stop.
        QTest::newRow("not utf-8") << QByteArray("\xff\xfe{\x00}", 5);
        QTest::newRow("bom") << QByteArray("\xEF\xBB\xBF{}");
        QTest::newRow("json array") << QByteArray("[1, 2]");
        // Valid JSON whose text is the format's name, but no object that could have a format key.
        QTest::newRow("json text") << QByteArray("\"v7q2-tessary-v1\"");
    }
    void existing_file()
    {
        QFETCH(QByteArray, content);
        const QString d = fresh_dir();
        const QString p = d + "/E.vellkeep";
        auto v = make_vault(p).first;
        v->put_item(login_data("Mine"));
        touch(p, content);
        v->save();
        QCOMPARE(names(*Vault::open(p, PASSWORD)), QStringList({"Mine"}));
        bool copied = false;
        for (const QString& b : backups_in(d))
            copied |= fileops::read_file(d + "/Backups/" + b) == content;
        QVERIFY(copied);
    }

    void merges_only_a_new_rev()
    {
        const QString d = fresh_dir();
        const QString p = d + "/M.vellkeep";
        auto a = make_vault(p).first;
        auto b = Vault::open(p, PASSWORD);
        b->put_item(login_data("From B"));
        const QByteArray bs = fileops::read_file(p);
        a->put_item(login_data("From A"));
        // b's save changed the rev, so a's save merges before writing; the entry known only from
        // the disk comes after a's own.
        QCOMPARE(names(*a), QStringList({"From A", "From B"}));
        // The other computer's exact bytes are the newest backup.
        const QStringList bk = backups_in(d);
        QCOMPARE(fileops::read_file(d + "/Backups/" + bk.last()), bs);
        // Same rev: written over without a merge.
        Json doc = disk_doc(p);
        // a wrote the file last and knows its rev, so the save writes the empty list without
        // looking at the entries on disk.
        a->items().clear();
        a->save();
        QVERIFY(names(*Vault::open(p, PASSWORD)).isEmpty());
    }

    void now_text()
    {
        // The fraction is cut off and not rounded: .999 still gives second 01.
        FakeClock clock(1714571101.999);
        QCOMPARE(_now(), QString("2024-05-01T13:45:01+00:00"));
    }
};

QTEST_GUILESS_MAIN(TestSave)
#include "test_save.moc"
