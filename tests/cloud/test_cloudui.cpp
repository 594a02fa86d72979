// The cloud pages driven as a user would, offscreen, against the stand-in
// over TLS: sign-in from the start window (password, code, refusals and the
// return to the sign-in page), the main window on the account (reload,
// another client's change, "Signed out", a lock during a slow reload) and
// the account's settings page.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

#include "tests/support/cloudaccount.h"
#include "tests/support/findwidget.h"
#include "tests/support/softfido.h"
#include "tests/support/standin.h"
#include "tests/support/temphome.h"
#include "tests/support/testprompter.h"
#include "vellkeep/items/entrylist.h"
#include "vellkeep/cloud/cloudvault.h"
#include "vellkeep/core/crypto.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/text.h"
#include "vellkeep/keys/seckey.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/platform/webauthn.h"
#include "vellkeep/shell/prefs.h"
#include "vellkeep/shell/runbg.h"
#include "vellkeep/start/startwindow.h"
#include "vellkeep/tools/otp.h"

using namespace vk;
using vk::test::StandIn;
using vk::test::TestAccount;

Q_DECLARE_METATYPE(std::shared_ptr<vk::VaultInterface>)

namespace {

constexpr qint64 NOW = 1700000000;

QStringList label_texts(QWidget* root)
{
    QStringList out;
    for (QLabel* l : root->findChildren<QLabel*>())
        out << l->text();
    return out;
}

} // namespace

class TestCloudUi : public QObject {
    Q_OBJECT

    std::unique_ptr<StandIn> svc;
    std::unique_ptr<vk::test::TempHome> home;
    std::unique_ptr<Prefs> prefs;
    std::unique_ptr<vk::test::TestPrompter> prompter;
    TestAccount ada;

    void seed(bool two_step = false)
    {
        ada.totp_secret = two_step ? QStringLiteral("JBSWY3DPEHPK3PXP") : QString();
        Json rec = ada.seed();
        rec["items"] = Json::array({{{"id", "e1"},
                                     {"data", u8(ada.item_data("e1", {{"name", "Mail"}, {"type", "login"}, {"folderId", ""}}))},
                                     {"updated_at", NOW - 100},
                                     {"deleted_at", nullptr}}});
        svc->seed({{"accounts", Json::array({rec})}});
    }

    // Fills the sign-in page and presses Return in the password field.
    void sign_in(StartWindow& s, const QString& email, const QString& password)
    {
        s.show_cloud();
        s.c_server->setText(svc->base());
        s.c_email->setText(email);
        s.c_pw->setText(password);
        QTest::keyClick(s.c_pw, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
    }

    // Ada with one security key on the soft key bus: offered as the second
    // step (`key_step`) and set up for password-less sign-in. `other_key`
    // registers a different public key under the credential's id, so the
    // service refuses what the key signs; `other_secret` seals the account
    // key under a PRF secret the key doesn't give.
    void seed_key(const vk::test::SoftFido::Credential& cred, bool key_step, bool other_key = false,
                  bool other_secret = false)
    {
        const QByteArray salt = random_bytes(32);
        ada.totp_secret.clear();
        const QByteArray secret = other_secret ? random_bytes(32) : vk::test::prf_output(cred, salt);
        vk::test::SoftFido spare;
        const QByteArray point =
            vk::test::public_point((other_key ? spare.add_credential("127.0.0.1") : cred).key.get());
        Json rec = ada.seed();
        rec["keyStep"] = key_step;
        rec["keys"] = Json::array({{{"id", u8(b64u(cred.id))},
                                    {"name", "soft"},
                                    {"publicKey", u8(b64(point))},
                                    {"prfSalt", u8(b64u(salt))},
                                    {"prfKey", u8(enc(split(secret, "passkey/").second, ada.vault_key, AAD_VAULT_KEY))}}});
        svc->seed({{"accounts", Json::array({rec})}});
    }

    std::shared_ptr<VaultInterface> open_vault()
    {
        StartWindow s(*prefs);
        QSignalSpy spy(&s, &StartWindow::opened);
        sign_in(s, ada.email, ada.password);
        if (spy.count() != 1)
            return nullptr;
        return spy.at(0).at(0).value<std::shared_ptr<VaultInterface>>();
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<std::shared_ptr<VaultInterface>>();
        svc = std::make_unique<StandIn>();
        ada = vk::test::make_account("ada@example.org", "correct horse battery");
    }

    void init()
    {
        svc->reset();
        svc->set_clock(NOW);
        home = std::make_unique<vk::test::TempHome>();
        prompter = std::make_unique<vk::test::TestPrompter>();
        prefs = std::make_unique<Prefs>();
    }

    void cleanup()
    {
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
        prefs.reset();
        prompter.reset();
        home.reset();
    }

    void password_sign_in_remembers_address_and_email()
    {
        seed();
        StartWindow s(*prefs);
        QSignalSpy spy(&s, &StartWindow::opened);
        sign_in(s, "  ADA@example.org ", ada.password);
        QCOMPARE(spy.count(), 1);
        QVERIFY(s.c_pw->text().isEmpty());
        QCOMPARE(prefs->d["cloudEmail"], Json("ada@example.org"));
        QCOMPARE(prefs->d["cloudServer"], Json(u8(svc->base())));
        auto v = spy.at(0).at(0).value<std::shared_ptr<VaultInterface>>();
        QCOMPARE(v->kind(), QStringLiteral("cloud"));
        QCOMPARE(v->items().size(), size_t(1));
    }

    void refusals_keep_the_page()
    {
        seed();
        StartWindow s(*prefs);
        QSignalSpy spy(&s, &StartWindow::opened);
        sign_in(s, ada.email, "wrong");
        QCOMPARE(spy.count(), 0);
        QCOMPARE(s.status->text(), QStringLiteral("Wrong email or master password."));
        QVERIFY(s.c_btn->isEnabled());
        QCOMPARE(s.c_pw->selectedText(), QStringLiteral("wrong"));
        // The checks before any request.
        s.c_server->setText("");
        s.c_email->setText("");
        s.cloud_sign_in();
        QCOMPARE(s.status->text(), QStringLiteral("Enter the Keystead server address."));
        s.c_server->setText(svc->base());
        s.cloud_sign_in();
        QCOMPARE(s.status->text(), QStringLiteral("Enter your email."));
    }

    // A refusal as long as the client shows (1000 characters) scrolls in
    // the status line; the page above keeps the room its fields need.
    void long_refusal_leaves_the_page_whole()
    {
        seed();
        StartWindow s(*prefs);
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        QString text;
        while (text.size() < 1000)
            text += QStringLiteral("The service is being moved and refuses sign-ins until it is done. ");
        text.truncate(1000);
        svc->fault({{"action", "login"}, {"kind", "status"}, {"status", 403}, {"json", {{"error", u8(text)}}}});
        const QSize window = s.size();
        sign_in(s, ada.email, ada.password);
        QCOMPARE(s.status->text(), text);
        QCoreApplication::processEvents();
        auto* area = qobject_cast<QScrollArea*>(s.status->parentWidget()->parentWidget());
        QVERIFY(area);
        QVERIFY(area->height() <= s.status->fontMetrics().lineSpacing() * 3 + 2);
        QVERIFY(area->verticalScrollBar()->maximum() > 0);
        QCOMPARE(s.size(), window);
        for (QWidget* field : std::initializer_list<QWidget*>{s.c_server, s.c_email, s.c_pw, s.c_btn, s.c_key})
            QVERIFY2(field->height() >= field->minimumSizeHint().height(), qPrintable(field->objectName()));
        // A short text takes one line, an empty one none.
        s.show_cloud(QStringLiteral("Signed out."));
        QTRY_VERIFY(area->height() <= s.status->fontMetrics().lineSpacing() + 2);
        s.show_cloud();
        QTRY_COMPARE(area->height(), 0);
    }

    void two_step_code_page()
    {
        seed(true);
        StartWindow s(*prefs);
        s.show();
        QSignalSpy spy(&s, &StartWindow::opened);
        sign_in(s, ada.email, ada.password);
        QCOMPARE(s.stack->currentWidget(), s.p_twostep);
        QVERIFY(s.c_pw->text().isEmpty());
        QVERIFY(s.t_code->isVisible());
        QVERIFY(!s.t_keybtn->isVisible());
        QVERIFY(!s.t_or->isVisible());
        // A wrong code keeps the page and the typed code.
        s.t_code->setText("000000");
        QTest::keyClick(s.t_code, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
        QVERIFY(s.status->text().contains("isn't right"));
        QCOMPARE(s.stack->currentWidget(), s.p_twostep);
        QCOMPARE(s.t_code->text(), QStringLiteral("000000"));
        QVERIFY(s.t_codebtn->isEnabled());
        // "Too many" sends the user back to the sign-in page.
        svc->fault({{"action", "login_2fa"}, {"kind", "status"}, {"status", 429}, {"json", {{"error", "Too many tries."}}}});
        s.twostep_code();
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
        QCOMPARE(s.stack->currentWidget(), s.p_cloud);
        QCOMPARE(s.status->text(), QStringLiteral("Too many tries."));
        // The same record then signs in with the right code.
        s.show_twostep(s.tinfo);
        s.t_code->setText(" " + totp("JBSWY3DPEHPK3PXP", double(NOW)).code);
        s.t_codebtn->click();
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
        QCOMPARE(spy.count(), 1);
        QVERIFY(s.t_code->text().isEmpty());
    }

    void expired_second_step_starts_again()
    {
        seed(true);
        StartWindow s(*prefs);
        sign_in(s, ada.email, ada.password);
        QVERIFY(s.tinfo);
        s.tinfo->api->forget();   // the pending sign-in's cookie is gone
        s.t_code->setText("123456");
        s.twostep_code();
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
        QCOMPARE(s.status->text(), QStringLiteral("Your sign-in expired. Start again."));
        QCOMPARE(s.stack->currentWidget(), s.p_cloud);
    }

    // The two-step page's security-key button with the soft key: every
    // ending lands on the right page with the right text.
    void two_step_key_button_data()
    {
        QTest::addColumn<QString>("key");      // "ok", "untouched", "other key", "unplugged"
        QTest::addColumn<QString>("fault");    // JSON fault of login_2fa, or ""
        QTest::addColumn<QString>("page");     // "opened", "twostep", "cloud"
        QTest::addColumn<QString>("status");   // the status line ("*" at the end: starts with)
        QTest::newRow("success") << "ok" << "" << "opened" << "Touch your YubiKey when it blinks…";
        QTest::newRow("not touched") << "untouched" << "" << "twostep" << "Security key didn't answer: *";
        QTest::newRow("key the account doesn't know") << "other key" << "" << "twostep"
                                                      << "The security key wasn't accepted.";
        QTest::newRow("no key plugged in") << "unplugged" << "" << "twostep"
                                           << "No security key found. Plug in your YubiKey and try again.";
        QTest::newRow("service says too many")
            << "ok" << R"({"kind":"status","status":429,"json":{"error":"Too many tries. Wait a minute."}})" << "cloud"
            << "Too many tries. Wait a minute.";
        QTest::newRow("service down") << "ok" << R"({"kind":"drop","times":-1})" << "twostep"
                                      << "Can't reach " + svc->base() + ": connection closed without an answer";
    }
    void two_step_key_button()
    {
        QFETCH(QString, key);
        QFETCH(QString, fault);
        QFETCH(QString, page);
        QFETCH(QString, status);
        vk::test::SoftFidoBus bus;
        auto soft = bus.plug("soft0");
        const auto& cred = soft->add_credential("127.0.0.1");
        seed_key(cred, true, key == "other key");
        StartWindow s(*prefs);
        s.show();
        QSignalSpy spy(&s, &StartWindow::opened);
        sign_in(s, ada.email, ada.password);
        QCOMPARE(s.stack->currentWidget(), s.p_twostep);
        QVERIFY(s.t_keybtn->isVisible());
        QVERIFY(!s.t_code->isVisible());
        QCOMPARE(s.focusWidget(), static_cast<QWidget*>(s.t_keybtn));
        const Json challenge = s.tinfo->webauthn()["challenge"];
        soft->touched = key != "untouched";
        if (key == "unplugged")
            bus.keys.clear();
        if (!fault.isEmpty()) {
            Json f = parse_json(fault.toStdString());
            f["action"] = "login_2fa";
            svc->fault(f);
        }
        s.t_keybtn->click();
        QVERIFY(!s.t_keybtn->isEnabled());
        QCOMPARE(s.status->text(), QStringLiteral("Touch your YubiKey when it blinks…"));
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
        QVERIFY(s.t_keybtn->isEnabled());
        QCOMPARE(spy.count(), page == "opened" ? 1 : 0);
        if (page == "twostep")
            QCOMPARE(s.stack->currentWidget(), s.p_twostep);
        if (page == "cloud")
            QCOMPARE(s.stack->currentWidget(), s.p_cloud);
        if (status.endsWith('*'))
            QVERIFY2(s.status->text().startsWith(status.chopped(1)), qPrintable(s.status->text()));
        else
            QCOMPARE(s.status->text(), status);
        // A refused assertion brings a fresh challenge for the next click.
        if (key == "other key")
            QVERIFY(s.tinfo->webauthn()["challenge"] != challenge);
        if (page == "opened") {
            QVERIFY(s.t_code->text().isEmpty());
            QCOMPARE(spy.at(0).at(0).value<std::shared_ptr<VaultInterface>>()->items().size(), size_t(0));
        }
    }

    // After a failed key attempt the same page signs in with the key.
    void two_step_key_retry_and_cancel()
    {
        vk::test::SoftFidoBus bus;
        auto soft = bus.plug("soft0");
        const auto& cred = soft->add_credential("127.0.0.1");
        seed_key(cred, true);
        StartWindow s(*prefs);
        s.show();
        QSignalSpy spy(&s, &StartWindow::opened);
        sign_in(s, ada.email, ada.password);
        soft->touched = false;
        s.t_keybtn->click();
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
        QCOMPARE(spy.count(), 0);
        // Cancel goes back to the sign-in page with an empty status line.
        vk::test::button(s.p_twostep, "Cancel")->click();
        QCOMPARE(s.stack->currentWidget(), s.p_cloud);
        QVERIFY(s.status->text().isEmpty());
        // The next password sign-in brings the page again, and the key works.
        sign_in(s, ada.email, ada.password);
        QCOMPARE(s.stack->currentWidget(), s.p_twostep);
        soft->touched = true;
        s.t_keybtn->click();
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
        QCOMPARE(spy.count(), 1);
    }

    // The sign-in page's password-less button with the soft key.
    void key_only_button_data()
    {
        QTest::addColumn<QString>("key");      // "ok", "untouched", "other key", "other secret", "unplugged", "not set up"
        QTest::addColumn<QString>("status");
        const QString hint = QStringLiteral(" (Or this key isn't set up for no-password sign-in on this email.)");
        QTest::newRow("success") << "ok" << "Touch your YubiKey when it blinks…";
        QTest::newRow("not touched") << "untouched" << "Security key didn't answer: *" + hint;
        QTest::newRow("no key plugged in") << "unplugged"
                                           << "No security key found. Plug in your YubiKey and try again." + hint;
        QTest::newRow("key the account doesn't know") << "other key" << "The security key wasn't accepted.";
        QTest::newRow("secret doesn't open the account") << "other secret"
                                                         << "The key answered but couldn't unlock the vault.";
        QTest::newRow("no key set up on the account")
            << "not set up" << "No security key is set up for no-password sign-in on this email.";
    }
    void key_only_button()
    {
        QFETCH(QString, key);
        QFETCH(QString, status);
        vk::test::SoftFidoBus bus;
        auto soft = bus.plug("soft0");
        const auto& cred = soft->add_credential("127.0.0.1");
        if (key == "not set up")
            seed();
        else
            seed_key(cred, false, key == "other key", key == "other secret");
        soft->touched = key != "untouched";
        if (key == "unplugged")
            bus.keys.clear();
        StartWindow s(*prefs);
        s.show();
        QSignalSpy spy(&s, &StartWindow::opened);
        s.show_cloud();
        s.c_server->setText(svc->base());
        s.c_email->setText(ada.email);
        s.c_pw->setText("typed but unused");
        s.c_key->click();
        QVERIFY(!s.c_key->isEnabled());
        QVERIFY(s.c_btn->isEnabled());
        // No key window here: the PIN came from the form, so nothing
        // promises that Windows will ask for it.
        QCOMPARE(s.status->text(), QStringLiteral("Touch your YubiKey when it blinks…"));
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
        QVERIFY(s.c_key->isEnabled());
        QCOMPARE(s.stack->currentWidget(), s.p_cloud);
        QCOMPARE(spy.count(), key == "ok" ? 1 : 0);
        if (status.contains('*')) {
            const QStringList parts = status.split('*');
            QVERIFY2(s.status->text().startsWith(parts[0]) && s.status->text().endsWith(parts[1]),
                     qPrintable(s.status->text()));
        } else {
            QCOMPARE(s.status->text(), status);
        }
        // The master password isn't used; a failure leaves it as typed
        // (an opened vault empties every password field).
        QVERIFY(svc->log_of("prelogin").empty());
        if (key == "ok")
            QVERIFY(!spy.at(0).at(0).value<std::shared_ptr<VaultInterface>>()->vault_key().isEmpty());
        else
            QCOMPARE(s.c_pw->text(), QStringLiteral("typed but unused"));
    }

    // A key with a PIN, where the system has no security-key window: the
    // PIN typed on the page is what the key gets, for both ways of using
    // it; where the system has its own key window the page has no field
    // and answers the key with no PIN.
    void security_key_pin_data()
    {
        QTest::addColumn<QString>("way");    // "key only", "two-step"
        QTest::addColumn<int>("api");        // the system's WebAuthn version (0: no key window)
        QTest::addColumn<QString>("typed");  // into the PIN field
        QTest::addColumn<bool>("opens");
        QTest::addColumn<int>("wrong");      // wrong PINs the key saw
        for (const char* way : {"key only", "two-step"}) {
            const QByteArray w(way);
            QTest::newRow(w + ", right PIN") << way << 0 << "4711" << true << 0;
            QTest::newRow(w + ", wrong PIN") << way << 0 << "1234" << false << 1;
            QTest::newRow(w + ", no PIN typed") << way << 0 << "" << false << 0;
            QTest::newRow(w + ", system key window") << way << 4 << "4711" << false << 0;
        }
    }
    void security_key_pin()
    {
        QFETCH(QString, way);
        QFETCH(int, api);
        QFETCH(QString, typed);
        QFETCH(bool, opens);
        QFETCH(int, wrong);
        platform::set_webauthn_api_version(api);
        vk::test::SoftFidoBus bus;
        auto soft = bus.plug("soft0");
        soft->pin = "4711";
        const auto& cred = soft->add_credential("127.0.0.1");
        seed_key(cred, way == "two-step");
        StartWindow s(*prefs);
        s.show();
        QSignalSpy spy(&s, &StartWindow::opened);
        QLineEdit* field = nullptr;
        if (way == "key only") {
            s.show_cloud();
            s.c_server->setText(svc->base());
            s.c_email->setText(ada.email);
            field = s.c_pin;
        } else {
            sign_in(s, ada.email, ada.password);
            QCOMPARE(s.stack->currentWidget(), s.p_twostep);
            field = s.t_pin;
        }
        QCOMPARE(field->isVisible(), api == 0);
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        field->setText(typed);
        (way == "key only" ? s.c_key : s.t_keybtn)->click();
        QCOMPARE(s.status->text(), way == "key only" && api != 0
                                       ? QStringLiteral("Touch your YubiKey - Windows will ask for its PIN.")
                                       : QStringLiteral("Touch your YubiKey when it blinks…"));
        // The PIN leaves the field as the attempt starts.
        if (api == 0)
            QVERIFY(field->text().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
        platform::set_webauthn_api_version(-1);
        QCOMPARE(spy.count(), opens ? 1 : 0);
        QCOMPARE(soft->wrong_pins, wrong);
        if (!opens) {
            const QString pin_text = QStringLiteral("The security key's PIN was wrong or not entered.");
            QCOMPARE(s.status->text(),
                     way == "key only"
                         ? pin_text + " (Or this key isn't set up for no-password sign-in on this email.)"
                         : pin_text);
        }
    }

    void reload_picks_up_another_clients_change()
    {
        seed();
        auto v = open_vault();
        QVERIFY(v);
        MainWindow w(v, *prefs, nullptr);
        w.go("all");
        const int before = w.items->count();
        // Another client adds an entry.
        auto other = CloudVault::sign_in(svc->base(), ada.email, ada.password);
        other->put_item({{"name", "From the web"}, {"type", "login"}, {"folderId", ""}});
        w.cloud_sync(true);
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
        QCOMPARE(w.toastw->text(), QStringLiteral("Updated from the server"));
        QCOMPARE(w.items->count(), before + 1);
        // By hand with nothing new: "Synced" all the same.
        w.cloud_sync(false);
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
        QCOMPARE(w.toastw->text(), QStringLiteral("Synced"));
        // A quiet failure is silent; a manual one shows its text.
        w.toastw->clear();
        svc->fault({{"action", "sync"}, {"kind", "status"}, {"status", 500}, {"json", {{"error", "The server is down."}}}});
        w.cloud_sync(true);
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
        QVERIFY(w.toastw->text().isEmpty());
        svc->fault({{"action", "sync"}, {"kind", "status"}, {"status", 500}, {"json", {{"error", "The server is down."}}}});
        w.cloud_sync(false);
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
        QCOMPARE(w.toastw->text(), QStringLiteral("The server is down."));
        w.lock();
    }

    void signed_out_locks_the_window()
    {
        seed();
        auto v = open_vault();
        QVERIFY(v);
        auto* w = new MainWindow(v, *prefs, nullptr);
        QSignalSpy locked(w, &MainWindow::locked);
        svc->post("/_test/reset", Json::object());   // the session is gone on the service
        w->cloud_sync(true);
        QTRY_COMPARE_WITH_TIMEOUT(locked.count(), 1, 30000);
        QCOMPARE(w->lock_reason.value_or(QString()), QStringLiteral("Your Cloud session ended. Sign in again."));
        QVERIFY(v->vault_key().isEmpty());
        delete w;
    }

    void lock_during_a_slow_reload()
    {
        seed();
        auto v = open_vault();
        QVERIFY(v);
        auto* w = new MainWindow(v, *prefs, nullptr);
        svc->fault({{"action", "sync"}, {"kind", "stall"}, {"delay", 1.5}});
        w->cloud_sync(false);
        w->lock();
        delete w;
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
        QVERIFY(v->items().empty());
        QVERIFY(v->vault_key().isEmpty());
    }

    void settings_page_shows_the_account()
    {
        seed();
        auto v = open_vault();
        QVERIFY(v);
        MainWindow w(v, *prefs, nullptr);
        w.go("page:settings");
        const QStringList texts = label_texts(w.p_other);
        QVERIFY(texts.contains("Keystead Cloud account"));
        QVERIFY(texts.contains("Signed in as ada@example.org on " + svc->base()));
        QVERIFY(texts.contains("Master key: pbkdf2 (1,000 rounds) · AES-256-GCM. Items are encrypted on this computer "
                               "before they're uploaded."));
        QVERIFY(texts.contains("⚠ Two-step login is off   ·   ⚠ No recovery key   ·   0 security key(s)"));
        // An account record with numbers no setting could hold reads as 0.
        Json user = std::dynamic_pointer_cast<CloudVault>(v)->user();
        user["kdf"] = {{"type", "pbkdf2"}, {"iterations", 1e300}};
        svc->fault({{"action", "sync"}, {"kind", "replace"}, {"json", {{"user", user}}}});
        w.cloud_sync(false);
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
        QVERIFY(label_texts(w.p_other).contains("Master key: pbkdf2 (0 rounds) · AES-256-GCM. Items are encrypted on "
                                                "this computer before they're uploaded."));
        w.lock();
    }
};

QTEST_MAIN(TestCloudUi)
#include "test_cloudui.moc"
