// The application controller: start, hand-over to the main window, the
// return after a lock, the exit status and a failing start.

#include <QtTest>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include "tests/mainwin/fakevault.h"
#include "tests/start/start_fixture.h"
#include "tests/support/temphome.h"
#include "vellkeep/core/appinfo.h"
#include "vellkeep/core/text.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/app.h"
#include "vellkeep/shell/ui.h"
#include "vellkeep/start/startwindow.h"

using namespace vk;
using namespace vk::test;

namespace {

const QString GOOD_PW = QStringLiteral("correct horse battery staple 42");

// topLevelWidgets lists hidden windows too, so a main window that was closed but not yet deleted
// still counts.
int main_windows()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<MainWindow*>(w))
            ++n;
    return n;
}

} // namespace

// Each test gets its own temporary home, and builds its App inside the test body, so the
// controller is gone again before cleanup counts the windows and removes the home.
class TestApp : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> home;

    QString file(const QString& name) const { return home->path(name); }

private slots:
    void init()
    {
        home = std::make_unique<TempHome>();
    }
    void cleanup()
    {
        // A window released with deleteLater lives until its DeferredDelete event is handled, and
        // no event loop runs here. Sending those events first lets the count below find real
        // leftovers only.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(main_windows(), 0);
        home.reset();
    }

    void reuses_the_application_object()
    {
        // Sets another name first, so the comparison below proves that App changes it. Only one
        // QApplication may exist, and the test runner has already made it.
        qApp->setApplicationName("before");
        App ctl;
        QCOMPARE(ctl.qapp, qApp);
        QCOMPARE(QApplication::applicationName(), QString::fromUtf8(APP_NAME));
        QCOMPARE(qApp->styleSheet(), STYLE);
        QVERIFY(!qApp->windowIcon().isNull());
        QVERIFY(!ctl.start->isVisible());
        QVERIFY(!ctl.main);
        QVERIFY(!ctl.pending);
        QCOMPARE(ctl.update_status, QString());
        // Without self-update support nothing is scheduled.
        QCOMPARE(ctl.start->findChildren<QTimer*>().size(), 0);
        // The preferences were written once, with the mode.
        QVERIFY(QFileInfo::exists(app_dir() + "/settings.json"));
    }

    void round_trip_create_lock_unlock()
    {
        // Declared before the controller, which is given a pointer to it, so it is destroyed after
        // the controller.
        SoftYk yk(SoftKey::Present);
        App ctl(&yk);
        ctl.start->show();
        StartWindow& s = *ctl.start;
        // Has to exist before the click: it answers the dialog that shows the recovery key during
        // creation, which the test couldn't do while it waits.
        KeyHand hand;
        const QString path = file("Round.vellkeep");
        s.new_path->setText(path);
        s.np1->setText(GOOD_PW);
        s.np2->setText(GOOD_PW);
        s.ack->setChecked(true);
        QTest::mouseClick(s.create_btn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ctl.main, 30000);
        // A QPointer turns null when its object is destroyed, so the test can watch the window go
        // without touching freed memory.
        QPointer<MainWindow> first = ctl.main;
        QCOMPARE(hand.dialogs, 1);
        QVERIFY(!s.isVisible());
        QVERIFY(first->isVisible());
        QCOMPARE(first->app_ctl, &ctl);
        QCOMPARE(main_windows(), 1);

        first->lock(QStringLiteral("Locked after 15 minutes idle"));
        QVERIFY(s.isVisible());
        // The controller lets go of the window at once, but the window object itself goes later
        // from the event loop. That is why its own pointer is waited for further down.
        QVERIFY(!ctl.main);
        QCOMPARE(s.stack->currentWidget(), s.p_unlock);
        QCOMPARE(s.vault_box->currentData().toString(), path);
        QCOMPARE(s.status->text(), QString("Locked after 15 minutes idle"));
        QVERIFY(s.mode_local->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(!first, 30000);

        // Back in with the password: a new main window.
        s.pw->setText(GOOD_PW);
        QTest::keyClick(s.pw, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(ctl.main, 30000);
        QCOMPARE(main_windows(), 1);
        QPointer<MainWindow> second = ctl.main;
        // Without a reason the status line stays empty.
        second->lock();
        QCOMPARE(s.status->text(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!second, 30000);
    }

    void a_second_vault_opens_no_second_window()
    {
        make_note_vault(file("a.vellkeep"), GOOD_PW);
        App ctl;
        // Two opens of one file give two separate vault objects, each with its own key, so one can
        // be locked while the other stays open.
        std::shared_ptr<VaultInterface> a = Vault::open(file("a.vellkeep"), GOOD_PW, {});
        std::shared_ptr<VaultInterface> b = Vault::open(file("a.vellkeep"), GOOD_PW, {});
        // Emitting the signal directly skips the unlock page. The controller handles it before
        // emit returns, so ctl.main can be read on the next line.
        emit ctl.start->opened(a);
        QPointer<MainWindow> first = ctl.main;
        QVERIFY(first);
        emit ctl.start->opened(b);
        QCOMPARE(ctl.main.data(), first.data());
        QCOMPARE(main_windows(), 1);
        // The extra vault was locked at once.
        QVERIFY(b->vault_key().isEmpty());
        QVERIFY(!a->vault_key().isEmpty());
        first->lock();
        QTRY_VERIFY_WITH_TIMEOUT(!first, 30000);
    }

    void a_pending_update_shows_in_the_new_main_window()
    {
        make_note_vault(file("a.vellkeep"), GOOD_PW);
        App ctl;
        // Set before any main window exists, so the button can get its text only when the window
        // is built on opened.
        ctl.pending.emplace(Json{{"version", "9.9.9"}}, QStringLiteral("/nowhere/setup.exe"));
        emit ctl.start->opened(Vault::open(file("a.vellkeep"), GOOD_PW, {}));
        QPointer<MainWindow> w = ctl.main;
        QVERIFY(w);
        // isHidden asks whether the button itself was hidden, so the answer doesn't depend on its
        // parents being on screen.
        QVERIFY(!w->upd_btn->isHidden());
        QVERIFY2(w->upd_btn->text().contains("9.9.9"), qPrintable(w->upd_btn->text()));
        // Without self-update the lock still brings the start window back.
        w->lock(QStringLiteral("Locked"));
        QVERIFY(ctl.start->isVisible());
        QCOMPARE(ctl.start->status->text(), QString("Locked"));
        QTRY_VERIFY_WITH_TIMEOUT(!w, 30000);
    }

    void a_cloud_vault_locks_back_to_the_cloud_page()
    {
        App ctl;
        QCOMPARE(ctl.start->stack->currentWidget(), ctl.start->p_create);
        // The fake vault reports the cloud kind, so the way back can be tested without a sign-in.
        emit ctl.start->opened(std::make_shared<FakeVault>(QStringLiteral("me@example.com"), QStringLiteral("cloud")));
        QPointer<MainWindow> w = ctl.main;
        QVERIFY(w && w->cloud);
        // Typed after the vault has opened, so the empty field checked below shows that the return
        // from a lock clears it as well.
        ctl.start->c_pw->setText("left over");
        w->lock(QStringLiteral("Signed out - sign in again"));
        StartWindow& s = *ctl.start;
        QVERIFY(s.isVisible());
        QCOMPARE(s.stack->currentWidget(), s.p_cloud);
        QCOMPARE(s.status->text(), QString("Signed out - sign in again"));
        QVERIFY(s.mode_cloud->isChecked());
        QCOMPARE(ctl.prefs->d["mode"], Json("cloud"));
        QCOMPARE(s.c_pw->text(), QString());
        QVERIFY(!ctl.main);
        QTRY_VERIFY_WITH_TIMEOUT(!w, 30000);
    }

    void exit_status_zero_when_the_last_window_closes()
    {
        App ctl;
        // The timer fires once run() has started the event loop. Closing the window inside the
        // loop is what ends it.
        QTimer::singleShot(0, ctl.start.get(), [&] { ctl.start->close(); });
        QCOMPARE(ctl.run(), 0);
    }

    void closing_the_main_window_quits_without_a_lock()
    {
        make_note_vault(file("a.vellkeep"), GOOD_PW);
        App ctl;
        std::shared_ptr<VaultInterface> v = Vault::open(file("a.vellkeep"), GOOD_PW, {});
        // Two steps, each in its own turn of the loop: the first opens the vault and so creates
        // ctl.main, the second closes that window. The hidden start window doesn't keep the
        // program running, as Qt looks at visible windows only.
        QTimer::singleShot(0, ctl.start.get(), [&] {
            emit ctl.start->opened(v);
            QTimer::singleShot(0, ctl.main.data(), [&] { ctl.main->close(); });
        });
        QCOMPARE(ctl.run(), 0);
        QVERIFY(!ctl.start->isVisible());
        // Not locked: the window closed, the keys go when the vault does.
        QVERIFY(ctl.main);
        QVERIFY(!v->vault_key().isEmpty());
    }

    void a_failing_start_is_told()
    {
        // settings.json is a folder: the first save of the preferences fails.
        QVERIFY(QDir().mkpath(app_dir() + "/settings.json"));
        // Must stand before run_app, so that the error message is recorded here instead of waiting
        // for a click.
        TestPrompter answers;
        int argc = 1;
        char name[] = "vellkeep";
        char* argv[] = {name, nullptr};
        QCOMPARE(run_app(argc, argv), 1);
        QCOMPARE(answers.kinds(), QStringList{"critical"});
        QVERIFY2(answers.last("critical").text.startsWith("Keystead couldn't start: "),
                 qPrintable(answers.last("critical").text));
        // The prefix checked above is 25 characters long, so a longer text means that a reason
        // follows it.
        QVERIFY(answers.last("critical").text.size() > 26);
    }
};

QTEST_MAIN(TestApp)
#include "test_app.moc"
