// The files a save leaves behind: who may read them, where they go when the
// vault path is a symbolic link, and what a full disk leaves of the backups
// and the lock file.

#include <QtTest>

#include <cerrno>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "savehelp.h"
#include "tests/support/temphome.h"
#include "tests/support/vaultfixture.h"
#include "vellkeep/shell/prefs.h"
#include "vellkeep/transfer/transfer.h"

using namespace vk;
using namespace vk::test;

namespace {

unsigned mode_of(const QString& p)
{
    struct stat st;
    if (::stat(QFile::encodeName(p).constData(), &st) != 0)
        return 0xFFFF;
    return unsigned(st.st_mode) & 07777u;
}

void chmod_to(const QString& p, unsigned m) { ::chmod(QFile::encodeName(p).constData(), mode_t(m)); }

bool is_link(const QString& p)
{
    struct stat st;
    return ::lstat(QFile::encodeName(p).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

QString octal(unsigned m) { return QString::number(m, 8); }

// The permission bits at a path, as octal text.
QString mode_text(const QString& p) { return octal(mode_of(p)); }

// Makes a folder with a given umask in force, the old one put back after.
struct UmaskScope {
    explicit UmaskScope(mode_t m) : old(::umask(m)) {}
    ~UmaskScope() { ::umask(old); }
    mode_t old;
};

const QString FULL = "No space left on device";

} // namespace

class TestFiles : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    int n = 0;
    mode_t old_umask = 0;

    QString fresh_dir()
    {
        const QString d = tmp.path() + QStringLiteral("/d%1").arg(++n);
        QDir().mkpath(d);
        return d;
    }

private slots:
    void initTestCase()
    {
        qputenv("TZ", "UTC");
        tzset();
        // The usual umask, under which a plain create gives 0644.
        old_umask = ::umask(022);
    }
    void cleanupTestCase() { ::umask(old_umask); }

    // Every file a save or the preferences create is the owner's alone.
    void created_owner_only_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("vault file") << "vault";
        QTest::newRow("backup") << "backup";
        QTest::newRow("temporary file") << "tmp";
        QTest::newRow("lock file") << "lock";
        QTest::newRow("settings.json") << "settings";
    }
    void created_owner_only()
    {
        QFETCH(QString, kind);
        if (kind == "settings") {
            TempHome home;
            Prefs p;
            p.save();
            QCOMPARE(octal(mode_of(home.settings_file())), octal(0600));
            return;
        }
        const QString d = fresh_dir();
        const QString p = d + "/Personal.vellkeep";
        auto v = make_vault(p).first;
        unsigned seen = 0xFFFF;
        if (kind == "lock" || kind == "tmp") {
            // Looked at while the save holds them: just before the rename.
            FaultScope f([&](fileops::Op op, const QString& path) {
                if (op == fileops::Op::Rename && path == p)
                    seen = mode_of(kind == "lock" ? p + ".lock" : p + ".tmp");
            });
            v->put_item(login_data("A", "pw"));
        } else {
            v->put_item(login_data("A", "pw"));
            seen = kind == "vault" ? mode_of(p) : mode_of(d + "/Backups/" + backups_in(d).last());
        }
        QCOMPARE(octal(seen), octal(0600));
    }

    // The permissions a user gave the vault file survive the save, and its
    // backups get the same; so do those of settings.json.
    void user_permissions_kept_data()
    {
        QTest::addColumn<unsigned>("mode");
        QTest::newRow("0600") << 0600u;
        QTest::newRow("0640, shared with a group") << 0640u;
        QTest::newRow("0400, read-only") << 0400u;
    }
    void user_permissions_kept()
    {
        QFETCH(unsigned, mode);
        const QString d = fresh_dir();
        const QString p = d + "/Personal.vellkeep";
        auto v = make_vault(p).first;
        chmod_to(p, mode);
        v->put_item(login_data("A", "pw"));
        QCOMPARE(octal(mode_of(p)), octal(mode));
        QCOMPARE(octal(mode_of(d + "/Backups/" + backups_in(d).last())), octal(mode));

        TempHome home;
        Prefs prefs;
        prefs.save();
        chmod_to(home.settings_file(), mode);
        prefs.d["lockMinutes"] = 3;
        prefs.save();
        QCOMPARE(octal(mode_of(home.settings_file())), octal(mode));
    }

    // A temporary file left by an earlier failed save is made the owner's
    // again when the next save reuses it.
    void left_over_temporary_file_narrowed()
    {
        const QString d = fresh_dir();
        const QString p = d + "/Personal.vellkeep";
        auto v = make_vault(p).first;
        fileops::write_file(p + ".tmp", "old", 0666);
        unsigned seen = 0;
        {
            FaultScope f([&](fileops::Op op, const QString& path) {
                if (op == fileops::Op::Rename && path == p)
                    seen = mode_of(p + ".tmp");
            });
            v->put_item(login_data("A", "pw"));
        }
        QCOMPARE(octal(seen), octal(0600));
    }

    // Someone who can write the vault's folder plants a symbolic link at the
    // name of a file the program is about to create. The link is removed,
    // never written through: its target keeps its bytes and mode, and the
    // file made in its place is a regular file.
    void planted_link_not_followed_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("before");   // planted before the save, or just before the create
        QTest::newRow("temporary file, left over") << "tmp" << true;
        QTest::newRow("temporary file, planted late") << "tmp" << false;
        QTest::newRow("lock file, left over") << "lock" << true;
        QTest::newRow("lock file, planted late") << "lock" << false;
        QTest::newRow("backup") << "backup" << false;
        QTest::newRow("settings temporary file") << "settings" << false;
        QTest::newRow("export file, left over") << "export" << true;
        QTest::newRow("export temporary file") << "export" << false;
    }
    void planted_link_not_followed()
    {
        QFETCH(QString, kind);
        QFETCH(bool, before);
        const QString d = fresh_dir();
        const QString victim = d + "/victim.txt";
        fileops::write_file(victim, "precious", 0644);
        bool planted = false;
        auto plant = [&](const QString& at) {
            if (planted)
                return;
            planted = true;
            QVERIFY(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(at).constData()) == 0);
        };
        // Plants the link just before the program opens a matching name.
        auto late = [&](const std::function<bool(const QString&)>& match) {
            return [&, match](fileops::Op op, const QString& path) {
                if ((op == fileops::Op::Write || op == fileops::Op::CreateExclusive) && match(path))
                    plant(path);
            };
        };

        if (kind == "settings") {
            TempHome home;
            Prefs prefs;
            {
                FaultScope f(late([](const QString& path) { return path.endsWith(".tmp"); }));
                prefs.save();
            }
            QVERIFY(planted);
            QVERIFY(!is_link(home.settings_file()));
        } else if (kind == "export") {
            const QString out = d + "/export.json";
            if (before) {
                plant(out);
                write_export_file(out, "{}");
            } else {
                FaultScope f(late([&](const QString& path) { return path.startsWith(out + "."); }));
                write_export_file(out, "{}");
            }
            QVERIFY(planted);
            QVERIFY(!is_link(out));
            QCOMPARE(fileops::read_file(out), QByteArray("{}"));
            QCOMPARE(mode_text(out), octal(0600));
        } else {
            const QString p = d + "/Personal.vellkeep";
            auto v = make_vault(p).first;
            const QString name = kind == "tmp" ? p + ".tmp" : p + ".lock";
            int pauses = 0;
            set_lock_pause([&](double) { ++pauses; });
            if (before) {
                plant(name);
                v->put_item(login_data("A", "pw"));
            } else {
                FaultScope f(late([&](const QString& path) {
                    return kind == "backup" ? path.startsWith(d + "/Backups/") : path == name;
                }));
                v->put_item(login_data("A", "pw"));
            }
            set_lock_pause(nullptr);
            QVERIFY(planted);
            QCOMPARE(pauses, 0);   // a link is no lock to wait for
            QVERIFY(!is_link(p));
            QCOMPARE(names(*Vault::open(p, PASSWORD)), QStringList({"A"}));
            QVERIFY(!QFile::exists(p + ".lock") && !is_link(p + ".lock"));
            QVERIFY(!is_link(p + ".tmp"));
            if (kind == "backup") {
                const QString b = d + "/Backups/" + backups_in(d).last();
                QVERIFY(!is_link(b));
                QVERIFY(fileops::read_file(b).startsWith('{'));
            }
        }
        QCOMPARE(fileops::read_file(victim), QByteArray("precious"));
        QCOMPARE(mode_text(victim), octal(0644));
    }

    // A regular lock file of another computer is still waited for while it
    // is fresh: only a link or another non-file at its name goes at once.
    void fresh_lock_file_still_waited_for()
    {
        const QString d = fresh_dir();
        const QString p = d + "/Personal.vellkeep";
        auto v = make_vault(p).first;
        fileops::write_file(p + ".lock", "9999 1.0");
        int pauses = 0;
        set_lock_pause([&](double) { ++pauses; });
        QVERIFY_THROWS_EXCEPTION(VaultError, v->put_item(login_data("A", "pw")));
        set_lock_pause(nullptr);
        QCOMPARE(pauses, 100);
        QCOMPARE(fileops::read_file(p + ".lock"), QByteArray("9999 1.0"));
    }

    // The folders the program makes are the owner's alone whatever the
    // umask; folders that exist keep their mode.
    void made_folders_owner_only_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<unsigned>("mask");
        for (const unsigned mask : {0u, 022u}) {
            const QByteArray m = "umask " + QByteArray::number(mask, 8).rightJustified(3, '0');
            QTest::newRow("vault folder, " + m) << "vault" << mask;
            QTest::newRow("Backups, " + m) << "backups" << mask;
            QTest::newRow("application data, " + m) << "appdata" << mask;
        }
    }
    void made_folders_owner_only()
    {
        QFETCH(QString, kind);
        QFETCH(unsigned, mask);
        const QString d = fresh_dir();
        chmod_to(d, 0755);
        if (kind == "appdata") {
            TempHome home;
            UmaskScope u(mode_t(mask));
            Prefs prefs;
            prefs.save();
            const QString app = QFileInfo(home.settings_file()).path();
            QCOMPARE(mode_text(app), octal(0700));
            QCOMPARE(mode_text(QFileInfo(app).path()), octal(0700));   // "Vellicorde" above it
            return;
        }
        const QString p = d + "/new/folders/Personal.vellkeep";
        {
            UmaskScope u(mode_t(mask));
            auto v = make_vault(p).first;
            v->put_item(login_data("A", "pw"));
        }
        if (kind == "vault") {
            QCOMPARE(mode_text(d + "/new/folders"), octal(0700));
            QCOMPARE(mode_text(d + "/new"), octal(0700));
            QCOMPARE(mode_text(d), octal(0755));   // there already: left alone
        } else {
            QCOMPARE(mode_text(d + "/new/folders/Backups"), octal(0700));
        }
    }

    // An existing Backups folder keeps the mode the user gave it.
    void existing_backups_folder_left_alone()
    {
        const QString d = fresh_dir();
        const QString p = d + "/Personal.vellkeep";
        auto v = make_vault(p).first;
        QDir().mkpath(d + "/Backups");
        chmod_to(d + "/Backups", 0750);
        v->put_item(login_data("A", "pw"));
        QCOMPARE(mode_text(d + "/Backups"), octal(0750));
        QCOMPARE(backups_in(d).size(), 1);
    }

    // A link at Backups that another user planted in the vault's folder is
    // taken away and a real folder made: the backups never land in (and
    // pruning never reaches into) the folder it points at. A link of the
    // user's own is followed.
    void backups_link_data()
    {
        QTest::addColumn<bool>("planted");
        QTest::newRow("planted by another user") << true;
        QTest::newRow("the user's own") << false;
    }
    void backups_link()
    {
        QFETCH(bool, planted);
        const QString d = fresh_dir();
        const QString elsewhere = d + "/elsewhere";
        QVERIFY(QDir().mkpath(elsewhere));
        const QString vault_dir = d + "/shared";
        QVERIFY(QDir().mkpath(vault_dir));
        const QString p = vault_dir + "/Personal.vellkeep";
        auto v = make_vault(p).first;
        const QString link = vault_dir + "/Backups";
        QVERIFY(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(link).constData()) == 0);
        if (planted && ::lchown(QFile::encodeName(link).constData(), 65534, 65534) != 0)
            QSKIP("Giving a link another owner needs root");
        v->put_item(login_data("A", "pw"));
        v->put_item(login_data("B", "pw"));
        if (planted) {
            QVERIFY(!is_link(link));
            QCOMPARE(mode_text(link), octal(0700));
            QCOMPARE(backups_in(vault_dir).size(), 2);
            QVERIFY(QDir(elsewhere).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        } else {
            QVERIFY(is_link(link));
            QCOMPARE(QDir(elsewhere).entryList(QDir::Files).size(), 2);
        }
    }

    // A deep value in settings.json or among a vault document's members
    // (kept as they are) is written back at a few times its size, however
    // often the file is saved, and reads back the same.
    void deep_value_rewritten_small_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("settings.json") << "settings";
        QTest::newRow("vault document") << "vault";
    }
    void deep_value_rewritten_small()
    {
        QFETCH(QString, kind);
        QByteArray deep = "[";
        for (int i = 0; i < 200; ++i)
            deep += QByteArray(i ? "," : "") + QByteArray(508, '[') + "1" + QByteArray(508, ']');
        deep += "]";
        const Json extra = parse_json(deep);
        TempHome home;
        QString file;
        if (kind == "settings") {
            file = home.settings_file();
            QDir().mkpath(QFileInfo(file).path());
            fileops::write_file(file, "{\"extra\": " + deep + "}");
            for (int i = 0; i < 2; ++i) {
                Prefs prefs;
                prefs.save();
            }
            QCOMPARE(Prefs().d["extra"], extra);
        } else {
            file = fresh_dir() + "/Personal.vellkeep";
            make_vault(file);
            Json doc = parse_json(fileops::read_file(file));
            doc["extra"] = extra;
            fileops::write_file(file, dump_json_bytes(doc, JSON_COMPACT));
            auto v = Vault::open(file, PASSWORD);
            v->put_item(login_data("A", "pw"));
            v->put_item(login_data("B", "pw"));
            QCOMPARE(parse_json(fileops::read_file(file))["extra"], extra);
        }
        const qint64 size = QFileInfo(file).size();
        QVERIFY2(size < 3 * deep.size(), qPrintable(QString("%1 bytes for a value of %2").arg(size).arg(deep.size())));
    }

    // Saving through a symbolic link writes the link's target and keeps the
    // link; the lock file and the backups are made next to the target.
    void symbolic_link_saved_through_data()
    {
        QTest::addColumn<bool>("relative");
        QTest::addColumn<bool>("chain");
        QTest::newRow("absolute link") << false << false;
        QTest::newRow("relative link") << true << false;
        QTest::newRow("link to a link") << false << true;
    }
    void symbolic_link_saved_through()
    {
        QFETCH(bool, relative);
        QFETCH(bool, chain);
        const QString d = fresh_dir();
        QDir().mkpath(d + "/share/vaults");
        QDir().mkpath(d + "/home");
        const QString real = d + "/share/vaults/Team.vellkeep";
        make_vault(real).first->put_item(login_data("First", "pw"));
        const QString link = d + "/home/Team.vellkeep";
        QString points_to = relative ? QString("../share/vaults/Team.vellkeep") : real;
        if (chain) {
            QVERIFY(QFile::link(real, d + "/home/middle.vellkeep"));
            points_to = d + "/home/middle.vellkeep";
        }
        QVERIFY(::symlink(QFile::encodeName(points_to).constData(), QFile::encodeName(link).constData()) == 0);

        auto v = Vault::open(link, PASSWORD);
        bool lock_at_target = false;
        {
            FaultScope f([&](fileops::Op op, const QString& path) {
                if (op == fileops::Op::Rename && QDir::cleanPath(path) == real)
                    lock_at_target = QFile::exists(real + ".lock");
            });
            v->put_item(login_data("Second", "pw"));
        }
        QVERIFY(is_link(link));
        QVERIFY(lock_at_target);
        QCOMPARE(names(*Vault::open(real, PASSWORD)), QStringList({"First", "Second"}));
        QCOMPARE(backups_in(d + "/share/vaults").size(), 2);
        QVERIFY(!QDir(d + "/home/Backups").exists());
        QVERIFY(!QFile::exists(link + ".lock") && !QFile::exists(link + ".tmp"));
        QVERIFY(!QFile::exists(real + ".lock") && !QFile::exists(real + ".tmp"));
        // Key-slot changes go the same way.
        v->new_recovery_key();
        QVERIFY(is_link(link));
        QVERIFY(!QDir(d + "/home/Backups").exists());
    }

    // The backup holds the old file's bytes however it is made, and keeps
    // them when the vault file has another name that is later written in
    // place (a name the backup must not share).
    void backup_keeps_its_bytes_data()
    {
        QTest::addColumn<bool>("second_name");
        QTest::newRow("the vault file's only name") << false;
        QTest::newRow("a second name of the user's") << true;
    }
    void backup_keeps_its_bytes()
    {
        QFETCH(bool, second_name);
        const QString d = fresh_dir();
        const QString p = d + "/Personal.vellkeep";
        auto v = make_vault(p).first;
        v->put_item(login_data("First", "pw"));
        const QByteArray old = fileops::read_file(p);
        const QString other = d + "/Other.vellkeep";
        if (second_name)
            QCOMPARE(::link(QFile::encodeName(p).constData(), QFile::encodeName(other).constData()), 0);
        const QStringList before = backups_in(d);
        v->put_item(login_data("Second", "pw"));
        QStringList made = backups_in(d);
        for (const QString& b : before)
            made.removeAll(b);
        QCOMPARE(made.size(), 1);
        const QString backup = d + "/Backups/" + made[0];
        QCOMPARE(fileops::read_file(backup), old);
        if (second_name) {
            QFile f(other);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.write("{}");
            f.close();
        }
        QCOMPARE(fileops::read_file(backup), old);
        QCOMPARE(names(*Vault::open(p, PASSWORD)), QStringList({"First", "Second"}));
    }

    // A full disk while copying the old file: the partial backup is deleted,
    // and the good backups survive that save and the next good one.
    void full_disk_keeps_backup_history()
    {
        const QString d = fresh_dir();
        const QString p = d + "/Personal.vellkeep";
        auto v = make_vault(p).first;
        for (int i = 0; i < 10; ++i)
            v->put_item(login_data(QStringLiteral("E%1").arg(i), "pw"));
        const QStringList good = backups_in(d);
        QCOMPARE(good.size(), 10);
        for (int round = 0; round < 3; ++round) {
            FaultScope f([&](fileops::Op op, const QString& path) {
                if (op == fileops::Op::Write && path.startsWith(d + "/Backups/")) {
                    // Part of the copy reached the disk before it filled up.
                    QFile part(path);
                    QVERIFY(part.open(QIODevice::WriteOnly));
                    part.write("{\n \"format\": \"v7q2");
                    part.close();
                    throw FileError(ENOSPC, (FULL + ": " + path).toStdString());
                }
            });
            QVERIFY_THROWS_EXCEPTION(FileError, v->put_item(login_data("Lost", "x")));
        }
        QCOMPARE(backups_in(d), good);
        v->put_item(login_data("Next", "pw"));
        const QStringList after = backups_in(d);
        QCOMPARE(after.size(), 10);
        QCOMPARE(after.mid(0, 9), good.mid(1));
    }

    // Backups cut short or left empty by an earlier version go first when
    // pruning; a complete backup is never deleted to keep one of them.
    void pruning_drops_incomplete_backups_first()
    {
        const QString d = fresh_dir();
        const QString p = d + "/Personal.vellkeep";
        auto v = make_vault(p).first;
        QDir().mkpath(d + "/Backups");
        const QByteArray whole = fileops::read_file(p);
        QStringList complete, broken;
        for (int i = 0; i < 10; ++i) {
            const QString name = QStringLiteral("Personal-20200101-000000-00000%1.vellkeep").arg(i);
            fileops::write_file(d + "/Backups/" + name, whole);
            complete << name;
        }
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("Personal-20300101-000000-00000%1.vellkeep").arg(i);
            fileops::write_file(d + "/Backups/" + name, i == 0 ? QByteArray() : whole.left(whole.size() / (i + 1)));
            broken << name;
        }
        v->put_item(login_data("A", "pw"));
        const QStringList after = backups_in(d);
        QCOMPARE(after.size(), 10);
        for (const QString& b : broken)
            QVERIFY2(!after.contains(b), qPrintable(b));
        QCOMPARE(after.mid(0, 9), complete.mid(1));
    }

    // A lock file this save created but could not write is taken away, so
    // the next save does not wait ten seconds and call the file busy.
    void unwritable_lock_file_removed()
    {
        const QString d = fresh_dir();
        const QString p = d + "/Personal.vellkeep";
        auto v = make_vault(p).first;
        {
            FaultScope f([&](fileops::Op op, const QString& path) {
                if (op == fileops::Op::Write && path == p + ".lock")
                    throw FileError(ENOSPC, (FULL + ": " + path).toStdString());
            });
            QVERIFY_THROWS_EXCEPTION(FileError, v->put_item(login_data("Lost", "x")));
        }
        QVERIFY(!QFile::exists(p + ".lock"));
        int pauses = 0;
        set_lock_pause([&](double) { ++pauses; });
        v->put_item(login_data("Next", "pw"));
        set_lock_pause(nullptr);
        QCOMPARE(pauses, 0);
        QCOMPARE(names(*Vault::open(p, PASSWORD)), QStringList({"Next"}));
    }
};

QTEST_GUILESS_MAIN(TestFiles)
#include "test_files.moc"
