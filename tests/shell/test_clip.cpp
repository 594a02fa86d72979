/*
 * Checks how Clip puts a secret on the clipboard, announces it in a toast and takes it away again.
 * Removal is driven by a single-shot timer set from clipSeconds, by clear(), by the destruction of
 * the Clip and by the application quitting; in each case text that someone else has put there
 * since stays. Every test gets a new home, Prefs and Clip, and changes prefs->d before copying,
 * since the value is read at the time of the copy. The tests look directly at the Clip's timer `t`
 * and at `last`, the text it still has to clear.
 */
#include <QtTest>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "tests/support/temphome.h"
#include "vellkeep/shell/clip.h"
#include "vellkeep/shell/prefs.h"

using namespace vk;

namespace {
// The clipboard belongs to the application and outlives each test, which is why init() empties it.
QClipboard* board() { return QGuiApplication::clipboard(); }
} // namespace

class TestClip : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TempHome> home;
    std::unique_ptr<Prefs> prefs;
    QStringList toasts;
    // Declared after prefs and toasts, which it uses, so it is also destroyed before them.
    std::unique_ptr<Clip> clip;

private slots:
    void init()
    {
        home = std::make_unique<test::TempHome>();
        prefs = std::make_unique<Prefs>();
        toasts.clear();
        clip = std::make_unique<Clip>(*prefs, [this](const QString& m) { toasts << m; });
        board()->clear();
    }
    void cleanup()
    {
        // The Clip goes first, while the Prefs it was given still exist.
        clip.reset();
        prefs.reset();
        home.reset();
    }

    void copy_marks_the_secret()
    {
        clip->copy("hunter2", "Password");
        const QMimeData* md = board()->mimeData();
        QVERIFY(md);
        QCOMPARE(md->text(), "hunter2");
        // The length 4 has to be given: without it the array would end at the first zero byte, and
        // the two values below would be empty.
        QCOMPARE(md->data("ExcludeClipboardContentFromMonitorProcessing"), QByteArray("\x01\x00\x00\x00", 4));
        QCOMPARE(md->data("CanIncludeInClipboardHistory"), QByteArray("\x00\x00\x00\x00", 4));
        QCOMPARE(md->data("CanUploadToCloudClipboard"), QByteArray("\x00\x00\x00\x00", 4));
        QCOMPARE(md->data("x-kde-passwordManagerHint"), QByteArray("secret"));
        QCOMPARE(toasts, QStringList({QString::fromUtf8("Password copied \xc2\xb7 clears in 30s")}));
        QCOMPARE(clip->last, std::optional<QString>("hunter2"));
        QVERIFY(clip->t.isActive());
        // The default of 30 seconds, in milliseconds.
        QCOMPARE(clip->t.interval(), 30000);
        QVERIFY(clip->t.isSingleShot());
    }

    void toast_and_timer_data()
    {
        QTest::addColumn<QString>("stored");   // JSON of clipSeconds, "" = missing
        QTest::addColumn<QString>("toast");
        QTest::addColumn<int>("interval");     // 0: timer not started
        QTest::newRow("missing") << "" << QString::fromUtf8("Code copied \xc2\xb7 clears in 30s") << 30000;
        QTest::newRow("zero") << "0" << "Code copied" << 0;
        // Fractions are cut, not rounded: 12.9 becomes 12, both in the toast and in the 12000 ms.
        QTest::newRow("fraction cut") << "12.9" << QString::fromUtf8("Code copied \xc2\xb7 clears in 12s") << 12000;
        // A negative number acts like 0: no time in the toast and no timer.
        QTest::newRow("below zero") << "-5" << "Code copied" << 0;
        // A value that is not a number counts as missing, so the default of 30 applies.
        QTest::newRow("text") << "\"abc\"" << QString::fromUtf8("Code copied \xc2\xb7 clears in 30s") << 30000;
    }
    void toast_and_timer()
    {
        QFETCH(QString, stored);
        QFETCH(QString, toast);
        QFETCH(int, interval);
        // Empty text is not valid JSON, so the missing key is made by erasing it.
        if (stored.isEmpty())
            prefs->d.erase("clipSeconds");
        else
            prefs->d["clipSeconds"] = Json::parse(stored.toStdString());
        clip->copy("123456", "Code");
        QCOMPARE(toasts, QStringList({toast}));
        QCOMPARE(clip->t.isActive(), interval != 0);
        if (interval)
            QCOMPARE(clip->t.interval(), interval);
    }

    void clears_after_clip_seconds()
    {
        prefs->d["clipSeconds"] = 1;
        clip->copy("s3cret", "Password");
        QCOMPARE(board()->text(), "s3cret");
        // The macro keeps the event loop running while it waits, which the one-second timer needs
        // in order to fire.
        QTRY_COMPARE_WITH_TIMEOUT(board()->text(), QString(), 5000);
        QVERIFY(!clip->last);
    }

    void leaves_what_the_user_copied()
    {
        prefs->d["clipSeconds"] = 1;
        clip->copy("s3cret", "Password");
        board()->setText("my own note");
        // The wait is for `last`, because the clipboard text is the same before and after the
        // timer fires and could not show that it has run.
        QTRY_VERIFY_WITH_TIMEOUT(!clip->last, 5000);
        QCOMPARE(board()->text(), "my own note");
    }

    void second_copy_restarts_and_is_compared()
    {
        prefs->d["clipSeconds"] = 1;
        clip->copy("first", "Password");
        clip->copy("second", "Password");
        QCOMPARE(clip->last, std::optional<QString>("second"));
        QTRY_COMPARE_WITH_TIMEOUT(board()->text(), QString(), 5000);

        // A copy with 0 seconds leaves the running timer alone; it then
        // clears the newer text.
        clip->copy("older", "Password");
        // The timer started for "older" keeps running. When it fires, the clipboard is compared
        // with `last`, which is "newer" by then, so the newer text goes although its own setting
        // was 0.
        prefs->d["clipSeconds"] = 0;
        clip->copy("newer", "Code");
        QVERIFY(clip->t.isActive());
        QCOMPARE(toasts.last(), "Code copied");
        QTRY_COMPARE_WITH_TIMEOUT(board()->text(), QString(), 5000);
    }

    void clear_rules()
    {
        // Nothing copied: nothing changes.
        board()->setText("keep");
        clip->clear();
        QCOMPARE(board()->text(), "keep");

        // With 0 seconds no timer runs, so the clearing below can only come from clear().
        prefs->d["clipSeconds"] = 0;
        clip->copy("pw", "Password");
        clip->clear();   // a lock
        QCOMPARE(board()->text(), QString());
        QVERIFY(!clip->last);
        board()->setText("later");
        // The first clear() has emptied `last`, so a second one finds nothing to remove.
        clip->clear();
        QCOMPARE(board()->text(), "later");
    }

    void cleared_when_the_guard_goes_away()
    {
        // 30 seconds is far longer than the test takes, so it is the destructor that clears, not
        // the timer.
        prefs->d["clipSeconds"] = 30;
        clip->copy("pw-of-a-closed-window", "Password");
        clip.reset();
        QCOMPARE(board()->text(), QString());

        // Only if it still holds that text.
        clip = std::make_unique<Clip>(*prefs, [](const QString&) {});
        clip->copy("pw", "Password");
        board()->setText("user text");
        clip.reset();
        QCOMPARE(board()->text(), "user text");
    }

    void cleared_when_application_quits()
    {
        prefs->d["clipSeconds"] = 0;
        clip->copy("pw-at-quit", "Password");
        QCOMPARE(board()->text(), "pw-at-quit");
        // aboutToQuit is a private signal that cannot be emitted from here; calling it by name
        // runs the connected slots without ending the application.
        QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit");
        QCOMPARE(board()->text(), QString());

        // Only if it still holds that text.
        clip->copy("pw-at-quit", "Password");
        board()->setText("user text");
        QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit");
        QCOMPARE(board()->text(), "user text");
    }
};

QTEST_MAIN(TestClip)
#include "test_clip.moc"
