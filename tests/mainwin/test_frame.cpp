// The main window frame: construction by vault kind, the view switch, the
// shortcuts, the toast, the save guard and locking (button, shortcut, idle
// time on the fake clock, minimising).

#include <QtTest>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "tests/mainwin/fakevault.h"
#include "tests/mainwin/mwfixture.h"
#include "tests/support/modal.h"
#include "vellkeep/core/clock.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/ui.h"

using namespace vk;
using namespace vk::test;

namespace {

// Each row of the side bar keeps its key in the user role. An empty result means that no row is
// current, which the tests use for keys without a row.
QString current_nav_key(MainWindow& w)
{
    auto* it = w.nav->currentItem();
    return it ? it->data(Qt::UserRole).toString() : QString();
}

// Covers labels at any depth of the page, in child order; without a page the list is empty.
QStringList page_labels(MainWindow& w)
{
    QStringList out;
    if (QWidget* p = w.p_other->widget())
        for (auto* l : p->findChildren<QLabel*>())
            out << l->text();
    return out;
}

// A spacer as the last item takes up the spare height and keeps the content at the top. A page
// whose layout is no QVBoxLayout, or an empty one, counts as having none.
bool ends_with_stretch(MainWindow& w)
{
    QWidget* p = w.p_other->widget();
    auto* lay = p ? qobject_cast<QVBoxLayout*>(p->layout()) : nullptr;
    if (!lay || lay->count() == 0)
        return false;
    QLayoutItem* last = lay->itemAt(lay->count() - 1);
    return last->spacerItem() != nullptr;
}

} // namespace

class TestFrame : public QObject {
    Q_OBJECT
    MwFixture fx;

private slots:
    void init() { fx.reset(); }
    // Takes the window down as soon as a test ends, after the test's own spies and fake clock are
    // gone, so its timers don't run on into what follows.
    void cleanup() { fx.reset(); }

    void title_and_kind_data()
    {
        // Each row gives the same vault identity in two forms: the window title on one line and
        // the side bar foot on two.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("foot");
        // A file vault shows the file name without its folders; a cloud vault has no file and
        // shows its whole path text.
        QTest::newRow("vault file") << "/home/u/Documents/My Vault.vellkeep" << ""
                                    << QString::fromUtf8("Vellicorde Keystead \u2014 My Vault.vellkeep")
                                    << QString::fromUtf8("\U0001F4BB This PC\nMy Vault.vellkeep");
        QTest::newRow("cloud vault") << "ann@example.com @ vault.example.com:8443" << "cloud"
                                     << QString::fromUtf8(
                                            "Vellicorde Keystead \u2014 ann@example.com @ vault.example.com:8443  (Cloud)")
                                     << QString::fromUtf8("\u2601 Cloud\nann@example.com @ vault.example.com:8443");
    }
    void title_and_kind()
    {
        QFETCH(QString, path);
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QString, foot);
        MainWindow& w = fx.open(std::make_shared<FakeVault>(path, kind));
        const bool cloud = kind == "cloud";
        QCOMPARE(w.windowTitle(), title);
        QCOMPARE(w.cloud, cloud);
        QCOMPARE(w.sidefoot->text(), foot);
        QCOMPARE(w.size(), QSize(1240, 800));
        // The Sync button exists for cloud vaults alone and the sync_soon timer for file vaults
        // alone. The other pointer is null, so code that uses either must check the kind or the
        // pointer first.
        QCOMPARE(w.sync_btn != nullptr, cloud);
        if (cloud) {
            QCOMPARE(w.sync_btn->text(), QString::fromUtf8("\u27F3 Sync"));
            QCOMPARE(w.sync_btn->toolTip(), QString("Get the latest from the server"));
        }
        QCOMPARE(w.sync_soon != nullptr, !cloud);
        if (!cloud) {
            // It runs once per start and rests until a save in a linked vault starts it.
            QVERIFY(w.sync_soon->isSingleShot());
            QVERIFY(!w.sync_soon->isActive());
        }
        QVERIFY(w.autosync->isActive());
        // The periodic sync timer runs for both kinds, every 60 seconds for a cloud vault and
        // every 30 for a file.
        QCOMPARE(w.autosync->interval(), cloud ? 60000 : 30000);
        QVERIFY(w.idle->isActive());
        // Idle time is looked at every 10 seconds, so a lock can come up to that much later than
        // the limit set.
        QCOMPARE(w.idle->interval(), 10000);
        // The vault opens with nothing selected, so there is no code to refresh.
        QVERIFY(!w.otp_timer->isActive());
        QVERIFY(w.toast_t->isSingleShot());

        // The state right after construction.
        QCOMPARE(w.filter, QString("page:home"));
        // QCOMPARE wants both sides of one type, and p_other is a scroll area, hence the cast.
        QCOMPARE(w.pages->currentWidget(), static_cast<QWidget*>(w.p_other));
        QVERIFY(!w.searchbox->isVisible());
        QVERIFY(w.title->isVisible());
        QCOMPARE(w.title->text(), QString("Dashboard"));
        QVERIFY(!w.upd_btn->isVisible());
        QCOMPARE(w.upd_btn->text(), QString::fromUtf8("\u2B06 Update ready"));
        QVERIFY(w.selected.isEmpty());
        QVERIFY(w.otp_widgets.empty());
        QCOMPARE(w.app_ctl, nullptr);
        QCOMPARE(w.server_version, QString());
        QCOMPARE(current_nav_key(w), QString("page:home"));
        QCOMPARE(w.searchbox->placeholderText(), QString("Search vault   (Ctrl+F)"));
        QCOMPARE(w.lock_btn->text(), QString::fromUtf8("\U0001F512  LOCK"));
        QCOMPARE(w.lock_btn->objectName(), QString("lock"));
        QCOMPARE(w.lock_btn->toolTip(), QString("Lock now (Ctrl+L)"));
        QCOMPARE(w.new_btn->text(), QString("+ New"));
        // No banner file next to the test program: the logo reads as text.
        QCOMPARE(w.logo->text(), QString("Vellicorde TESSARY"));
        QCOMPARE(w.logo->toolTip(), QString("Dashboard"));
        QCOMPARE(w.logo->cursor().shape(), Qt::PointingHandCursor);
        // Either no menu widget at all or a hidden one will do.
        QVERIFY(!w.menuWidget() || !w.menuWidget()->isVisible());
    }

    void update_button_without_controller()
    {
        MainWindow& w = fx.open(std::make_shared<FakeVault>());
        QTest::mouseClick(w.upd_btn, Qt::LeftButton); // hidden and no controller: nothing
        w.show_update_ready("1.5.0");
        // The button is hidden from the start and appears with the first update announced.
        QVERIFY(w.upd_btn->isVisible());
        QCOMPARE(w.upd_btn->text(), QString::fromUtf8("\u2B06 Update 1.5.0 - restart"));
        QCOMPARE(w.toastw->text(),
                 QString("Keystead 1.5.0 is downloaded and checked - it installs when you lock or close Keystead"));
        // Now the button is visible, but with no controller to carry out the restart the click
        // must leave the window open.
        QTest::mouseClick(w.upd_btn, Qt::LeftButton);
        QVERIFY(w.isVisible());
    }

    void page_keys_data()
    {
        // An empty head marks the dashboard, whose title stands in the frame instead of on the
        // page. Settings is the one page here without a stretch at its end.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("head");
        QTest::addColumn<bool>("stretch");
        QTest::newRow("home") << "page:home" << QString() << true;
        QTest::newRow("auth") << "page:auth" << "Authenticator codes" << true;
        QTest::newRow("gen") << "page:gen" << "Password generator" << true;
        QTest::newRow("health") << "page:health" << "Password health" << true;
        QTest::newRow("transfer") << "page:transfer" << "Import & export" << true;
        QTest::newRow("settings") << "page:settings" << "Settings" << false;
        QTest::newRow("updates") << "page:updates" << "Check for updates" << true;
        QTest::newRow("about") << "page:about" << "About" << true;
    }
    void page_keys()
    {
        QFETCH(QString, key);
        QFETCH(QString, head);
        QFETCH(bool, stretch);
        MainWindow& w = fx.open(std::make_shared<FakeVault>());
        // The search is typed before any switch, so the end of the test can tell whether the pages
        // left it alone.
        w.searchbox->setText("kept");
        w.go("all");
        QWidget* before = w.p_other->widget();
        w.go(key);
        QCOMPARE(w.filter, key);
        // Another pointer means that the page was built anew and not shown again.
        QVERIFY(w.p_other->widget() != before);
        QCOMPARE(w.pages->currentWidget(), static_cast<QWidget*>(w.p_other));
        QVERIFY(!w.searchbox->isVisible());
        QVERIFY(w.title->isVisible());
        // The frame's title is used for the dashboard alone; other pages show their heading
        // themselves, and a title left over from before would show it twice.
        QCOMPARE(w.title->text(), head.isEmpty() ? QString("Dashboard") : QString());
        if (!head.isEmpty()) {
            QVERIFY(page_labels(w).contains(head));
            // The line under the heading is read from PAGE_INFO, so rewording it there needs no
            // change here. The result of find() is used at once, so each key with a head must be
            // in that table.
            QCOMPARE(page_labels(w).contains(PAGE_INFO.find(key)->line), true);
        }
        // The settings page is left out because it isn't held to this object name.
        if (key != "page:settings")
            QCOMPARE(w.p_other->widget()->objectName(), QString("page"));
        QCOMPARE(ends_with_stretch(w), stretch);
        QCOMPARE(current_nav_key(w), key);
        // The search text survives the pages.
        w.go("fav");
        QVERIFY(w.searchbox->isVisible());
        QCOMPARE(w.searchbox->text(), QString("kept"));
        // The box and the window's own copy of the search text must agree, since either could be
        // lost in a switch.
        QCOMPARE(w.search, QString("kept"));
    }

    void list_keys_data()
    {
        // An unknown key and a folder that no longer exists are not errors: the list opens with an
        // empty title.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("list_title");
        QTest::addColumn<QString>("new_text");
        QTest::newRow("all") << "all" << "All items" << "+ New";
        QTest::newRow("fav") << "fav" << "Favorites" << "+ New";
        QTest::newRow("trash") << "trash" << "Trash" << "Empty trash";
        QTest::newRow("no folder") << "folder:none" << "No folder" << "+ New";
        QTest::newRow("folder") << "folder:f1" << "Work" << "+ New";
        QTest::newRow("gone folder") << "folder:gone" << "" << "+ New";
        QTest::newRow("kind") << "type:note" << "Secure notes" << "+ New";
        QTest::newRow("unknown") << "whatever" << "" << "+ New";
    }
    void list_keys()
    {
        QFETCH(QString, key);
        QFETCH(QString, list_title);
        QFETCH(QString, new_text);
        auto v = std::make_shared<FakeVault>();
        v->add_folder_rec("f1", "Work");
        MainWindow& w = fx.open(v);
        // Started by hand, because nothing is selected and the timer would not be running;
        // otherwise the check after go() would pass with nothing to stop.
        w.otp_timer->start(1000);
        w.go(key);
        QVERIFY(!w.otp_timer->isActive());
        QCOMPARE(w.filter, key);
        QCOMPARE(w.pages->currentWidget(), w.p_vault);
        QVERIFY(w.searchbox->isVisible());
        QVERIFY(!w.title->isVisible());
        QCOMPARE(w.list_title->text(), list_title);
        QCOMPARE(w.new_btn->text(), new_text);
        // The side bar has no row for these two keys, so no row may stay marked from the view
        // before.
        QCOMPARE(current_nav_key(w), key == "whatever" || key == "folder:gone" ? QString() : key);
    }

    // A page is built afresh on every visit and opens at its top, also when
    // the same page was shown scrolled down.
    void same_page_again_opens_at_top()
    {
        auto v = std::make_shared<FakeVault>();
        MainWindow& w = fx.open(v);
        // The low height makes the page longer than its view, so that there is something to
        // scroll.
        w.resize(1240, 420);
        w.go("page:home");
        // The scroll range is known once the layout has run, which needs a turn of the event loop.
        QCoreApplication::processEvents();
        QScrollBar* bar = w.p_other->verticalScrollBar();
        // Without a range the bar would stand at 0 anyway and the last check would mean nothing.
        QVERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum());
        QWidget* before = w.p_other->widget();
        w.go("page:home");
        QCoreApplication::processEvents();
        QVERIFY(w.p_other->widget() != before);
        QCOMPARE(bar->value(), 0);
    }

    void code_refresh_stops_on_pages()
    {
        auto v = std::make_shared<FakeVault>();
        v->add_entry("e1", login("site", "pw", "", false, "JBSWY3DPEHPK3PXP"));
        MainWindow& w = fx.open(v);
        // Opening an entry with a code secret builds the code widgets and starts their refresh
        // timer.
        w.open_item("e1");
        QCOMPARE(w.selected, QString("e1"));
        QVERIFY(w.otp_timer->isActive());
        QVERIFY(!w.otp_widgets.empty());
        w.go("page:gen");
        // Nobody sees the codes on a page, so the refresh rests there.
        QVERIFY(!w.otp_timer->isActive());
        w.go("all");
        // The entry is still selected when the list comes back, so its codes must start moving
        // again without a click.
        QVERIFY(w.otp_timer->isActive());
    }

    void unknown_page_key_keeps_previous_page()
    {
        MainWindow& w = fx.open(std::make_shared<FakeVault>());
        w.go("page:about");
        QWidget* about = w.p_other->widget();
        QVERIFY_THROWS_EXCEPTION(std::exception, w.go("page:nowhere"));
        // The new key is stored before the page is built, so after a failure filter names a page
        // that isn't shown. Page and side bar mark still belong to the last one that worked.
        QCOMPARE(w.filter, QString("page:nowhere"));
        QCOMPARE(w.p_other->widget(), about);
        QCOMPARE(current_nav_key(w), QString("page:about"));
        // The same from a handler: the failure stops there, the window lives on.
        w.logo->click();
        // A later switch to a good key puts filter, page and mark back in step.
        QCOMPARE(w.filter, QString("page:home"));
    }

    void rebuild_from_own_button()
    {
        MainWindow& w = fx.open(std::make_shared<FakeVault>());
        // The dashboard's "Import" button replaces the page it sits on.
        for (int i = 0; i < 3; ++i) {
            w.go("page:home");
            QPushButton* imp = nullptr;
            for (auto* b : w.p_other->widget()->findChildren<QPushButton*>())
                if (b->text() == "Import")
                    imp = b;
            QVERIFY(imp);
            QTest::mouseClick(imp, Qt::LeftButton);
            QCOMPARE(w.filter, QString("page:transfer"));
            // The click handler runs while its own button is being replaced, so the old page may
            // go only after the handler has returned. Running the deferred deletions here makes
            // each round go through that moment.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    void shortcuts()
    {
        MainWindow& w = fx.open(std::make_shared<FakeVault>());
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
        // The search box is hidden on pages, so Ctrl+F must first switch to the list of all
        // entries before it can take the focus.
        QCOMPARE(w.filter, QString("all"));
        QCOMPARE(w.pages->currentWidget(), w.p_vault);
        QVERIFY(w.searchbox->hasFocus());

        w.go("page:about");
        // Started from a page on purpose: an editor opened beside a hidden list would not be seen.
        QTest::keyClick(&w, Qt::Key_N, Qt::ControlModifier); // the editor opens beside the "all" list
        QCOMPARE(w.filter, QString("all"));
        QCOMPARE(w.pages->currentWidget(), w.p_vault);
        QVERIFY(w.detail->widget());
        QStringList editor;
        for (auto* l : w.detail->widget()->findChildren<QLabel*>())
            editor << l->text();
        QVERIFY2(editor.contains("New login"), qPrintable(editor.join('|')));

        QSignalSpy spy(&w, &MainWindow::locked);
        // Comes last because locking closes the window. No reason is set, as the user asked for
        // it.
        QTest::keyClick(&w, Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(spy.count(), 1);
        QVERIFY(!w.lock_reason);
    }

    void toast_placement_and_replacement()
    {
        MainWindow& w = fx.open(std::make_shared<FakeVault>());
        QVERIFY(!w.toastw->isVisible());
        w.toast("Saved");
        QVERIFY(w.toastw->isVisible());
        QCOMPARE(w.toastw->text(), QString("Saved"));
        QVERIFY(w.toastw->styleSheet().startsWith("background:#16243d;"));
        // The toast is placed by hand and not by a layout: centred across, with its bottom edge 24
        // pixels above the window's.
        QCOMPARE(w.toastw->x(), (w.width() - w.toastw->width()) / 2);
        QCOMPARE(w.toastw->y() + w.toastw->height(), w.height() - 24);
        QVERIFY(w.toast_t->isActive());
        QCOMPARE(w.toast_t->interval(), 3500);

        // The second argument asks for the error look, whose style replaces the normal one as a
        // whole.
        w.toast("Went wrong", true);
        QCOMPARE(w.toastw->text(), QString("Went wrong"));
        QCOMPARE(w.toastw->styleSheet(), QString("background:#dc2626; color:white; padding:9px 16px; "
                                                 "border-radius:9px; font-weight:600;"));
        w.toast("Fine again");
        // The red must not stick: each call sets the style again for its own kind.
        QVERIFY(w.toastw->styleSheet().startsWith("background:#16243d;"));

        // Two lines: grows upwards, bottom edge stays.
        w.toast("one\ntwo");
        const int h1 = w.toastw->height();
        QCOMPARE(w.toastw->y() + h1, w.height() - 24);
        w.toast("one");
        // A shorter text shrinks the label again, so its size must not be kept from the call
        // before.
        QVERIFY(w.toastw->height() < h1);

        // Wider than the window: a long message (a server's refusal) wraps
        // inside the window, centred, its bottom edge in place; a word
        // longer than a line may still be cut, but never the sentence.
        QString sentence;
        // One sentence has 33 characters, so 31 of them, 1023 characters, are joined; that doesn't
        // fit the window's width on one line.
        while (sentence.size() < 1000)
            sentence += QStringLiteral("The server refuses this for now. ");
        w.toast(sentence, true);
        QVERIFY(w.toastw->wordWrap());
        QVERIFY(w.toastw->x() >= 0);
        QVERIFY(w.toastw->x() + w.toastw->width() <= w.width());
        // floor() on the halved value rounds down for any sign, where integer division goes
        // towards zero: -3 would give -2 here but -1 there. For a toast that fits, both agree.
        QCOMPARE(w.toastw->x(), int(std::floor((w.width() - w.toastw->width()) / 2.0)));
        QCOMPARE(w.toastw->y() + w.toastw->height(), w.height() - 24);
        // The label must be at least as tall as its text needs when wrapped at this width, or the
        // last lines would be cut.
        QVERIFY(w.toastw->height() >= w.toastw->heightForWidth(w.toastw->width()));

        // Vault text is shown as text.
        w.toast("<b>x</b>");
        QCOMPARE(w.toastw->textFormat(), Qt::PlainText);

        // A resize leaves it where it was.
        const QPoint at = w.toastw->pos();
        w.resize(900, 600);
        // The place is worked out when a toast is shown and not while the window changes size.
        QCOMPARE(w.toastw->pos(), at);
    }

    void toast_hides_after_latest_call()
    {
        MainWindow& w = fx.open(std::make_shared<FakeVault>());
        w.toast("first");
        QTest::qWait(60);
        // After 60 ms at most 3440 of the 3500 ms should be left; 5 ms are allowed for timer
        // inaccuracy.
        QVERIFY(w.toast_t->remainingTime() <= 3445);
        w.toast("second"); // the countdown starts over
        // Without a restart no more than about 3440 ms could remain, so 3480 tells a new countdown
        // from the old one.
        QVERIFY(w.toast_t->remainingTime() >= 3480);
        QVERIFY(w.toastw->isVisible());
        // Sends the timer's signal directly, which saves waiting out the 3.5 seconds.
        QMetaObject::invokeMethod(w.toast_t, "timeout");
        QVERIFY(!w.toastw->isVisible());
    }

    void save_guard_success()
    {
        auto v = std::make_shared<FakeVault>();
        MainWindow& w = fx.open(v);
        // Not linked: no sync countdown.
        QCOMPARE(w.save_guard([&] { return v->put_item(login("a")); }).size(), 36);
        // The 36 characters checked above are the new entry's id, so the guard passes on what the
        // call returned.
        QVERIFY(!w.sync_soon->isActive());
        // An empty link record counts as not linked.
        v->settings()["cloud"] = Json::object();
        // The call may also return nothing, and the guard must cope with that.
        w.save_guard([&] { v->trash("x"); });
        QVERIFY(!w.sync_soon->isActive());
        // Linked: each success restarts the 4000 ms countdown.
        v->settings()["cloud"] = Json{{"server", "https://example.test"}};
        // A returned false is a result like any other; failure means an exception, so the
        // countdown starts here too.
        const bool r = w.save_guard([] { return false; });
        QCOMPARE(r, false);
        QVERIFY(w.sync_soon->isActive());
        QCOMPARE(w.sync_soon->interval(), 4000);
        // Member-function form with arguments passed through.
        const QString id = w.save_guard(&VaultInterface::add_folder, v.get(), QString("Work"));
        // The new folder is the last in the list, and its id must be the one that came back
        // through the guard.
        QCOMPARE(json_text((*v->folders().back())["id"]), id);
        QVERIFY(fx.boxes().isEmpty());
    }

    void save_guard_failure_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("locks");
        const QString file_hint = "Your last saved version is untouched, and older versions are in the Backups "
                                  "folder next to the vault.";
        // The last column is true for one row: a lock needs a cloud vault and an error text that
        // starts with "Signed out".
        QTest::newRow("file") << "" << "The vault file is busy (another computer is saving it). Try again." << false;
        // The same words from a file vault don't lock, since there is no session that could have
        // ended.
        QTest::newRow("file signed out") << "" << "Signed out" << false;
        // Even an error without text must show the box and be thrown on.
        QTest::newRow("file empty text") << "" << "" << false;
        QTest::newRow("cloud") << "cloud" << "HTTP 502" << false;
        QTest::newRow("cloud signed out") << "cloud" << "Signed out - sign in again" << true;
        // The comparison minds the case, so this text is an ordinary failure.
        QTest::newRow("cloud case differs") << "cloud" << "signed out" << false;
    }
    void save_guard_failure()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        QFETCH(bool, locks);
        auto v = std::make_shared<FakeVault>("x", kind);
        // The vault is linked so that a success would start the sync countdown; only then does its
        // absence after a failure say something.
        v->settings()["cloud"] = Json{{"server", "https://example.test"}};
        MainWindow& w = fx.open(v);
        QSignalSpy spy(&w, &MainWindow::locked);
        // Armed after the window has opened, so the save below is the change that meets it.
        v->fail_next = error;
        bool after = false;
        try {
            w.save_guard([&] { return v->put_item(login("a")); });
            after = true;
        } catch (const VaultError& e) { // the same type comes out
            QCOMPARE(QString::fromUtf8(e.what()), error);
        }
        // Still false when the guard threw: the caller must not go on as if the save had worked.
        QVERIFY(!after);
        const QString hint = kind == "cloud"
                                 ? "Nothing was changed on the server. Check your connection and try again."
                                 : "Your last saved version is untouched, and older versions are in the Backups "
                                   "folder next to the vault.";
        // Exactly one box is expected, also in the row that locks, so the lock adds no message of
        // its own.
        QCOMPARE(fx.boxes(), QStringList{"critical|Couldn't save|" + error + "\n\n" + hint});
        // The timer pointer is null for a cloud vault and has to be tested first.
        QVERIFY(!w.sync_soon || !w.sync_soon->isActive());
        QCOMPARE(spy.count(), locks ? 1 : 0);
        if (locks) {
            QCOMPARE(w.lock_reason.value_or(""), QString("Your Cloud session ended. Sign in again."));
            QVERIFY(!w.isVisible());
        } else {
            QVERIFY(w.isVisible());
        }
    }

    void lock_clears_and_hands_over()
    {
        auto v = std::make_shared<FakeVault>();
        v->add_entry("e1", login("a", "pw"));
        MainWindow& w = fx.open(v);
        w.clip->copy("s3cret-Password", "Password");
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("s3cret-Password"));
        // There is no open entry with a code, so the timer is started by hand to give the lock
        // something to stop.
        w.otp_timer->start(1000);
        bool start_visible_when_signalled = false;
        QSignalSpy spy(&w, &MainWindow::locked);
        // The order matters to whoever takes over: the key is gone before the signal, and the
        // window closes after it. Both are read inside the handler because that moment can't be
        // seen afterwards.
        connect(&w, &MainWindow::locked, this, [&] {
            // The vault is already locked and the window still open.
            start_visible_when_signalled = w.isVisible() && v->vault_key().isEmpty();
        });
        w.lock_btn->click();
        QCOMPARE(spy.count(), 1);
        QVERIFY(start_visible_when_signalled);
        // The copied password is the one the window put there, so the lock wipes it.
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        QVERIFY(!w.otp_timer->isActive());
        QVERIFY(!w.idle->isActive());
        QVERIFY(!w.autosync->isActive());
        // The window has to drop what it shows from these entries, as the vault's lists are empty
        // after the lock.
        QVERIFY(v->items().empty());
        QVERIFY(v->calls.contains("lock"));
        QVERIFY(!w.lock_reason);
        QVERIFY(!w.isVisible());
        // Input is no longer watched.
        FakeClock clock(2000000000);
        // 5 is a mark that no clock gives. If key presses were still watched, the next one would
        // set it to 2000000000.
        w.last_input = 5;
        QTest::keyClick(w.searchbox, Qt::Key_A);
        QCOMPARE(w.last_input, 5.0);
        // A second request is ignored: one hand-over per window.
        w.lock("again");
        QCOMPARE(spy.count(), 1);
        // The second call brought a reason, and it must not be written over the result of the
        // first.
        QVERIFY(!w.lock_reason);
    }

    void cloud_lock_by_shortcut_and_button()
    {
        auto v = std::make_shared<FakeVault>("ann@example.com @ vault.example.com", "cloud");
        MainWindow& w = fx.open(v);
        QSignalSpy spy(&w, &MainWindow::locked);
        w.lock_btn->click();
        w.lock_btn->click(); // the window is gone; nothing more happens
        QCOMPARE(spy.count(), 1);
        // The second click must not lock the vault again either.
        QCOMPARE(v->calls.count("lock"), 1);
        QVERIFY(!w.autosync->isActive());
        QVERIFY(!w.lock_reason);
    }

    void lock_keeps_other_clipboard_text()
    {
        MainWindow& w = fx.open(std::make_shared<FakeVault>());
        w.clip->copy("s3cret", "Password");
        // The clipboard no longer holds what the window copied. The lock compares before it wipes,
        // so the user's own text stays.
        QGuiApplication::clipboard()->setText("user copied this");
        w.lock("");
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("user copied this"));
        QVERIFY(!w.lock_reason); // lock("") is lock()
    }

    void title_bar_close_quits_without_lock()
    {
        auto v = std::make_shared<FakeVault>();
        MainWindow& w = fx.open(v);
        w.clip->copy("s3cret", "Password");
        QSignalSpy spy(&w, &MainWindow::locked);
        // Closing ends the program's use of the vault without a hand-over: the locked signal stays
        // out and the vault's lock() is not called, but a copied password is still wiped.
        QVERIFY(w.close());
        QCOMPARE(spy.count(), 0);
        QVERIFY(!v->calls.contains("lock"));
        QVERIFY(!v->vault_key().isEmpty());
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    }

    void idle_lock_data()
    {
        QTest::addColumn<Json>("minutes");
        QTest::addColumn<double>("idle_s");
        QTest::addColumn<QString>("reason");
        // The limit must be passed, not just reached: 15 minutes are 900 seconds, so 900.0 stays
        // open and 900.001 locks.
        QTest::newRow("15 exactly") << Json(15) << 900.0 << QString();
        QTest::newRow("15 just past") << Json(15) << 900.001 << "Locked after 15 minutes idle";
        QTest::newRow("absent means 15") << Json() << 900.5 << "Locked after 15 minutes idle";
        // The text puts the number before a fixed word, so one minute reads "1 minutes".
        QTest::newRow("1 minute") << Json(1) << 61.0 << "Locked after 1 minutes idle";
        QTest::newRow("240 minutes") << Json(240) << 14401.0 << "Locked after 240 minutes idle";
        // Zero turns the idle lock off, whatever time has gone by.
        QTest::newRow("never") << Json(0) << 1e9 << QString();
        QTest::newRow("clock jumps forward") << Json(5) << 86400.0 << "Locked after 5 minutes idle";
    }
    void idle_lock()
    {
        QFETCH(Json, minutes);
        QFETCH(double, idle_s);
        QFETCH(QString, reason);
        // The fake clock must stand before the window is built, because the window takes its first
        // input time from it. A quarter second is exact in a double, so the comparison needs no
        // tolerance.
        FakeClock clock(1800000000.25);
        // A missing setting means the key is not there, so it is erased rather than set to null.
        if (minutes.is_null())
            fx.prefs().d.erase("lockMinutes");
        else
            fx.prefs().d["lockMinutes"] = minutes;
        MainWindow& w = fx.open(std::make_shared<FakeVault>());
        QCOMPARE(w.last_input, 1800000000.25); // idle time counts from construction
        QSignalSpy spy(&w, &MainWindow::locked);
        clock.advance(idle_s);
        // Called directly, since the timer behind it runs on real time and would take 10 seconds.
        w.check_idle();
        QCOMPARE(spy.count(), reason.isEmpty() ? 0 : 1);
        QCOMPARE(w.lock_reason.value_or(QString()), reason);
    }

    void input_counts_as_activity()
    {
        // The limit is 60 seconds and each step below moves 50, so the window stays open as long
        // as every step's input is counted.
        FakeClock clock(1800000000);
        fx.prefs().d["lockMinutes"] = 1;
        MainWindow& w = fx.open(std::make_shared<FakeVault>());
        QSignalSpy spy(&w, &MainWindow::locked);
        // Mouse movement and key releases are no activity.
        clock.advance(50);
        QTest::mouseMove(w.searchbox, QPoint(3, 3));
        // Built by hand, as keyClick() would send a press along with the release.
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
        QApplication::sendEvent(w.searchbox, &release);
        // The clock has moved on 50 seconds, so an unchanged time shows that neither event was
        // counted.
        QCOMPARE(w.last_input, 1800000000.0);
        // A key press anywhere, a click, a wheel turn are.
        QTest::keyClick(w.searchbox, Qt::Key_B);
        QCOMPARE(w.last_input, 1800000050.0);
        clock.advance(50);
        QTest::mouseClick(w.nav->viewport(), Qt::LeftButton, {}, QPoint(1, 1));
        QCOMPARE(w.last_input, 1800000100.0);
        clock.advance(50);
        // A delta of 120 is one notch of a usual wheel. The event goes to the viewport, which
        // receives the mouse events of a scrolling list.
        QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(w.nav->viewport(), &wheel);
        QCOMPARE(w.last_input, 1800000150.0);
        // Also in another window of the application.
        clock.advance(50);
        // A window of its own with no parent, so the input has to be watched for the whole
        // application and not for the main window alone.
        QWidget other;
        other.show();
        QTest::keyClick(&other, Qt::Key_C);
        QCOMPARE(w.last_input, 1800000200.0);
        // Exactly at the limit nothing happens; the extra half second takes it over.
        clock.advance(60);
        w.check_idle();
        QCOMPARE(spy.count(), 0);
        clock.advance(0.5);
        w.check_idle();
        QCOMPARE(spy.count(), 1);
    }

    // The idle check keeps ticking under a message box. The controller drops
    // a locked window; that must not pull the box (and the code waiting for
    // it) out from under the dialog's own event loop.
    void idle_lock_under_a_message_box()
    {
        FakeClock clock(1800000000);
        fx.prefs().d["lockMinutes"] = 1;
        // The test prompter answers without opening a box, so there would be no inner event loop
        // to lock under.
        set_prompter(nullptr); // real message boxes
        auto v = std::make_shared<FakeVault>();
        // Made without the fixture, because the window is deleted by the handler below and a
        // second owner would delete it again.
        auto* w = new MainWindow(v, fx.prefs(), nullptr);
        QPointer<MainWindow> pw(w);
        w->show();
        int locks = 0;
        connect(w, &MainWindow::locked, this, [&] {
            ++locks;
            w->deleteLater(); // as the controller does
        });
        bool box_returned = false;
        // Queued so that the box opens once the waiting loop further down runs; exec() keeps this
        // callback open until the box is closed.
        QTimer::singleShot(0, w, [&] {
            v->fail_next = QString("The vault file is busy (another computer is saving it). Try again.");
            // save_guard() throws again after its box, and guarded() keeps that exception from
            // leaving the timer callback.
            guarded(quiet_sink(), [&] {
                w->save_guard([&] { return v->put_item(login("a")); });
            });
            box_returned = true;
        });
        // Runs while the box is up. The 61 seconds pass the limit of one minute, so check_idle()
        // asks for the lock in the middle of the save.
        vk::test::on_modal([&](QWidget* box) {
            QVERIFY(qobject_cast<QMessageBox*>(box));
            clock.advance(61);
            w->check_idle();
        });
        // The pointer turns null when the window is really destroyed, which must come after the
        // box and its waiting code are done.
        QTRY_VERIFY(pw.isNull());
        // Put back before the checks that follow, since a failed one returns from the test at
        // once.
        set_prompter(&fx.prompter());
        // Shows that the code behind the box ran to its end and was not cut off by the deletion.
        QVERIFY(box_returned);
        QCOMPARE(locks, 1);
        QVERIFY(v->vault_key().isEmpty());
    }

    // A dialog that turns a plain close down (the new recovery key does
    // until it is acknowledged) still gives way to the idle lock: the vault
    // must not stay open behind it.
    void idle_lock_under_a_stubborn_dialog()
    {
        struct Stubborn : QDialog {
            using QDialog::QDialog;
            // Escape and a plain close both end in reject(), so with an empty one neither closes
            // the dialog.
            void reject() override {}
        };
        FakeClock clock(1800000000);
        fx.prefs().d["lockMinutes"] = 1;
        auto v = std::make_shared<FakeVault>();
        auto* w = new MainWindow(v, fx.prefs(), nullptr);
        QPointer<MainWindow> pw(w);
        w->show();
        int locks = 0;
        connect(w, &MainWindow::locked, this, [&] {
            ++locks;
            w->deleteLater(); // as the controller does
        });
        // -1 is neither Accepted nor Rejected, so any other value shows that exec() has returned.
        int result = -1;
        QTimer::singleShot(0, w, [&] {
            // The dialog lives on the stack with the window as its parent. It must be gone before
            // the window is deleted, or the window would delete it as a child.
            Stubborn d(w);
            result = d.exec();
        });
        vk::test::on_modal([&](QWidget* d) {
            QVERIFY(qobject_cast<QDialog*>(d));
            clock.advance(61);
            w->check_idle();
        });
        QTRY_VERIFY(pw.isNull());
        // Rejected comes out although reject() does nothing, so the lock has to end the dialog by
        // another way than a plain close.
        QCOMPARE(result, int(QDialog::Rejected));
        QCOMPARE(locks, 1);
        QVERIFY(v->vault_key().isEmpty());
    }

    // A modal window that is no dialog cannot be ended by the lock; the lock
    // waits for it a moment and then goes ahead.
    void idle_lock_under_a_modal_window()
    {
        FakeClock clock(1800000000);
        fx.prefs().d["lockMinutes"] = 1;
        auto v = std::make_shared<FakeVault>();
        MainWindow& w = fx.open(v);
        QSignalSpy spy(&w, &MainWindow::locked);
        // A plain widget has no exec() that could return, so there is nothing the lock could end.
        QWidget modal;
        modal.setWindowModality(Qt::ApplicationModal);
        modal.show();
        // Makes sure that the window counts as modal; without it the lock would come at once and
        // the next check would fail for another reason.
        QVERIFY(QApplication::activeModalWidget());
        clock.advance(61);
        w.check_idle();
        QCOMPARE(spy.count(), 0); // deferred first
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 8000);
        // The reason belongs to the first request and must survive the wait.
        QCOMPARE(w.lock_reason.value_or(""), QString("Locked after 1 minutes idle"));
        QVERIFY(v->vault_key().isEmpty());
    }

    void minimise_data()
    {
        // Maximising is a change of window state as well, so the last row shows that the lock
        // answers to minimising alone.
        QTest::addColumn<bool>("on");
        QTest::addColumn<Qt::WindowState>("state");
        QTest::addColumn<bool>("locks");
        QTest::newRow("minimise, on") << true << Qt::WindowMinimized << true;
        QTest::newRow("minimise, off") << false << Qt::WindowMinimized << false;
        QTest::newRow("maximise, on") << true << Qt::WindowMaximized << false;
    }
    void minimise()
    {
        QFETCH(bool, on);
        QFETCH(Qt::WindowState, state);
        QFETCH(bool, locks);
        fx.prefs().d["lockOnMinimize"] = on;
        MainWindow& w = fx.open(std::make_shared<FakeVault>());
        QSignalSpy spy(&w, &MainWindow::locked);
        w.setWindowState(state);
        // Locking closes the window, so it waits until the state change is over and the event loop
        // turns.
        QCOMPARE(spy.count(), 0); // not inside the state change
        // Gives the postponed lock time to run, and in the other two rows gives a wrong one the
        // chance to show up.
        QTest::qWait(20);
        QCOMPARE(spy.count(), locks ? 1 : 0);
        if (locks)
            QCOMPARE(w.lock_reason.value_or(""), QString("Locked when minimized"));
    }
};

QTEST_MAIN(TestFrame)
#include "test_frame.moc"
