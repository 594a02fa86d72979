// The main window's sync runs and the settings page's "Cloud sync" card,
// driven offscreen through the real widgets against the stand-in service.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "tests/mainwin/mwfixture.h"
#include "tests/support/cloudaccount.h"
#include "tests/support/standin.h"
#include "tests/support/vaultfixture.h"
#include "vellkeep/core/crypto.h"
#include "vellkeep/core/text.h"
#include "vellkeep/shell/prefs.h"
#include "vellkeep/core/vault.h"
#include "vellkeep/shell/runbg.h"
#include "vellkeep/sync/cloudsync.h"

using namespace vk;

namespace {
const QString EMAIL = QStringLiteral("ada@example.org");
const QString PW = QStringLiteral("account password");

// Finds a button by its exact text. Hidden ones are skipped, so a button on a page that is not
// shown cannot be taken for the visible one.
QPushButton* button(QWidget* root, const QString& text)
{
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisible())
            return b;
    return nullptr;
}
QLineEdit* field(QWidget* root, const QString& text_or_placeholder)
{
    // Matching the current text as well finds a field by its preset value, as with the server
    // address. After setText() the same search no longer matches, so callers keep the pointer.
    for (QLineEdit* e : root->findChildren<QLineEdit*>())
        if (e->isVisible() && (e->placeholderText() == text_or_placeholder || e->text() == text_or_placeholder))
            return e;
    return nullptr;
}
} // namespace

// The service and the account are made once for the class, while init() gives each test a reset
// service holding that account, a reset window fixture and an empty folder. Tests press real
// buttons, wait in settle(), then compare the toast, the vault settings and the service's log.
class TestFileSync : public QObject {
    Q_OBJECT

    std::unique_ptr<test::StandIn> svc;
    test::TestAccount acct;
    test::MwFixture fx;
    std::unique_ptr<QTemporaryDir> dir;

    // A window over a file that gets linked once the window is up, then one
    // quiet run (what the start-up timer would do) so the window holds a live
    // link. Linking after opening keeps the start-up timer out of the counts.
    MainWindow& open_linked(std::shared_ptr<Vault>& v)
    {
        v = test::make_vault(dir->filePath("v.vellkeep")).first;
        MainWindow& w = fx.open(v);
        CloudLink::link(v, svc->base(), EMAIL, PW);
        w.file_cloud_sync(true);
        settle();
        return w;
    }
    QString toast_text(MainWindow& w) { return w.toastw ? w.toastw->text() : QString(); }
    // Runs the event loop until no background job is pending. On a timeout the failure is
    // recorded, but only this helper returns; the test itself goes on.
    void settle() { QTRY_VERIFY_WITH_TIMEOUT(bg_jobs_pending() == 0, 20000); }

private slots:
    void initTestCase()
    {
        svc = std::make_unique<test::StandIn>();
        acct = test::make_account(EMAIL, PW);
    }
    void init()
    {
        svc->reset();
        svc->seed({{"accounts", Json::array({acct.seed()})}});
        fx.reset();
        // The assignment also deletes the previous test's folder with its vault file.
        dir = std::make_unique<QTemporaryDir>();
    }

    void link_and_sync_from_the_card()
    {
        auto v = test::make_vault(dir->filePath("v.vellkeep")).first;
        v->put_item(test::login_data("local"));
        MainWindow& w = fx.open(v);
        w.go("page:settings");
        QLineEdit* server = field(&w, QString::fromUtf8(DEFAULT_CLOUD_SERVER));
        QVERIFY(server);
        server->setText(svc->base());
        QLineEdit* pw = field(&w, "Cloud account master password");
        QVERIFY(pw);
        // no e-mail yet: refused with a red toast
        pw->setText(PW);
        QTest::mouseClick(button(&w, "Link and sync"), Qt::LeftButton);
        QCOMPARE(toast_text(w), QString("Enter the Cloud email and master password"));
        // The refusal comes before anything is stored in the vault.
        QVERIFY(!v->settings().contains("cloud"));
        // the e-mail field follows the server field in the card
        QList<QLineEdit*> edits;
        // The e-mail field has no text to search for, so the known fields and the password fields
        // are ruled out and the last one left is taken.
        for (QLineEdit* e : w.findChildren<QLineEdit*>())
            if (e->isVisible() && e != server && e != pw && e->echoMode() == QLineEdit::Normal &&
                e != w.searchbox)
                edits << e;
        QVERIFY(!edits.isEmpty());
        // The blanks check trimming: the saved cloudEmail must equal EMAIL without them.
        edits.back()->setText("  " + EMAIL + " ");
        QTest::mouseClick(button(&w, "Link and sync"), Qt::LeftButton);
        // Checked before settle(), since the password must leave the field as soon as the run
        // starts, not when it ends.
        QVERIFY(pw->text().isEmpty());
        settle();
        // The one upload is the entry "local"; the account had nothing to send down.
        QCOMPARE(toast_text(w), QString("Synced with the Cloud: 1 up, 0 down"));
        QVERIFY(is_set(v->settings()["cloud"]));
        QCOMPARE(qs(fx.saved_prefs()["cloudEmail"].get<std::string>()), EMAIL);
        QVERIFY(w.last_cloud_sync);
        QVERIFY(w._link);
        // the page now shows the linked card
        w.go("page:settings");
        QVERIFY(button(&w, "Sync now"));
        QVERIFY(button(&w, "Stop syncing"));
    }

    void sync_now_reports_and_retries_after_401()
    {
        std::shared_ptr<Vault> v;
        MainWindow& w = open_linked(v);
        // Drops the requests that open_linked() made, so the counts below cover this press alone.
        svc->clear_log();
        svc->fault({{"action", "sync"}, {"kind", "status"}, {"status", 401},
                    {"json", {{"error", "Signed out - sign in to Keystead again."}}}});
        w.go("page:settings");
        QTest::mouseClick(button(&w, "Sync now"), Qt::LeftButton);
        QVERIFY(w._fsyncing);
        // a second press while it runs starts nothing
        w.file_cloud_sync(false);
        settle();
        // One sync refused with 401, one login, then one repeated sync. A run started by the
        // second press would have added to these counts.
        QCOMPARE(svc->log_of("sync").size(), size_t(2));
        QCOMPARE(svc->log_of("login").size(), size_t(1));
        QCOMPARE(toast_text(w), QString("In sync with the Cloud"));
        QVERIFY(fx.boxes().isEmpty());
    }

    void manual_failure_shows_box_and_drops_link()
    {
        std::shared_ptr<Vault> v;
        MainWindow& w = open_linked(v);
        QVERIFY(w._link);
        // Unlike the 401 above, a 500 on a manual run ends in one warning box, and the window lets
        // go of its link so that a later run has to connect again.
        svc->fault({{"action", "sync"}, {"kind", "status"}, {"status", 500}, {"json", {{"error", "Broken"}}}});
        w.file_cloud_sync(false);
        settle();
        QVERIFY(!w._link);
        QCOMPARE(fx.boxes().size(), 1);
        QVERIFY(fx.boxes()[0].startsWith("warning|Cloud sync|"));
    }

    void stop_syncing()
    {
        std::shared_ptr<Vault> v;
        MainWindow& w = open_linked(v);
        w.go("page:settings");
        // Answering No must leave the link record in place; only the Yes below removes it.
        fx.prompter().buttons << QMessageBox::No;
        QTest::mouseClick(button(&w, "Stop syncing"), Qt::LeftButton);
        QVERIFY(is_set(v->settings()["cloud"]));
        fx.prompter().buttons << QMessageBox::Yes;
        QTest::mouseClick(button(&w, "Stop syncing"), Qt::LeftButton);
        QVERIFY(!v->settings().contains("cloud"));
        QVERIFY(!w._link);
        QVERIFY(button(&w, "Link and sync"));
    }

    void stop_syncing_while_running_asks_to_wait()
    {
        std::shared_ptr<Vault> v;
        MainWindow& w = open_linked(v);
        w.go("page:settings");
        // Holding the answer back for half a second keeps the run going while the button is
        // pressed.
        svc->fault({{"action", "sync"}, {"kind", "stall"}, {"delay", 0.5}});
        w.file_cloud_sync(false);
        QTest::mouseClick(button(&w, "Stop syncing"), Qt::LeftButton);
        QCOMPARE(toast_text(w), QString("A sync is running - try again when it's done."));
        settle();
        // The refused press must not have removed the link, even after the run has ended.
        QVERIFY(is_set(v->settings()["cloud"]));
    }

    void two_step_code_is_asked_for_manual_runs()
    {
        // The secret is set only while seeding and then cleared, because init() seeds the
        // following tests from the same acct.
        acct.totp_secret = "JBFHX9CSUMMI2IFV";
        svc->seed({{"accounts", Json::array({acct.seed()})}});
        acct.totp_secret.clear();
        auto v = test::make_vault(dir->filePath("v.vellkeep")).first;
        MainWindow& w = fx.open(v);
        // The record is written by hand because linking to an account with two-step login would
        // ask for a code before storing anything.
        v->settings()["cloud"] = {{"server", u8(svc->base())}, {"email", u8(EMAIL)},
                                  {"authHash", u8(acct.auth_hash)}, {"wrapKey", u8(b64(acct.wrap))}};
        v->save();
        w.file_cloud_sync(true);
        settle();   // a quiet run gives up silently
        // Shows that the quiet run got as far as the login, so the lack of a prompt is not due to
        // a run that never began.
        QVERIFY(svc->log_of("login").size() >= 1);
        QVERIFY(fx.asked().isEmpty());
        // A code made of blanks only counts as a cancelled prompt.
        fx.answer_text(QString("   "));
        w.file_cloud_sync(false);
        settle();
        QCOMPARE(fx.asked(), QStringList({"Cloud two-step login|Code from your authenticator app for " + EMAIL + ":"}));
        QCOMPARE(toast_text(w), QString("Sync cancelled (two-step code needed)."));
        QVERIFY(!w._link);
    }
};

// The widgets need a full QApplication, which this main creates.
QTEST_MAIN(TestFileSync)
#include "test_filesync.moc"
