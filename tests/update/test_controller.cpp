// The update controller: when checks run, the one job at a time, the
// pending update on a lock, at quit and on the button, the start window's
// auto-install with its 6-hour guard, and the outcome texts.

#include <QtTest>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>

#include <atomic>

#include "tests/mainwin/fakevault.h"
#include "tests/support/testprompter.h"
#include "tests/update/updfixture.h"
#include "vellkeep/core/clock.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/platform/fileops.h"
#include "vellkeep/shell/app.h"
#include "vellkeep/shell/prefs.h"
#include "vellkeep/shell/recoverydialog.h"
#include "vellkeep/start/startwindow.h"

using namespace vk;
using namespace vk::test;

namespace {

// 2026-12-19 10:42:00 UTC (the tests run with TZ=UTC).
constexpr double T0 = 1797676920.0;

// A fake check job: counts its runs, may wait for a gate, and answers with
// an update, nothing new, or a failure.
struct FakeJob {
    // Counted with an atomic because the job runs off the test thread: a test releases the gate
    // while the job is still blocked on it, which could not work on one thread.
    std::atomic<int> runs{0};
    // The record and the installer's path, in the form App keeps as its pending update. Left
    // empty, it means the check found nothing new.
    std::optional<App::PendingUpdate> answer;
    // When set, this wins over answer: the job throws it as an UpdateError.
    QString failure;
    // Null lets the job run straight through. A semaphore made with no permits holds the job until
    // the test releases it, so the test can act while a check is under way.
    std::shared_ptr<QSemaphore> gate;

    // The returned function holds a plain pointer to this object, so the FakeJob must outlive the
    // run. Tests declare it after App, which means it is destroyed first; a test that starts a job
    // therefore calls wait_done() before it ends.
    std::function<std::optional<App::PendingUpdate>()> fn()
    {
        return [this]() -> std::optional<App::PendingUpdate> {
            // Counted before the gate, so a test can wait for runs to reach 1 and know that the
            // job has started and is being held.
            ++runs;
            if (gate)
                gate->acquire();
            // The outcome is read after the gate opens, and a failure is looked at before the
            // answer.
            if (!failure.isEmpty())
                throw UpdateError(failure.toStdString());
            return answer;
        };
    }
};

// Tells an error toast from a normal one by its colour in the style sheet. It doesn't look at
// visibility, so pair it with toast_of().
bool red(MainWindow* w)
{
    return w->toastw->styleSheet().contains("#dc2626");
}

// A hidden toast gives an empty string, so text left over from an earlier message doesn't pass for
// a new one. Qt also counts a widget as not visible while its window is hidden.
QString toast_of(MainWindow* w)
{
    return w->toastw->isVisible() ? w->toastw->text() : QString();
}

} // namespace

// Each test builds its own App on the fixtures made in init(), puts a FakeJob in place of the
// network check, and then drives timers, windows and locks by hand. App takes no arguments, so the
// fixtures have to exist before it is built.
class TestController : public QObject {
    Q_OBJECT

    std::unique_ptr<UpdateEnv> env;
    // Records the message boxes that would be shown, so tests can check their title, text and
    // parent, or that there were none.
    std::unique_ptr<TestPrompter> prompter;
    // Stands still at T0 until a test advances it, which makes the checked times and the age of
    // the last install attempt exact.
    std::unique_ptr<FakeClock> clock;

    // Runs the event loop until the check has ended, for at most 30 s. The check must have set
    // _checking before this is called, or the wait ends at once. On a timeout the macro leaves
    // this helper, not the calling test.
    void wait_done(App& ctl) { QTRY_VERIFY_WITH_TIMEOUT(!ctl._checking, 30000); }

    // Emits the start window's own signal, as if a vault had just been opened there. The main
    // window is read on the next line, so App has to create it during the emit and not later from
    // the event loop.
    MainWindow* open(App& ctl, QString kind = QString())
    {
        emit ctl.start->opened(std::make_shared<FakeVault>(QStringLiteral("/tmp/v/My Vault.vellkeep"), kind));
        return ctl.main.data();
    }

private slots:
    // QtTest calls this before each test function and again for each data row, so no row sees the
    // preferences, launches or clock of another.
    void init()
    {
        env = std::make_unique<UpdateEnv>(true);
        prompter = std::make_unique<TestPrompter>();
        clock = std::make_unique<FakeClock>(T0);
    }
    void cleanup()
    {
        // Locked windows are deleted through the event loop. Running those deletions here lets
        // them finish while the fixtures still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A failed check returns from its test at once and may skip the test's own reset. Clearing
        // the hook here keeps its write errors out of the next test.
        fileops::set_fault_hook({});
        // Released in the reverse of the order in init(), so the environment goes last.
        clock.reset();
        prompter.reset();
        env.reset();
    }

    void without_a_key_nothing_is_scheduled()
    {
        // Swapped for an environment without a key before App is built, because the constructor
        // decides whether the timers exist.
        env = std::make_unique<UpdateEnv>(false);
        App ctl;
        FakeJob job;
        ctl.update_work = job.fn();
        QVERIFY(!ctl.start_timer && !ctl.upd_timer && !ctl.install_timer);
        MainWindow* w = open(ctl);
        // A check asked for by a window is answered with a red toast. The call below names no
        // window and stays silent; neither one starts the job.
        ctl.check_updates(QString(), w);
        QCOMPARE(toast_of(w), QString("This copy doesn't update itself"));
        QVERIFY(red(w));
        ctl.check_updates();
        QCOMPARE(job.runs.load(), 0);
        QVERIFY(!ctl._checking);
        // Even with something pending, a lock installs nothing.
        ctl.pending = env->installer("1.5.0");
        QPointer<MainWindow> pw = w;
        w->lock();
        // The window goes away through the event loop, so the wait also gives an install wrongly
        // set off by the lock a chance to show up.
        QTRY_VERIFY(!pw);
        QVERIFY(env->launches().empty());
    }

    void start_and_six_hour_checks()
    {
        App ctl;
        FakeJob job;
        ctl.update_work = job.fn();
        QVERIFY(ctl.start_timer && ctl.start_timer->isSingleShot() && ctl.start_timer->isActive());
        // The first check comes 3 s after the start, once; the repeating timer below has 6 * 60 *
        // 60 * 1000 = 21600000 ms.
        QCOMPARE(ctl.start_timer->interval(), 3000);
        QVERIFY(ctl.upd_timer && !ctl.upd_timer->isSingleShot() && ctl.upd_timer->isActive());
        QCOMPARE(ctl.upd_timer->interval(), 21600000);

        QVERIFY(fire(ctl.start_timer.get()));
        QVERIFY(ctl._checking);
        wait_done(ctl);
        QCOMPARE(job.runs.load(), 1);
        // The time in the text comes from the fake clock: T0 is 10:42, and 21600 s later it reads
        // 16:42.
        QCOMPARE(ctl.update_status, QString("Up to date (1.4.11) - checked 10:42"));

        // The repeating timer checks again, quietly.
        clock->advance(21600);
        ctl.upd_timer->stop();
        // timeout is a private signal that code outside QTimer can't emit, so it is called by
        // name. The timer is stopped first so that it can't fire by itself as well.
        QMetaObject::invokeMethod(ctl.upd_timer.get(), "timeout");
        wait_done(ctl);
        QCOMPARE(job.runs.load(), 2);
        QCOMPARE(ctl.update_status, QString("Up to date (1.4.11) - checked 16:42"));
        // A timed check that finds nothing new leaves the start window's line empty.
        QVERIFY(ctl.start->status->text().isEmpty());
    }

    // An empty failure stands for a check that finds nothing new. The filter column is the page
    // shown afterwards: success moves the window to page:about, while a failure leaves it on
    // page:updates.
    void outcomes_reach_the_asking_window_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<QString>("filter");
        QTest::newRow("up to date") << "" << "Up to date (1.4.11) - checked 10:42" << "Keystead is up to date"
                                    << "page:about";
        QTest::newRow("failed") << "can't reach updates.example.test (timeout)"
                                << "Last check failed: can't reach updates.example.test (timeout)"
                                << "can't reach updates.example.test (timeout)" << "page:updates";
    }
    void outcomes_reach_the_asking_window()
    {
        QFETCH(QString, failure);
        QFETCH(QString, status);
        QFETCH(QString, toast);
        QFETCH(QString, filter);
        App ctl;
        FakeJob job;
        job.failure = failure;
        ctl.update_work = job.fn();
        MainWindow* w = open(ctl);
        // Starting on another page than page:about makes the move after a successful check
        // visible.
        w->go(QStringLiteral("page:updates"));
        ctl.check_updates(QString(), w);
        wait_done(ctl);
        QCOMPARE(ctl.update_status, status);
        QCOMPARE(toast_of(w), toast);
        QCOMPARE(w->filter, filter);
        QCOMPARE(red(w), !failure.isEmpty());
        w->lock();
    }

    void one_job_at_a_time()
    {
        App ctl;
        FakeJob job;
        // Without permits, the job's first acquire() blocks until release() below.
        job.gate = std::make_shared<QSemaphore>();
        ctl.update_work = job.fn();
        MainWindow* w = open(ctl);
        ctl.check_updates(QString(), w);
        // Waits until the job is really inside its function, so the requests that follow meet a
        // running check.
        QTRY_COMPARE(job.runs.load(), 1);
        // Second press, the timers and a newer website: all ignored.
        ctl.check_updates(QString(), w);
        ctl.check_updates(QStringLiteral("timer"));
        // An ignored press gives no message of its own; the toast comes with the result of the
        // first one.
        QVERIFY(w->toastw->isHidden());
        job.gate->release();
        wait_done(ctl);
        // A second job would have counted itself before reaching the gate, so 1 proves that none
        // was started.
        QCOMPARE(job.runs.load(), 1);
        QCOMPARE(toast_of(w), QString("Keystead is up to date"));
        w->lock();
    }

    void an_asking_window_that_went_hears_nothing()
    {
        App ctl;
        FakeJob job;
        job.gate = std::make_shared<QSemaphore>();
        job.failure = QStringLiteral("update feed answered HTTP 503");
        ctl.update_work = job.fn();
        // A QPointer turns null when the window is deleted, which is what this test has to see
        // before it lets the job finish.
        QPointer<MainWindow> w = open(ctl);
        ctl.check_updates(QString(), w);
        QTRY_COMPARE(job.runs.load(), 1);
        w->lock();
        // Forces the deletion while the job is still held, so the result arrives when the asking
        // window no longer exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!w);
        job.gate->release();
        wait_done(ctl);
        // The failure is still kept as the update status, but it isn't passed on to the start
        // window instead.
        QCOMPARE(ctl.update_status, QString("Last check failed: update feed answered HTTP 503"));
        QCOMPARE(ctl.start->status->text(), QString());
    }

    // The guard holds when the recorded version is the pending one and the attempt is less than
    // 21600 s old. T0 - 1797655321 = 21599 blocks and T0 - 1797655320 = 21600 installs. A
    // different version, a missing time or values of the wrong type count as no earlier attempt.
    void start_window_only_installs_after_the_download_data()
    {
        QTest::addColumn<QByteArray>("last");   // lastAutoUpdate, or empty for none
        QTest::addColumn<bool>("installs");
        QTest::newRow("never tried") << QByteArray() << true;
        QTest::newRow("same version 21599 s ago")
            << QByteArray(R"({"version": "1.5.0", "time": 1797655321.0})") << false;
        QTest::newRow("same version 21600 s ago")
            << QByteArray(R"({"version": "1.5.0", "time": 1797655320.0})") << true;
        QTest::newRow("other version just now")
            << QByteArray(R"({"version": "1.4.12", "time": 1797676920.0})") << true;
        QTest::newRow("damaged record") << QByteArray(R"({"version": 150, "time": "now"})") << true;
        QTest::newRow("no time") << QByteArray(R"({"version": "1.5.0"})") << true;
    }
    void start_window_only_installs_after_the_download()
    {
        QFETCH(QByteArray, last);
        QFETCH(bool, installs);
        App ctl;
        if (!last.isEmpty())
            ctl.prefs->d["lastAutoUpdate"] = Json::parse(last.toStdString());
        FakeJob job;
        job.answer = env->installer("1.5.0");
        job.answer->first.erase("notes");
        ctl.update_work = job.fn();
        ctl.check_updates(QStringLiteral("start"));
        wait_done(ctl);
        // The update is pending in both cases; the guard decides about the automatic install, not
        // about keeping the download.
        QVERIFY(ctl.pending);
        // Without notes the line ends with the blank after the full stop.
        QCOMPARE(ctl.update_status, QString("Keystead 1.5.0 is downloaded and verified. "));
        if (!installs) {
            QCOMPARE(ctl.start->status->text(),
                     QString("Keystead 1.5.0 didn't finish installing last time. It will try again when you "
                             "lock or close Keystead."));
            // With the guard holding, no timer runs and the update waits for a lock or for
            // quitting.
            QVERIFY(!ctl.install_timer->isActive());
            return;
        }
        QCOMPARE(ctl.start->status->text(), QString::fromUtf8("Updating to Keystead 1.5.0\u2026 it restarts by itself."));
        // The start window's install waits 1200 ms, against 300 ms after a lock.
        QCOMPARE(ctl.install_timer->interval(), 1200);
        QVERIFY(fire(ctl.install_timer.get()));
        QCOMPARE(env->launches().size(), size_t(1));
        QCOMPARE(env->launches()[0].path, job.answer->second);
        QCOMPARE(env->launches()[0].args,
                 QString("/SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /CURRENTUSER"));
        QVERIFY(!ctl.pending);
        // This record is what the guard reads on the next check. Its time is T0 because the clock
        // wasn't advanced.
        const Json& rec = ctl.prefs->d["lastAutoUpdate"];
        QCOMPARE(rec["version"], Json("1.5.0"));
        QCOMPARE(rec["time"].get<double>(), T0);
        // A pending check while only the start window shows later on: the
        // guard now holds.
    }

    // The automatic install never quits the program under an open dialog
    // (the recovery key of a vault just made shows once): it waits, timer by
    // timer, until no modal dialog is open, then proceeds.
    void automatic_install_waits_for_an_open_dialog_data()
    {
        QTest::addColumn<bool>("locked");   // the 300 ms install after a lock, or the start window's
        QTest::newRow("start window") << false;
        QTest::newRow("after a lock") << true;
    }
    void automatic_install_waits_for_an_open_dialog()
    {
        QFETCH(bool, locked);
        App ctl;
        FakeJob job;
        job.answer = env->installer("1.5.0");
        ctl.update_work = job.fn();
        QPointer<MainWindow> w;
        // With a main window open, the finished check leaves the update pending, and it is the
        // lock below that starts the 300 ms timer.
        if (locked)
            w = open(ctl);
        ctl.check_updates(QStringLiteral("start"));
        wait_done(ctl);
        if (locked)
            w->lock(QStringLiteral("Locked"));
        const int interval = locked ? 300 : 1200;
        QCOMPARE(ctl.install_timer->interval(), interval);
        {
            RecoveryKeyDialog dlg(ctl.start.get(), QStringLiteral("ABCD-EFGH"), QStringLiteral("/v/a.vellkeep"));
            // open() shows the dialog as modal and returns, where exec() would block the test
            // here.
            dlg.open();
            QCOMPARE(QApplication::activeModalWidget(), &dlg);
            // Three rounds show that the wait renews itself: each firing finds the dialog,
            // launches nothing and keeps the same interval.
            for (int i = 0; i < 3; ++i) {
                QVERIFY(fire(ctl.install_timer.get()));
                QCOMPARE(env->launches().size(), size_t(0));
                QVERIFY(ctl.pending);
                // Waiting must not count as an attempt. A record written here would make the guard
                // block this version for six hours.
                QVERIFY(!ctl.prefs->d.contains("lastAutoUpdate"));
                QCOMPARE(ctl.install_timer->interval(), interval);
            }
            QVERIFY(dlg.isVisible());
            dlg.ack->setChecked(true);
            dlg.accept();
        }
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(fire(ctl.install_timer.get()));
        QCOMPARE(env->launches().size(), size_t(1));
        QVERIFY(!ctl.pending);
        QVERIFY(!ctl.install_timer->isActive());
    }

    void the_guard_line_replaces_the_updating_line()
    {
        App ctl;
        // Makes the launch fail after the attempt has been recorded, which is how the guard comes
        // to hold further down.
        env->launch_error = QStringLiteral("the installer wouldn't start");
        FakeJob job;
        job.answer = env->installer("1.5.0");
        ctl.update_work = job.fn();
        ctl.check_updates();
        wait_done(ctl);
        QVERIFY(fire(ctl.install_timer.get()));
        QVERIFY(ctl.pending);   // stays pending
        QCOMPARE(ctl.update_status, QString("Update not installed: the installer wouldn't start"));
        QVERIFY(ctl.start->status->text().startsWith("Updating to Keystead 1.5.0"));
        QVERIFY(prompter->calls.isEmpty());   // no window asked: no box
        // The next check request runs no job and reports the guard.
        clock->advance(60);
        ctl.check_updates(QStringLiteral("timer"));
        QCOMPARE(job.runs.load(), 1);
        QVERIFY(ctl.start->status->text().contains("didn't finish installing last time"));
    }

    void main_window_open_when_the_download_finishes()
    {
        App ctl;
        FakeJob job;
        job.answer = env->installer("1.5.0");
        ctl.update_work = job.fn();
        QPointer<MainWindow> w = open(ctl);
        ctl.check_updates(QString(), w);
        wait_done(ctl);
        QCOMPARE(ctl.update_status, QString("Keystead 1.5.0 is downloaded and verified. Faster unlock."));
        // While a main window is open nothing installs on a timer; the update is offered by the
        // button and the toast.
        QVERIFY(!ctl.install_timer->isActive());
        QVERIFY(w->upd_btn->isVisible());
        QCOMPARE(w->upd_btn->text(), QString::fromUtf8("\u2B06 Update 1.5.0 - restart"));
        QCOMPARE(toast_of(w), QString("Keystead 1.5.0 is downloaded and checked - it installs when you lock or "
                                      "close Keystead"));
        QCOMPARE(w->filter, QString("page:about"));

        // A later request makes no network access and offers it again.
        w->go(QStringLiteral("page:updates"));
        // The page and the toast are reset so that the second offer can be told from the first.
        w->toastw->hide();
        ctl.check_updates(QString(), w);
        QCOMPARE(job.runs.load(), 1);
        QVERIFY(!ctl._checking);
        QVERIFY(w->toastw->isVisible());
        QCOMPARE(w->filter, QString("page:about"));

        // Locking installs 300 ms later, without a window to tell.
        w->lock(QStringLiteral("Locked"));
        QVERIFY(ctl.start->isVisible());
        QCOMPARE(ctl.install_timer->interval(), 300);
        QVERIFY(fire(ctl.install_timer.get()));
        QCOMPARE(env->launches().size(), size_t(1));
        QVERIFY(!ctl.pending);
    }

    void a_window_opening_while_pending_offers_it()
    {
        App ctl;
        // Set directly, without a check, so the offer seen below can come only from opening the
        // window.
        ctl.pending = env->installer("1.5.0");
        MainWindow* w = open(ctl);
        QVERIFY(w->upd_btn->isVisible());
        QVERIFY(toast_of(w).startsWith("Keystead 1.5.0 is downloaded and checked"));
        w->lock();
    }

    void the_update_button_installs_and_locks()
    {
        App ctl;
        ctl.pending = env->installer("1.5.0");
        QPointer<MainWindow> w = open(ctl);
        QTest::mouseClick(w->upd_btn, Qt::LeftButton);
        QCOMPARE(env->launches().size(), size_t(1));
        QVERIFY(!ctl.pending);
        // The click does the whole sequence: launch, clear pending, lock. Clearing must come
        // before the lock, which would otherwise start the 300 ms timer for the same update.
        QVERIFY(!ctl.main);
        QCOMPARE(ctl.start->status->text(), QString("Updating Keystead"));
        // The lock found nothing pending: no second start.
        QVERIFY(!ctl.install_timer->isActive());
        QVERIFY(ctl.prefs->d["lastAutoUpdate"].is_object());
    }

    void a_failed_start_from_the_button_warns_and_stays_pending()
    {
        App ctl;
        ctl.pending = env->installer("1.5.0");
        MainWindow* w = open(ctl);
        // The installer is replaced after its check.
        QFile f(ctl.pending->second);
        // Truncating and closing the file before the click puts the changed content on disk, where
        // the check made just before the launch finds it.
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write("something else");
        f.close();
        QTest::mouseClick(w->upd_btn, Qt::LeftButton);
        QVERIFY(env->launches().empty());
        QVERIFY(ctl.pending);
        // A refused launch doesn't lock: the same window stays open and is the parent of the
        // warning.
        QCOMPARE(ctl.main.data(), w);
        QCOMPARE(ctl.update_status,
                 QString("Update not installed: the downloaded installer changed on disk - not running it"));
        QCOMPARE(prompter->last("warning").title, QString("Update"));
        QCOMPARE(prompter->last("warning").text, QString("the downloaded installer changed on disk - not running it"));
        QCOMPARE(prompter->last("warning").parent, w);
        // The attempt was recorded all the same.
        QCOMPARE(ctl.prefs->d["lastAutoUpdate"]["version"], Json("1.5.0"));
        QVERIFY(w->upd_btn->isVisible());
        w->lock();
    }

    void nothing_pending_installs_nothing()
    {
        App ctl;
        MainWindow* w = open(ctl);
        // Called with and without a window, since the button passes one and the timers don't;
        // neither may launch, record or show a box.
        ctl.install_now(w);
        ctl.install_now(nullptr);
        QVERIFY(env->launches().empty());
        QVERIFY(!ctl.prefs->d.contains("lastAutoUpdate"));
        QVERIFY(prompter->calls.isEmpty());
        w->lock();
        QVERIFY(!ctl.install_timer->isActive());
    }

    void preferences_that_cannot_be_written_stop_the_attempt()
    {
        App ctl;
        ctl.pending = env->installer("1.5.0");
        const QString settings = ctl.prefs->path;
        // Acts like a full disk for the settings folder: reading and stat still work, other
        // operations there throw. The path is captured by value, so the hook doesn't depend on the
        // preferences object.
        fileops::set_fault_hook([settings](fileops::Op op, const QString& p) {
            if (op != fileops::Op::Read && op != fileops::Op::Stat && p.startsWith(QFileInfo(settings).path()))
                throw FileError(ENOSPC, "No space left on device: " + p.toStdString());
        });
        ctl.install_now(nullptr);
        fileops::set_fault_hook({});
        // The attempt has to be saved before the launch. If it can't be, nothing starts, because
        // the guard would have no record to go by.
        QVERIFY(env->launches().empty());
        QVERIFY(ctl.pending);
        QCOMPARE(ctl.update_status, QString());
    }

    void closing_the_main_window_installs_at_quit()
    {
        App ctl;
        ctl.pending = env->installer("1.5.0");
        // Both timers wait for the event loop that run() starts. The inner one closes the window
        // in a later turn, after open() has returned, as a user would.
        QTimer::singleShot(0, ctl.start.get(), [&] {
            MainWindow* w = open(ctl);
            QTimer::singleShot(0, w, [w] { w->close(); });
        });
        QCOMPARE(ctl.run(), 0);
        QCOMPARE(env->launches().size(), size_t(1));
        // The install at quit records nothing.
        QVERIFY(!ctl.prefs->d.contains("lastAutoUpdate"));
        // The event loop has ended, so a deletion left to it may not have happened yet. Deleting
        // here removes the window before App goes, and does nothing if it is already gone.
        delete ctl.main.data();
    }
};

// Creates a QApplication, which the windows in these tests need.
QTEST_MAIN(TestController)
#include "test_controller.moc"
