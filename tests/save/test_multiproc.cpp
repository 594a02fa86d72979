// Real processes on one vault file: concurrent savers, a lock held by
// another process, and savers killed at any point of a save.
//
// The test binary re-runs itself as the helper process:
//   test_multiproc --helper save <vault> <prefix> <count>
//   test_multiproc --helper hold <lock file> <milliseconds>
//   test_multiproc --helper churn <vault> <first> [<kill at file operation>]

#include <QtTest>

#include <csignal>
#include <cstdio>
#include <random>
#include <set>
#include <thread>

#include "savehelp.h"
#include "tests/support/vaultfixture.h"

using namespace vk;
using namespace vk::test;

namespace {

int run_helper(const QStringList& a)
{
    const QString what = a.value(2);
    if (what == "save") {
        auto v = Vault::open(a.value(3), PASSWORD);
        for (int i = 0; i < a.value(5).toInt(); ++i)
            v->put_item(login_data(a.value(4) + QString::number(i)));
        return 0;
    }
    if (what == "hold") {
        fileops::create_exclusive(a.value(3), "31337 1.0");
        std::printf("held\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(a.value(4).toInt()));
        fileops::remove_file(a.value(3));
        return 0;
    }
    if (what == "churn") {
        auto v = Vault::open(a.value(3), PASSWORD);
        if (a.size() > 5) {
            const int kill_at = a.value(5).toInt();
            auto count = std::make_shared<int>(0);
            fileops::set_fault_hook([count, kill_at](fileops::Op, const QString&) {
                if (++*count == kill_at)
                    ::raise(SIGKILL);
            });
        }
        for (int i = a.value(4).toInt();; ++i) {
            v->put_item(login_data("C" + QString::number(i)));
            std::printf("ack %d\n", i);
            std::fflush(stdout);
        }
    }
    return 2;
}

QString self() { return QCoreApplication::applicationFilePath(); }

} // namespace

class TestMultiProc : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

private slots:
    void two_processes_save_at_once()
    {
        const QString p = tmp.path() + "/two/Shared.vellkeep";
        make_vault(p);
        QProcess a, b;
        a.start(self(), {"--helper", "save", p, "A", "50"});
        b.start(self(), {"--helper", "save", p, "B", "50"});
        QVERIFY(a.waitForFinished(120000) && b.waitForFinished(120000));
        QCOMPARE(a.exitCode(), 0);
        QCOMPARE(b.exitCode(), 0);
        auto v = Vault::open(p, PASSWORD);
        const QStringList all = names(*v);
        QSet<QString> got(all.begin(), all.end());
        QSet<QString> want;
        for (int i = 0; i < 50; ++i)
            want << "A" + QString::number(i) << "B" + QString::number(i);
        QCOMPARE(v->items().size(), size_t(100));
        QCOMPARE(got, want);
        QVERIFY(!QFile::exists(p + ".tmp"));
        QVERIFY(!QFile::exists(p + ".lock"));
    }

    void lock_released_after_a_second()
    {
        const QString p = tmp.path() + "/hold/Held.vellkeep";
        auto v = make_vault(p).first;
        QProcess h;
        h.start(self(), {"--helper", "hold", p + ".lock", "1000"});
        QVERIFY(h.waitForReadyRead(10000));
        QCOMPARE(h.readLine().trimmed(), QByteArray("held"));
        QElapsedTimer t;
        t.start();
        v->put_item(login_data("After the wait"));
        QVERIFY2(t.elapsed() >= 700, qPrintable(QString::number(t.elapsed())));
        QVERIFY(h.waitForFinished(10000));
        QCOMPARE(names(*Vault::open(p, PASSWORD)), QStringList({"After the wait"}));
    }

    // A saver killed at any file operation of its save, or at a random
    // moment: the file always opens, and holds every acknowledged entry.
    // The first rounds kill at each of the first 45 file operations, the
    // next ones further into a run of saves (so entries are acknowledged
    // however slow the build is), the last ones at a random moment.
    void killed_savers()
    {
        const QString p = tmp.path() + "/kill/Killed.vellkeep";
        make_vault(p);
        std::mt19937 rng(12345);
        std::set<int> acked;
        int next = 0;
        for (int round = 0; round < 95; ++round) {
            QProcess c;
            QStringList args{"--helper", "churn", p, QString::number(next)};
            if (round < 45)
                args << QString::number(round + 1);
            else if (round < 70)
                args << QString::number(50 + (round - 45) * 8);
            c.start(self(), args);
            QVERIFY(c.waitForStarted());
            if (round >= 70) {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 120)(rng)));
                c.kill();
            }
            QVERIFY(c.waitForFinished(60000));
            QCOMPARE(c.exitStatus(), QProcess::CrashExit);
            int last = next - 1;
            for (const QByteArray& line : c.readAllStandardOutput().split('\n')) {
                if (line.startsWith("ack ")) {
                    last = line.mid(4).toInt();
                    acked.insert(last);
                }
            }
            next = last + 2;
            // A lock file left by the killed saver is stale for the next one.
            if (QFile::exists(p + ".lock"))
                set_mtime(p + ".lock", double(std::time(nullptr)) - 60);
            auto v = Vault::open(p, PASSWORD);
            const QStringList have = names(*v);
            for (int i : acked)
                QVERIFY2(have.contains("C" + QString::number(i)), qPrintable(QString("lost C%1 in round %2").arg(i).arg(round)));
        }
        QVERIFY(acked.size() > 20);
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == "--helper")
        return run_helper(args);
    TestMultiProc t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_multiproc.moc"
