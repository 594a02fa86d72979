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
