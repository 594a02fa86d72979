// The cloud screens in a real X window with the program's own look, against
// the stand-in service over TLS: the sign-in page (busy, a long refusal, the
// service down), the two-step page in each of its forms and states, the
// password-less wait, and the main window on an account (list with shared
// folders, a view-only entry, the account settings, the transfer page, the
// reload's toasts, the "Couldn't save" box of an import cut short, the lock
// after the session ended). Every step checks that no text is cut, that a
// long message wraps inside the window and that a busy button looks
// disabled; the window keeps drawing while a request runs. The pictures
// (ImageMagick's `import -window root`) are kept in $VK_SCREENSHOT_DIR, or
// a temporary folder named in the output.

#include <QtTest>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>

#include "tests/support/cloudaccount.h"
#include "tests/support/pixels.h"
#include "tests/support/softfido.h"
#include "tests/support/standin.h"
#include "tests/support/temphome.h"
#include "tests/support/xvfb.h"
#include "vellkeep/items/entrylist.h"
#include "vellkeep/cloud/cloudvault.h"
#include "vellkeep/cloud/sharekeys.h"
#include "vellkeep/core/crypto.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/text.h"
#include "vellkeep/keys/seckey.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/fitlabel.h"
#include "vellkeep/shell/prefs.h"
#include "vellkeep/shell/runbg.h"
#include "vellkeep/shell/ui.h"
#include "vellkeep/start/startwindow.h"
#include "vellkeep/transfer/transfer.h"

using namespace vk;
using vk::test::on_screen;
using vk::test::settle;

Q_DECLARE_METATYPE(std::shared_ptr<vk::VaultInterface>)

namespace {

constexpr qint64 NOW = 1700000000;

// A refusal as long as the client shows one (1000 characters), in words.
QString long_refusal()
{
    QString t;
    while (t.size() < 1000)
        t += QStringLiteral("The service is being moved to a new home and refuses sign-ins until it is done. ");
    return t.left(1000);
}

// Texts on screen that don't fit their widget: a label without word wrap
// or a button narrower than its text, a wrapped label lower than its text.
QStringList cut_texts(QWidget* root)
{
    QStringList out;
    for (QLabel* l : root->findChildren<QLabel*>()) {
        if (!l->isVisible() || l->text().isEmpty() || l->textFormat() == Qt::RichText || !l->pixmap().isNull())
            continue;
        // A fitting label ends what doesn't fit in "…" and shows the whole
        // text as its tooltip.
        if (dynamic_cast<FitLabel*>(l) && !l->wordWrap() && l->toolTip() == l->text())
            continue;
        const QRect box = l->contentsRect();
        if (l->wordWrap()) {
            if (l->heightForWidth(l->width()) > l->height() + 1)
                out << QStringLiteral("wrapped label too low: ") + l->text().left(60);
        } else if (l->fontMetrics().horizontalAdvance(l->text().split('\n').first()) > box.width() + 1) {
            out << QStringLiteral("label cut: ") + l->text().left(60);
        }
    }
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->isVisible() && !b->text().isEmpty() && b->width() + 1 < b->sizeHint().width())
            out << QStringLiteral("button cut: ") + b->text();
    return out;
}

// Every visible widget lies inside the window (nothing pushed out sideways).
QStringList outside(QWidget* win)
{
    QStringList out;
    for (QWidget* c : win->findChildren<QWidget*>()) {
        if (!c->isVisible() || c->isWindow() || qobject_cast<QScrollBar*>(c))
            continue;
        // Widgets inside a scroll area may be larger than the window.
        bool scrolled = false;
        for (QWidget* p = c->parentWidget(); p && p != win; p = p->parentWidget())
            if (qobject_cast<QAbstractScrollArea*>(p))
                scrolled = true;
        if (scrolled)
            continue;
        const QRect r(c->mapTo(win, QPoint(0, 0)), c->size());
        if (r.right() > win->width() + 1)
            out << QString::fromLatin1(c->metaObject()->className()) + QStringLiteral(" ") + c->objectName();
    }
    return out;
}

} // namespace

class TestCloudScreens : public QObject {
    Q_OBJECT
public:
    explicit TestCloudScreens(bool have_x) : have_x_(have_x) {}

private:
    bool have_x_;
    QDir shots_;
    std::unique_ptr<vk::test::StandIn> svc;
    std::unique_ptr<vk::test::TempHome> home;
    std::unique_ptr<Prefs> prefs;
    vk::test::TestAccount ada;
    sharekeys::KeyPair kp;

    // Keeps a picture of the whole screen and checks the window's texts.
    void look(QWidget* win, const QString& name)
    {
        settle();
        QVERIFY(vk::test::shoot_root(shots_.filePath(name + QStringLiteral(".png"))));
        const QStringList cut = cut_texts(win);
        QVERIFY2(cut.isEmpty(), qPrintable(name + ": " + cut.join(" | ")));
        const QStringList out = outside(win);
        QVERIFY2(out.isEmpty(), qPrintable(name + ": outside the window: " + out.join(", ")));
    }

    // Waits for the background jobs while the event loop keeps running;
    // returns how often a 20 ms timer fired meanwhile.
    int wait_jobs()
    {
        int ticks = 0;
        QTimer t;
        t.setInterval(20);
        QObject::connect(&t, &QTimer::timeout, [&] { ++ticks; });
        t.start();
        for (int waited = 0; bg_jobs_pending() != 0 && waited < 30000; waited += 10)
            QTest::qWait(10);
        return ticks;
    }

    void seed(bool two_step, const vk::test::SoftFido::Credential* cred = nullptr)
    {
        ada.totp_secret = two_step ? QStringLiteral("JBSWY3DPEHPK3PXP") : QString();
        Json rec = ada.seed();
        rec["pubKey"] = u8(kp.pub_key);
        rec["privKey"] = u8(kp.priv_key);
        rec["hasRecovery"] = true;
        if (cred) {
            const QByteArray salt = random_bytes(32);
            rec["keys"] = Json::array(
                {{{"id", u8(b64u(cred->id))},
                  {"name", "soft"},
                  {"publicKey", u8(b64(vk::test::public_point(cred->key.get())))},
                  {"prfSalt", u8(b64u(salt))},
                  {"prfKey", u8(enc(split(vk::test::prf_output(*cred, salt), "passkey/").second, ada.vault_key,
                                    AAD_VAULT_KEY))}}});
        }
        rec["folders"] = Json::array({{{"id", "f-w"}, {"data", u8(ada.folder_data("f-w", "Work"))}},
                                      {{"id", "f-h"}, {"data", u8(ada.folder_data("f-h", "Home and family"))}}});
        Json items = Json::array();
        const char* names[] = {"Mail", "Bank", "Router", "Gitea", "Payroll", "Tax office"};
        for (int n = 0; n < 6; ++n) {
            const QString id = QStringLiteral("e%1").arg(n);
            const Json d{{"type", "login"},
                         {"name", names[n]},
                         {"folderId", n % 2 ? "f-w" : "f-h"},
                         {"login", {{"username", "ada"}, {"password", "pw-" + std::to_string(n)}, {"uris", {"https://example.org"}}}}};
            items.push_back(Json{{"id", u8(id)}, {"data", u8(ada.item_data(id, d))}, {"updated_at", NOW - 100 * n},
                                 {"deleted_at", nullptr}});
        }
        rec["items"] = items;
        const QByteArray k1 = random_bytes(32), k2 = random_bytes(32);
        const Json wiki{{"type", "login"}, {"name", "Team wiki"}, {"login", {{"username", "team"}, {"password", "w1"}}}};
        const Json wifi{{"type", "note"}, {"name", "Office Wi-Fi"}, {"notes", "Ask Bob for the guest network."}};
        svc->seed({{"accounts", Json::array({rec})},
                   {"shares", Json::array({vk::test::share_seed("s1", k1, "folder", true, "Team", ada.email, kp.pub_key,
                                                                Json::array({vk::test::shared_item_seed(k1, "t1", wiki, NOW)})),
                                           vk::test::share_seed("s2", k2, "folder", false, "Bob's office", ada.email,
                                                                kp.pub_key,
                                                                Json::array({vk::test::shared_item_seed(k2, "t2", wifi, NOW)}))})}});
    }

    void fill(StartWindow& s, const QString& password)
    {
        s.set_mode(QStringLiteral("cloud"));
        s.c_server->setText(svc->base());
        s.c_email->setText(ada.email);
        s.c_pw->setText(password);
    }

private slots:
    void initTestCase()
    {
        if (!have_x_)
            QSKIP("No X server binary (Xvfb) on this computer.");
        if (QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty())
            QSKIP("No ImageMagick import on this computer.");
        qRegisterMetaType<std::shared_ptr<VaultInterface>>();
        apply_look(*qApp);
        shots_ = test::screenshot_dir(QStringLiteral("vellkeep-cloud-screens"));
        svc = std::make_unique<vk::test::StandIn>();
        ada = vk::test::make_account("ada@example.org", "correct horse battery");
        kp = sharekeys::new_keypair(ada.vault_key);
    }

    void init()
    {
        svc->reset();
        svc->set_clock(NOW);
        home = std::make_unique<vk::test::TempHome>();
        prefs = std::make_unique<Prefs>();
    }

    void cleanup()
    {
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
        prefs.reset();
        home.reset();
    }

    void sign_in_page()
    {
        seed(false);
        StartWindow s(*prefs);
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        fill(s, QString());
        look(&s, "cloud-sign-in");

        // Busy: the button looks disabled and the window keeps drawing.
        const QImage ready = on_screen(s.c_btn);
        s.c_pw->setText(ada.password);
        svc->fault({{"action", "prelogin"}, {"kind", "stall"}, {"delay", 1.0}});
        s.c_btn->click();
        QVERIFY(!s.c_btn->isEnabled());
        const QImage busy = on_screen(s.c_btn);
        look(&s, "cloud-sign-in-busy");
        QVERIFY2(vk::test::difference(ready, busy) > 6, "a busy Sign in looks like a ready one");
        QVERIFY2(wait_jobs() >= 10, "the window stood still while the sign-in ran");

        // A long refusal wraps inside the window. (The sign-in before
        // opened a vault, which empties the password field.)
        const QSize before = s.size();
        s.c_pw->setText(ada.password);
        svc->fault({{"action", "login"}, {"kind", "status"}, {"status", 403}, {"json", {{"error", u8(long_refusal())}}}});
        s.c_btn->click();
        wait_jobs();
        QCOMPARE(s.status->text(), long_refusal());
        look(&s, "cloud-sign-in-long-refusal");
        QVERIFY(s.width() <= before.width() + 1);

        // The service down.
        s.c_server->setText(QStringLiteral("https://127.0.0.1:9"));
        s.c_btn->click();
        wait_jobs();
        QCOMPARE(s.status->text(), QStringLiteral("Can't reach https://127.0.0.1:9: connection refused"));
        look(&s, "cloud-sign-in-service-down");

        // The password-less sign-in waiting for the key.
        s.c_server->setText(svc->base());
        svc->fault({{"action", "passkey_begin"}, {"kind", "stall"}, {"delay", 0.5}});
        s.c_key->click();
        QVERIFY(!s.c_key->isEnabled());
        look(&s, "cloud-key-only-waiting");
        wait_jobs();
        look(&s, "cloud-key-only-refused");
    }

    void two_step_page()
    {
        vk::test::SoftFidoBus bus;
        auto soft = bus.plug("soft0");
        const auto& cred = soft->add_credential("127.0.0.1");
        seed(true, &cred);
        StartWindow s(*prefs);
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        QSignalSpy opened(&s, &StartWindow::opened);
        fill(s, ada.password);
        s.c_btn->click();
        wait_jobs();
        QCOMPARE(s.stack->currentWidget(), s.p_twostep);
        look(&s, "two-step-both");

        // Each offer alone.
        auto info = s.tinfo;
        s.show_twostep(TwoStepInfo::make(info->api, info->wrap, info->email, {{"totp", true}}));
        look(&s, "two-step-code-only");
        s.show_twostep(TwoStepInfo::make(info->api, info->wrap, info->email, {{"webauthn", info->webauthn()}}));
        look(&s, "two-step-key-only");
        s.show_twostep(info);

        // Checking a code, then a wrong one.
        s.t_code->setText(QStringLiteral("000000"));
        svc->fault({{"action", "login_2fa"}, {"kind", "stall"}, {"delay", 0.5}});
        s.t_codebtn->click();
        QVERIFY(!s.t_codebtn->isEnabled());
        look(&s, "two-step-checking");
        wait_jobs();
        QCOMPARE(s.status->text(), QStringLiteral("That code isn't right. Try the current code."));
        look(&s, "two-step-wrong-code");

        // A key that isn't touched.
        soft->touched = false;
        s.t_keybtn->click();
        wait_jobs();
        look(&s, "two-step-key-not-touched");

        // "Start again" leads back to the sign-in page.
        svc->fault({{"action", "login_2fa"}, {"kind", "status"}, {"status", 401},
                    {"json", {{"error", "Your sign-in expired. Start again."}}}});
        s.t_codebtn->click();
        wait_jobs();
        QCOMPARE(s.stack->currentWidget(), s.p_cloud);
        look(&s, "two-step-expired");
        QCOMPARE(opened.count(), 0);

        // Signed in again, waiting for the key (the service answers late),
        // then in.
        s.c_pw->setText(ada.password);
        s.c_btn->click();
        wait_jobs();
        QCOMPARE(s.stack->currentWidget(), s.p_twostep);
        soft->touched = true;
        // (Long enough that the screenshot of the waiting page, slow on a
        // busy machine, leaves most of the wait to be counted.)
        svc->fault({{"action", "login_2fa"}, {"kind", "stall"}, {"delay", 1.5}});
        s.t_keybtn->click();
        QVERIFY(!s.t_keybtn->isEnabled());
        look(&s, "two-step-key-waiting");
        QVERIFY2(wait_jobs() >= 10, "the window stood still while the key step ran");
        QCOMPARE(opened.count(), 1);
    }

    void main_window_on_an_account()
    {
        seed(false);
        StartWindow s(*prefs);
        QSignalSpy opened(&s, &StartWindow::opened);
        fill(s, ada.password);
        s.c_btn->click();
        wait_jobs();
        QCOMPARE(opened.count(), 1);
        auto v = opened.at(0).at(0).value<std::shared_ptr<VaultInterface>>();
        auto* w = new MainWindow(v, *prefs, nullptr);
        w->resize(1280, 800);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        look(w, "main-dashboard");
        w->go(QStringLiteral("all"));
        w->selected = QStringLiteral("e0");
        w->fill_list();
        look(w, "main-all");
        // The view-only shared folder and its entry.
        w->go(QStringLiteral("folder:share:s2"));
        QCOMPARE(w->items->count(), 1);
        w->selected = QStringLiteral("t2");
        w->fill_list();
        look(w, "main-view-only-share");
        w->go(QStringLiteral("page:settings"));
        look(w, "main-settings-account");
        w->go(QStringLiteral("page:transfer"));
        look(w, "main-transfer");

        // Reload by hand: "Synced"; a failed one with a long text.
        w->go(QStringLiteral("all"));
        w->sync_btn->click();
        wait_jobs();
        QCOMPARE(w->toastw->text(), QStringLiteral("Synced"));
        look(w, "main-synced");
        svc->fault({{"action", "sync"}, {"kind", "status"}, {"status", 503}, {"json", {{"error", u8(long_refusal())}}}});
        w->sync_btn->click();
        QVERIFY(w->sync_btn->isEnabled());
        wait_jobs();
        QCOMPARE(w->toastw->text(), long_refusal());
        look(w, "main-sync-failed-long");
        QVERIFY2(w->toastw->geometry().left() >= 0 && w->toastw->geometry().right() <= w->width(),
                 "the toast runs out of the window");
        svc->fault({{"action", "sync"}, {"kind", "drop"}, {"times", -1}});
        w->sync_btn->click();
        wait_jobs();
        QCOMPARE(w->toastw->text(), "Can't reach " + svc->base() + ": connection closed without an answer");
        look(w, "main-sync-service-down");
        svc->post("/_test/fault/clear", Json::object());
        // A slow reload runs while the window keeps drawing.
        svc->fault({{"action", "sync"}, {"kind", "stall"}, {"delay", 0.6}});
        w->sync_btn->click();
        QVERIFY2(wait_jobs() >= 10, "the window stood still while the reload ran");

        // An import whose second upload call fails: the real message box.
        std::vector<ImportEntry> entries;
        for (int n = 0; n < 700; ++n)
            entries.push_back(Json{{"name", u8(QStringLiteral("Imported %1").arg(n))}, {"folderId", ""}, {"_folder", "Old"}});
        svc->fault({{"action", "import"}, {"kind", "status"}, {"status", 503},
                    {"json", {{"error", "The server is busy. Try again later."}}}, {"skip", 1}});
        QString box_text;
        QTimer::singleShot(300, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            box_text = box->text();
            look(box, "main-import-cut-short");
            box->accept();
        });
        QVERIFY_THROWS_EXCEPTION(UploadCutShort, w->save_guard([&] { return add_imported(*w->v, entries); }));
        QCOMPARE(box_text, QStringLiteral("The server is busy. Try again later.\n\nThe server received 500 of the 700 "
                                          "imported entries and the new folders; the other 200 weren't uploaded. Check "
                                          "your connection, press \u27F3 Sync, then import only the entries "
                                          "that are still missing."));

        // The session ends: the window locks and the sign-in page says why.
        QSignalSpy locked(w, &MainWindow::locked);
        svc->post("/_test/reset", Json::object());
        w->sync_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(locked.count(), 1, 30000);
        s.show();
        s.show_cloud(w->lock_reason.value_or(QString()));
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        look(&s, "cloud-session-ended");
        QCOMPARE(s.status->text(), QStringLiteral("Your Cloud session ended. Sign in again."));
        delete w;
    }
};

int main(int argc, char** argv)
{
    const bool have_x = vk::test::start_xvfb();
    int rc = 0;
    {
        QApplication app(argc, argv);
        TestCloudScreens t(have_x);
        rc = QTest::qExec(&t, argc, argv);
    }
    vk::test::stop_xvfb();
    return rc;
}

#include "test_cloudscreens.moc"
