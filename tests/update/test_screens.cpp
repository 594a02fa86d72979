// The update screens of the main window: the Updates card with and without
// self-update, the Updates page with the versions, the web service's version
// check and the update button.

#include <QtTest>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSemaphore>

#include <atomic>

#include "tests/mainwin/fakevault.h"
#include "tests/support/findwidget.h"
#include "tests/support/testprompter.h"
#include "tests/update/updfixture.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/app.h"
#include "vellkeep/shell/runbg.h"
#include "vellkeep/start/startwindow.h"

using namespace vk;
using namespace vk::test;

namespace {

// Compared with whole label texts, so any change of wording in the card must be made here too.
const QString NOT_SELF = QStringLiteral(
    "This copy doesn't update itself (only the installed Windows app does). Get new versions from Vellicorde.");
// The host in the text is the default one of UpdateEnv. It shows that the card takes the name from
// the feed settings.
const QString CHECKS = QStringLiteral(
    "Keystead checks updates.example.test when it starts, every 6 hours, and right away when your Keystead website "
    "is on a newer version. Updates are signed by Vellicorde; a download that doesn't match is thrown away.");

// The texts of the labels now on the window's page area, in layout order.
QStringList page_texts(MainWindow* w)
{
    QStringList out;
    // isHidden speaks of the label itself and not of its parents, so labels count even when the
    // window isn't on screen.
    for (QLabel* l : w->p_other->findChildren<QLabel*>())
        if (!l->isHidden() || l->isVisibleTo(w->p_other))
            out << l->text();
    return out;
}

// Gives null when the page has no such button, which the tests use to prove its absence.
QPushButton* page_button(MainWindow* w, const QString& text) { return button(w->p_other, text); }

} // namespace

// Each test opens a fake vault through a real App with its feed check replaced by a counter. The
// window then runs its true course, and `runs` tells whether a check was started.
class TestScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<UpdateEnv> env;
    std::unique_ptr<TestPrompter> prompter;
    std::unique_ptr<App> ctl;
    // Atomic because the update work may run on a background thread while the test reads the
    // count.
    std::atomic<int> runs{0};

    MainWindow* open(bool with_key, const QString& kind = QString())
    {
        // The env comes before the App, so the feed settings and the launcher are in place when
        // the controller starts.
        env = std::make_unique<UpdateEnv>(with_key);
        ctl = std::make_unique<App>();
        // Must be set before the vault opens, so that no check can reach the network. An empty
        // result means that nothing newer was found.
        ctl->update_work = [this]() -> std::optional<App::PendingUpdate> {
            ++runs;
            return std::nullopt;
        };
        // Stands for the user opening a vault in the start window. The App answers the signal by
        // making the main window, which is why ctl->main can be read right after it.
        emit ctl->start->opened(std::make_shared<FakeVault>(QStringLiteral("/tmp/v/My Vault.vellkeep"), kind));
        return ctl->main.data();
    }

private slots:
    void init()
    {
        prompter = std::make_unique<TestPrompter>();
        runs = 0;
    }
    void cleanup()
    {
        if (ctl && ctl->main)
            ctl->main->lock();
        // Outside a running event loop, deferred deletions stay queued. They are carried out here,
        // while the controller and the env still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The controller goes before the env, whose destructor clears the launcher and the feed
        // settings.
        ctl.reset();
        env.reset();
        prompter.reset();
    }

    void card_of_a_copy_that_does_not_update_itself()
    {
        MainWindow* w = open(false, QStringLiteral("cloud"));
        w->go(QStringLiteral("page:about"));
        QStringList t = page_texts(w);
        QVERIFY(t.contains("Updates"));
        QVERIFY(t.contains(NOT_SELF));
        QVERIFY(!page_button(w, "Check for updates now"));
        QVERIFY(!t.join("\n").contains("Keystead website ("));
        // The website line shows once the service's version is known.
        w->server_version = QStringLiteral("1.4.12");
        // The page reads the version while it is built, so it has to be opened again to show the
        // new one.
        w->go(QStringLiteral("page:about"));
        t = page_texts(w);
        QVERIFY2(t.contains(QString::fromUtf8("Keystead website (): 1.4.12   \u00B7   this app: 1.4.11")),
                 qPrintable(t.join("|")));
    }

    void card_with_self_update()
    {
        MainWindow* w = open(true);
        w->go(QStringLiteral("page:about"));
        QStringList t = page_texts(w);
        QVERIFY(t.contains(CHECKS));
        QVERIFY(!t.contains(NOT_SELF));
        QVERIFY(!t.join("\n").contains("Up to date"));   // no status before a check
        QPushButton* b = page_button(w, "Check for updates now");
        QVERIFY(b);
        // The click is made on another page on purpose: the test then shows that the finished
        // check leads to the About page.
        w->go(QStringLiteral("page:updates"));
        QTest::mouseClick(page_button(w, "Check for updates now"), Qt::LeftButton);
        // The check ends on its own time, so the test waits for the flag to fall before it looks
        // at the count and the toast.
        QTRY_VERIFY_WITH_TIMEOUT(!ctl->_checking, 30000);
        QCOMPARE(runs.load(), 1);
        QCOMPARE(w->toastw->text(), QString("Keystead is up to date"));
        QCOMPARE(w->filter, QString("page:about"));
        // The About page was built anew with the status line.
        t = page_texts(w);
        QVERIFY(t.contains(ctl->update_status));
        QVERIFY(ctl->update_status.startsWith("Up to date (1.4.11) - checked "));
        // A vault file has no website line.
        QVERIFY(!t.join("\n").contains("Keystead website ("));
    }

    void versions_page_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("website");   // the website line, or "" for none
        QTest::newRow("vault file") << "" << "" << "";
        QTest::newRow("cloud, checking") << "cloud" << "" << QString::fromUtf8("Website (Cloud): checking\u2026");
        QTest::newRow("cloud, known") << "cloud" << "1.4.12" << "Website (Cloud): Keystead 1.4.12";
    }
    void versions_page()
    {
        QFETCH(QString, kind);
        QFETCH(QString, version);
        QFETCH(QString, website);
        MainWindow* w = open(true, kind);
        // Set before the page is opened, as in the card test. The empty version of the second row
        // stands for a service that hasn't answered yet.
        w->server_version = version;
        w->go(QStringLiteral("page:updates"));
        const QStringList t = page_texts(w);
        QVERIFY(t.contains("Versions"));
        // The system the program runs on, not the one it was first made for.
        QVERIFY2(t.contains("This app: Keystead for Linux 1.4.11"), qPrintable(t.join("|")));
        QVERIFY(t.join("\n").contains("phone app"));
        const bool has_site = t.join("\n").contains("Website (");
        // Must hold both ways: a cloud vault has a website line, a vault file has none.
        QCOMPARE(has_site, !website.isEmpty());
        if (!website.isEmpty()) {
            QVERIFY2(t.contains(website), qPrintable(t.join("|")));
            QVERIFY(t.join("\n").contains("The website keeps itself up to date."));
        }
    }

    void service_version_check_data()
    {
        QTest::addColumn<QString>("answer");   // "<throw>": the query fails
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("checks");
        QTest::newRow("newer") << "1.4.12" << "1.4.12" << 1;
        // By this row a beta of the same number counts as newer than 1.4.11 and starts a check.
        QTest::newRow("newer beta") << "1.4.11-beta2" << "1.4.11-beta2" << 1;
        QTest::newRow("equal") << "1.4.11" << "1.4.11" << 0;
        // Parts are compared as numbers, and 9 is below 11. Compared as text, "1.4.9" would come
        // out as the newer one.
        QTest::newRow("older") << "1.4.9" << "1.4.9" << 0;
        QTest::newRow("equal with .0") << "1.4.11.0" << "1.4.11.0" << 0;
        QTest::newRow("empty answer") << "" << "before" << 0;
        QTest::newRow("failing query") << "<throw>" << "before" << 0;
    }
    void service_version_check()
    {
        QFETCH(QString, answer);
        QFETCH(QString, stored);
        QFETCH(int, checks);
        MainWindow* w = open(true, QStringLiteral("cloud"));
        // A mark that shows whether an answer was stored: an empty answer or a failing query must
        // leave it as it is.
        w->server_version = QStringLiteral("before");
        std::atomic<bool> asked{false};
        // `asked` is held by reference, so the test must not end before the query has run. The
        // wait below sees to that.
        w->server_version_query = [answer, &asked]() -> QString {
            asked = true;
            if (answer == "<throw>")
                throw std::runtime_error("offline");
            return answer;
        };
        w->check_server_version();
        // In the last two rows the stored value is right from the start, so `asked` is what keeps
        // this wait from ending too early.
        QTRY_VERIFY_WITH_TIMEOUT(asked.load() && w->server_version == stored && !ctl->_checking, 30000);
        // An answer still queued is delivered here and may start a check, hence the second wait
        // before the count is read.
        QCoreApplication::processEvents();
        QTRY_VERIFY_WITH_TIMEOUT(!ctl->_checking, 30000);
        QCOMPARE(runs.load(), checks);
        // The quiet check tells nobody.
        QVERIFY(w->toastw->isHidden());
    }

    void a_newer_service_while_pending_offers_the_update_again()
    {
        MainWindow* w = open(true, QStringLiteral("cloud"));
        ctl->pending = env->installer("1.5.0");
        QVERIFY(w->upd_btn->isHidden());
        // The service reports the very version that is already downloaded. It is newer than
        // 1.4.11, but another feed check would bring nothing, so `runs` stays 0.
        w->server_version_query = [] { return QStringLiteral("1.5.0"); };
        w->check_server_version();
        QTRY_VERIFY_WITH_TIMEOUT(w->upd_btn->isVisible(), 30000);
        QCOMPARE(runs.load(), 0);
        QVERIFY(w->toastw->text().startsWith("Keystead 1.5.0 is downloaded and checked"));
    }

    void a_window_gone_before_the_answer_is_left_alone()
    {
        MainWindow* w = open(true, QStringLiteral("cloud"));
        auto gate = std::make_shared<QSemaphore>();
        // The query holds its own share of the gate and blocks until the release, so the answer
        // can't arrive while the window still exists.
        w->server_version_query = [gate] {
            gate->acquire();
            return QStringLiteral("9.0");
        };
        w->check_server_version();
        QPointer<MainWindow> pw = w;
        w->lock();
        // lock() leaves the deletion to the event loop. It is forced here so that the window is
        // really gone before the gate opens.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!pw);
        gate->release();
        // Only when no background job is left is the count final. The answer 9.0 would have
        // started a check had the window lived.
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
        QCOMPARE(runs.load(), 0);
    }

    void the_update_button_without_a_controller_does_nothing()
    {
        MainWindow* w = open(true);
        ctl->pending = env->installer("1.5.0");
        w->show_update_ready(QStringLiteral("1.5.0"));
        // The window loses its controller while the button is already offered. A click must then
        // neither start the installer nor use up the pending update.
        w->app_ctl = nullptr;
        QTest::mouseClick(w->upd_btn, Qt::LeftButton);
        QVERIFY(env->launches().empty());
        QVERIFY(ctl->pending);
    }
};

// These tests build real widgets, so they need the full application object.
QTEST_MAIN(TestScreens)
#include "test_screens.moc"
