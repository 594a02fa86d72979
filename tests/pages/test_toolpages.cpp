// The authenticator, generator and health pages and the editor's scan on
// the real main window, offscreen, over an in-memory vault.

#include <QtTest>

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QSlider>

#include "tests/pages/pagesfixture.h"
#include "vellkeep/core/clock.h"
#include "vellkeep/items/listrules.h"
#include "vellkeep/pages/gensettings.h"
#include "vellkeep/pages/scandialog.h"
#include "vellkeep/tools/sentencepw.h"
#include "vellkeep/shell/meter.h"

using namespace vk;
using namespace vk::test;

namespace {

// Answers the next scan dialog by pasting `text` (none: cancel).
void scan_answer(TestPrompter& p, std::optional<QString> text)
{
    // The answer is only stored here and runs later, while the click that opens the dialog is
    // still being handled, so it must be set before that click. The text is captured by value
    // because this function has long returned by then.
    p.on_dialog = [text](QDialog& d) {
        auto* s = dynamic_cast<ScanDialog*>(&d);
        // A dialog of another class is rejected as well, so an unexpected dialog acts like a
        // cancel instead of being filled in.
        if (!s || !text)
            return int(QDialog::Rejected);
        // Pasting takes the same route as the user's manual entry. The value returned is the
        // dialog's own result after use_manual(), not a fixed Accepted.
        s->manual->setText(*text);
        s->use_manual();
        return d.result();
    };
}

// The field of the editor's form row labelled `label`.
QLineEdit* form_field(QWidget* pane, const QString& label)
{
    // Searches every form layout below the pane, nested ones included, and returns the first row
    // whose label text matches exactly. The result is null when no row matches, and the tests use
    // it unchecked, so the label must be one the form has.
    for (QFormLayout* f : pane->findChildren<QFormLayout*>())
        for (int r = 0; r < f->rowCount(); ++r) {
            // itemAt() gives null for a cell that is not there, as in a row whose widget spans
            // both columns, so both items are tested before use.
            QLayoutItem* l = f->itemAt(r, QFormLayout::LabelRole);
            QLayoutItem* v = f->itemAt(r, QFormLayout::FieldRole);
            auto* ll = l ? qobject_cast<QLabel*>(l->widget()) : nullptr;
            if (!ll || ll->text() != label || !v)
                continue;
            if (auto* e = qobject_cast<QLineEdit*>(v->widget()))
                return e;
            // A field with buttons beside it sits in a layout of its own. The first line edit
            // directly in that layout counts; the cast of a null widget gives null, which passes
            // over spacers.
            if (QLayout* lay = v->layout())
                for (int i = 0; i < lay->count(); ++i)
                    if (auto* e = qobject_cast<QLineEdit*>(lay->itemAt(i)->widget()))
                        return e;
        }
    return nullptr;
}

QString clipboard() { return QGuiApplication::clipboard()->text(); }

// The cards of a page with their heading and their row buttons.
struct Section {
    // rows and buttons run in parallel: rows[i] is the text of buttons[i]. The page owns the
    // buttons, so a Section must not be used after its page has been replaced.
    QString head;
    QStringList rows;
    QList<QPushButton*> buttons;
    bool nothing = false;
};
QList<Section> sections(QWidget* page)
{
    QList<Section> out;
    // QLabel is itself a QFrame, so the search also returns plain labels; the object name picks
    // out the cards. Children come in the order they were added to their parent, which is why
    // tests can address the cards by index.
    for (QFrame* f : page->findChildren<QFrame*>()) {
        if (f->objectName() != "card")
            continue;
        Section s;
        const QStringList h = role_texts(f, "h2");
        // value(0) yields an empty string for a card without a heading, where an index would
        // assert.
        s.head = h.value(0);
        for (QPushButton* b : f->findChildren<QPushButton*>()) {
            s.rows << b->text();
            s.buttons << b;
        }
        s.nothing = label(f, QString::fromUtf8("Nothing found. \u2713")) != nullptr;
        out << s;
    }
    return out;
}

} // namespace

// Each test makes its own ItemsWindow, so vault, settings and window start fresh for every data
// row. Tests open a page with go("page:...") and fetch it with page(w); after a switch it has to
// be fetched again, because the old page may already be deleted. f.v.saves counts the saves, which
// lets a test prove that an action changed settings in memory only.
class TestToolPages : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test and every data row. The clipboard belongs to the whole process, so
    // text copied by one test would otherwise still be there in the next.
    void init() { QGuiApplication::clipboard()->clear(); }

    // ---- authenticator page ----

    void tiles_in_order_three_a_row()
    {
        // Added out of order on purpose, mixed with three entries that must get no tile: a login
        // without a key, one in the trash and a card. "A" and "a" differ only in case, so the
        // expected order also shows that sorting does not put capitals first as a group.
        ItemsWindow f;
        f.v.add(login("b", "", KEY));
        f.v.add(login("A", "", KEY, Json::array(), "alice"));
        f.v.add(login("nokey", "pw"));
        f.v.add(login("c", "", KEY));
        f.v.add(login("gone", "", KEY), true);
        Json card = new_item("card");
        card["name"] = "Card";
        f.v.add(card);
        f.v.add(login("a", "", KEY));
        MainWindow& w = f.w();
        w.go("page:auth");
        QWidget* p = page(w);
        auto grids = p->findChildren<QGridLayout*>();
        // Exactly one grid on the page means that the grid examined below is the one holding the
        // tiles.
        QCOMPARE(grids.size(), 1);
        QGridLayout* g = grids[0];
        QCOMPARE(g->spacing(), 12);
        QStringList placed;
        for (int i = 0; i < g->count(); ++i) {
            int r, c, rs, cs;
            // Reads back the cell of each tile. With three columns the fourth tile, index 3, lands
            // in row 3 / 3 = 1, column 3 % 3 = 0, hence "c@1,0".
            g->getItemPosition(i, &r, &c, &rs, &cs);
            placed << QStringLiteral("%1@%2,%3").arg(role_texts(g->itemAt(i)->widget(), "h2").value(0)).arg(r).arg(c);
        }
        QCOMPARE(placed, QStringList({"A@0,0", "a@0,1", "b@0,2", "c@1,0"}));
        QCOMPARE(role_texts(g->itemAt(0)->widget(), "muted").value(0), QString("alice"));
        QVERIFY(!label(p, "No 2FA codes yet. When a website shows a QR code for an authenticator app, click Add from QR code."));
        QCOMPARE(w.otp_widgets.size(), size_t(4));
        QVERIFY(w.otp_timer->isActive());
        QCOMPARE(w.otp_timer->interval(), 1000);
        // Codes show at once, with the bar counting the period down.
        for (const OtpWidgetRow& r : w.otp_widgets) {
            // The "raw" property holds the digits alone, while the visible text has a space in the
            // middle; a size of 6 therefore means a real code without the gap.
            QCOMPARE(r.code->property("raw").toString().size(), 6);
            QCOMPARE(r.bar->maximum(), 30);
            // The bar shows the seconds left, from 30 at the start of a period down to 1, and
            // never reaches 0 because the next period starts then.
            QVERIFY(r.bar->value() >= 1 && r.bar->value() <= 30);
        }
        QCOMPARE(w.title->text(), QString());
        w.go("all");
        // The ticking belongs to the authenticator page; leaving it has to stop the timer, or it
        // would go on updating tiles that no longer exist.
        QVERIFY(!w.otp_timer->isActive());
    }

    void empty_vault_shows_the_hint_and_still_ticks()
    {
        // The login has a password but no key, so the vault is not empty; the hint depends on the
        // number of keys.
        ItemsWindow f;
        f.v.add(login("nokey", "pw"));
        MainWindow& w = f.w();
        w.go("page:auth");
        QVERIFY(label(page(w), "No 2FA codes yet. When a website shows a QR code for an authenticator app, click Add from QR code."));
        QVERIFY(w.otp_widgets.empty());
        QVERIFY(w.otp_timer->isActive());
        QVERIFY(button(page(w), QString::fromUtf8("\U0001F4F7 Add from QR code")));
    }

    void tile_click_copies_the_bare_code()
    {
        // Second 59 lies in the second 30-second period (59 / 30 = 1) with 30 - 59 % 30 = 1 second
        // left, so both the code and the "1s" below are fixed. The clock is declared before the
        // window so that it is in force when the page is built and outlives it.
        FakeClock clock(59);   // RFC 6238: 287082 at 59 s
        ItemsWindow f;
        f.v.add(login("Mail", "", KEY));
        // A key that cannot be decoded still gets a tile, which tells the user about it instead of
        // hiding the login.
        f.v.add(login("", "", "not base32 !"));
        MainWindow& w = f.w();
        w.go("page:auth");
        QCOMPARE(w.otp_widgets.size(), size_t(2));
        // The empty name sorts first; its key is no key.
        const OtpWidgetRow bad = w.otp_widgets[0];
        const OtpWidgetRow good = w.otp_widgets[1];
        QCOMPARE(good.code->text(), QString("287 082"));
        QCOMPARE(good.secs->text(), QString("1s"));
        QCOMPARE(bad.code->text(), QString("invalid key"));
        QCOMPARE(bad.secs->text(), QString());

        // The code label is a direct child of the tile's button, so its parent is what the user
        // clicks.
        auto* good_btn = qobject_cast<QPushButton*>(good.code->parentWidget());
        QVERIFY(good_btn);
        good_btn->click();
        QCOMPARE(clipboard(), QString("287082"));
        QCOMPARE(f.toast(), QString::fromUtf8("Mail code copied \u00B7 clears in 30s"));

        // A marker text: if it is still there after the click, the failed copy neither replaced
        // nor cleared the clipboard.
        QGuiApplication::clipboard()->setText("before");
        qobject_cast<QPushButton*>(bad.code->parentWidget())->click();
        QCOMPARE(clipboard(), QString("before"));
        QVERIFY(f.toast_red());
        QCOMPARE(f.toast(), QString("No code to copy - the authenticator key isn't valid."));
    }

    // A vault with many keys: the first tiles show at once and the rest
    // follow in later turns of the event loop, in the same order and grid
    // places, each with its code; leaving the page, or building it anew,
    // ends a build that is still running.
    void many_tiles_come_in_order_data()
    {
        // What happens to the window while the build is still running; "stay" does nothing and
        // lets it finish.
        QTest::addColumn<QString>("then");
        QTest::newRow("stay") << "stay";
        QTest::newRow("leave") << "leave";
        QTest::newRow("build again") << "again";
        QTest::newRow("lock") << "lock";
    }
    void many_tiles_come_in_order()
    {
        QFETCH(QString, then);
        constexpr int N = 200;
        ItemsWindow f;
        // Padding to three digits makes text order equal to number order: "Site 002" sorts before
        // "Site 010", whereas "Site 10" would sort before "Site 2". The index checks below depend
        // on this.
        for (int i = 0; i < N; ++i)
            f.v.add(login(QStringLiteral("Site %1").arg(i, 3, 10, QChar('0')), "", KEY));
        MainWindow& w = f.w();
        w.go("page:auth");
        // A QPointer turns null when its widget is deleted, which later tells a page that is gone
        // from one that was kept.
        QPointer<QWidget> first = page(w);
        QVERIFY(!w.otp_widgets.empty());
        // Checked before the event loop gets a turn: some tiles must exist already, but not all
        // 200, or the rows below would not interrupt anything.
        QVERIFY(w.otp_widgets.size() < size_t(N));
        QVERIFY(w.otp_timer->isActive());
        const size_t at_once = w.otp_widgets.size();
        if (then == "leave")
            w.go("page:gen");
        else if (then == "again")
            w.go("page:auth");
        else if (then == "lock")
            w.lock();
        // Gives the remaining batches their turns. The fixed limit ends the test with a failed
        // count, not a hang, if the build never completes.
        for (int turn = 0; turn < 100; ++turn)
            QCoreApplication::processEvents();
        if (then == "leave" || then == "lock") {
            // No tile was added after the page was left or the window locked.
            QCOMPARE(w.otp_widgets.size(), at_once);
            // Leaving deletes the page, while locking keeps it. In the locked case its grid must
            // still hold just the tiles it had when the lock came.
            QCOMPARE(!first, then == "leave");
            if (first)
                QCOMPARE(first->findChild<QGridLayout*>()->count(), int(at_once));
            return;
        }
        // Also covers "again": had the first build gone on beside the second, the list would hold
        // more than 200 rows or rows of the wrong page.
        QCOMPARE(w.otp_widgets.size(), size_t(N));
        auto* g = page(w)->findChild<QGridLayout*>();
        QVERIFY(g);
        QCOMPARE(g->count(), N);
        for (int i = 0; i < N; ++i) {
            int r, c, rs, cs;
            g->getItemPosition(i, &r, &c, &rs, &cs);
            // Row and column must give back the index: tile 199 sits in row 66, column 1, and 66 *
            // 3 + 1 = 199.
            QCOMPARE(r * 3 + c, i);
            QCOMPARE(role_texts(g->itemAt(i)->widget(), "h2").value(0), QStringLiteral("Site %1").arg(i, 3, 10, QChar('0')));
            const OtpWidgetRow& row = w.otp_widgets[size_t(i)];
            // Row i of otp_widgets must point into tile i. A mismatch would write one login's code
            // onto another login's tile.
            QVERIFY(g->itemAt(i)->widget()->isAncestorOf(row.code));
            QCOMPARE(row.code->property("raw").toString().size(), 6);
            QVERIFY(row.bar->value() >= 1);
        }
    }

    // A name or username of 10,000 characters keeps the three columns in
    // the window: the tile shows the start with "…", the label keeps the
    // whole text and offers it as its tooltip.
    void long_name_keeps_the_tiles_in_the_window()
    {
        // The short name beside the long one gives a tile to compare widths with, since a
        // stretched column would show as a difference between the two.
        ItemsWindow f;
        const QString name = QString("W").repeated(10000), user = QString("u").repeated(10000);
        f.v.add(login("A", "", KEY));
        f.v.add(login(name, "", KEY, Json::array(), user));
        MainWindow& w = f.w();
        w.resize(1100, 700);
        w.show();
        w.go("page:auth");
        // Lets the show and resize events through, so that the layout has its final sizes before
        // anything is measured.
        QCoreApplication::processEvents();
        // A page wider than the viewport of its scroll area would need sideways scrolling to reach
        // the last column.
        QVERIFY(page(w)->width() <= w.p_other->viewport()->width());
        auto* g = page(w)->findChild<QGridLayout*>();
        QWidget* a = g->itemAt(0)->widget();
        QWidget* b = g->itemAt(1)->widget();
        // Two pixels of slack, because a width that does not divide by three leaves spare pixels
        // to some of the columns.
        QVERIFY(std::abs(a->width() - b->width()) <= 2);
        // Looked up by the full 10,000 characters, so this succeeds only if the shortening is a
        // matter of display and text() stays whole.
        QLabel* head = label(b, name);
        QVERIFY(head);
        QCOMPARE(head->toolTip(), name);
        QVERIFY(head->width() < 1100);
        QVERIFY(label(b, user));
    }

    // A page the user is not inside goes at once when the view switches;
    // one that holds the focus (its button may be running the switch)
    // stays until the event loop deletes it.
    void old_page_goes_at_once_unless_in_use()
    {
        ItemsWindow f;
        f.v.add(login("Mail", "", KEY));
        MainWindow& w = f.w();
        w.show();
        // Only a widget in the active window can hold the keyboard focus, and the second half of
        // the test depends on focus.
        QApplication::setActiveWindow(&w);
        w.go("page:auth");
        QPointer<QWidget> auth = page(w);
        w.go("page:gen");
        // No event loop has run since the switch, so the page must have been deleted directly and
        // not by deleteLater().
        QVERIFY(!auth);
        w.go("page:auth");
        auth = page(w);
        QPushButton* add = button(auth, QString::fromUtf8("\U0001F4F7 Add from QR code"));
        QVERIFY(add);
        add->setFocus();
        if (QApplication::focusWidget() != add)
            QSKIP("no keyboard focus on this platform");
        w.go("page:gen");
        // Still alive but hidden: deleting it here would destroy a button whose click handler may
        // be the very code doing the switch.
        QVERIFY(auth);
        QVERIFY(!auth->isVisible());
        // Delivers the pending deferred deletes by hand; the test runs no event loop of its own
        // that would do so.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!auth);
    }

    // ---- add code from QR ----

    void add_qr_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("answer");        // 0 no question expected, 1 Yes, 2 No
        QTest::addColumn<QString>("question");  // the name in the question
        QTest::addColumn<QString>("stored_in"); // the login that got the key; empty: the editor opened
        QTest::addColumn<QString>("new_name");
        QTest::addColumn<QString>("new_user");
        // Carries the issuer, "Acme", and the account, "me@acme", separately. The issuer becomes
        // the name of a new login and the account its username.
        const QString acme = "otpauth://totp/Acme:me@acme?secret=" + KEY + "&issuer=Acme";
        // "Acme" matches the login "ACME" regardless of case. "Acme Work" comes earlier in the
        // vault, so a match on the beginning of a name would have picked the wrong login.
        QTest::newRow("name match, Yes") << acme << 1 << "ACME" << "ACME" << "" << "";
        QTest::newRow("name match, No") << acme << 2 << "ACME" << "" << "Acme" << "me@acme";
        QTest::newRow("host match") << "otpauth://totp/Shop?secret=" + KEY + "&issuer=shop" << 1 << "Store" << "Store"
                                    << "" << "";
        // Three entries are named "Keyed", and none may be offered: the first has a key that would
        // be overwritten, the second is in the trash, the third is a card. With no issuer prefix
        // in the label, "Keyed" also serves as the account.
        QTest::newRow("keyed, trashed and card never matched")
            << "otpauth://totp/Keyed?secret=" + KEY + "&issuer=Keyed" << 0 << "" << "" << "Keyed" << "Keyed";
        // A bare key says nothing about its site, so the new login gets a stock name and no
        // username.
        QTest::newRow("bare key") << KEY.toLower() << 0 << "" << "" << "New login" << "";
        QTest::newRow("account only") << "otpauth://totp/bob?secret=" + KEY << 0 << "" << "" << "bob" << "bob";
        // Without an issuer the account is compared with the names of the logins, again ignoring
        // case.
        QTest::newRow("account matches a name") << "otpauth://totp/nomad?secret=" + KEY << 1 << "Nomad" << "Nomad"
                                                << "" << "";
    }
    void add_qr()
    {
        QFETCH(QString, key);
        QFETCH(int, answer);
        QFETCH(QString, question);
        QFETCH(QString, stored_in);
        QFETCH(QString, new_name);
        QFETCH(QString, new_user);
        ItemsWindow f;
        f.v.add(login("Keyed", "", KEY));
        f.v.add(login("Keyed"), true);
        Json card = new_item("card");
        card["name"] = "Keyed";
        f.v.add(card);
        f.v.add(login("Acme Work"));
        f.v.add(login("ACME", "pw", "", Json::array({"https://acme.example"}), "old"));
        f.v.add(login("Store", "", "", Json::array({"https://www.shop.example"})));
        f.v.add(login("Nomad"));
        MainWindow& w = f.w();
        w.go("page:auth");
        // An answer is prepared only where a question is due; the check on the recorded questions
        // then shows that the other rows asked none.
        if (answer)
            f.answer(answer == 1 ? QMessageBox::Yes : QMessageBox::No);
        // Must come before the click, which runs the scan dialog, the question and the save before
        // it returns.
        scan_answer(f.prompter, key);
        button(page(w), QString::fromUtf8("\U0001F4F7 Add from QR code"))->click();

        const QStringList asked = f.questions();
        if (answer)
            QCOMPARE(asked, QStringList{"Add code|Add this code to your existing login \"" + question
                                        + "\"?\n\nNo = make a new login."});
        else
            QCOMPARE(asked, QStringList());

        // A scanned address is stored exactly as read. A bare key is wrapped into an address with
        // an empty label, and its lower-case letters come back in capitals.
        const QString returned = key.startsWith("otpauth") ? key : "otpauth://totp/?secret=" + KEY;
        if (!stored_in.isEmpty()) {
            QString got_name;
            // Looks through the live logins for the one holding the key rather than at the
            // expected login, so a key stored in the wrong place is reported by name.
            for (const ItemRecord& r : f.v.live())
                if (member_text(member(member(*r, "d"), "login"), "totp") == returned)
                    got_name = member_text(member(*r, "d"), "name");
            QCOMPARE(got_name, stored_in);
            QCOMPARE(f.v.saves, 1);
            QCOMPARE(f.toast(), "Code added to " + stored_in);
            QCOMPARE(w.filter, QString("page:auth"));
            // The page was rebuilt with two tiles: "Keyed", which had its key from the start, and
            // the login that has just received one.
            QCOMPARE(w.otp_widgets.size(), size_t(2));
            return;
        }
        // A new login waits in the editor; nothing is stored.
        QCOMPARE(f.v.saves, 0);
        QCOMPARE(w.filter, QString("all"));
        QCOMPARE(f.toast(), QString("Check the details, add the password, then Save"));
        QCOMPARE(form_field(f.pane(), "Name")->text(), new_name);
        QCOMPARE(form_field(f.pane(), "Username")->text(), new_user);
        QCOMPARE(form_field(f.pane(), "Authenticator key")->text(), returned);
    }

    void add_qr_cancelled_or_failing_save()
    {
        ItemsWindow f;
        f.v.add(login("ACME"));
        MainWindow& w = f.w();
        w.go("page:auth");
        // Kept to recognise the page later: if page(w) is still this widget, nothing was rebuilt.
        QWidget* before = page(w);
        scan_answer(f.prompter, std::nullopt);
        button(before, QString::fromUtf8("\U0001F4F7 Add from QR code"))->click();
        QCOMPARE(f.questions(), QStringList());
        QCOMPARE(w.filter, QString("page:auth"));

        // A failed save: its box, no toast, no rebuild.
        f.v.fail = "The vault file is busy (another computer is saving it). Try again.";
        f.answer(QMessageBox::Yes);
        // The issuer "acme" matches the login "ACME", so the prepared Yes leads into the save that
        // fails.
        scan_answer(f.prompter, "otpauth://totp/x?secret=" + KEY + "&issuer=acme");
        button(before, QString::fromUtf8("\U0001F4F7 Add from QR code"))->click();
        QCOMPARE(f.failures(), 1);
        QCOMPARE(page(w), before);
        QVERIFY(!f.toast().startsWith("Code added"));
    }

    // ---- generator pages ----

    void random_page_defaults_and_gen_record()
    {
        ItemsWindow f;
        MainWindow& w = f.w();
        w.go("page:gen");
        QWidget* p = page(w);
        auto* slider = p->findChild<QSlider*>();
        QCOMPARE(slider->minimum(), 8);
        QCOMPARE(slider->maximum(), 64);
        QCOMPARE(slider->value(), 20);
        QStringList boxes;
        for (QCheckBox* c : p->findChildren<QCheckBox*>()) {
            QVERIFY(c->isChecked());
            boxes << c->text();
        }
        QCOMPARE(boxes, QStringList({QString::fromUtf8("A\u2013Z"), QString::fromUtf8("a\u2013z"),
                                     QString::fromUtf8("0\u20139"), "!@#$%^&&*", "Avoid look-alikes (I l 1 O 0)"}));
        QVERIFY(label(p, "Length: 20"));
        // Opening the page writes the defaults into the settings in memory. Comparing the text
        // also fixes the order of the members, so a new option has to be added here too.
        QCOMPARE(qs(f.v.settings()["gen"].dump()),
                 QString(R"({"length":20,"upper":true,"lower":true,"digits":true,"symbols":true,"avoid":true})"));
        // The mode is recorded only once the user picks one; until then its absence stands for
        // random characters.
        QVERIFY(!f.v.settings().contains("genMode"));
        QCOMPARE(f.v.saves, 0);

        // The shown password is the one copied.
        QString shown;
        // The password label is recognised by its text colour, so changing that colour in the page
        // means changing it in these tests.
        for (QLabel* l : p->findChildren<QLabel*>())
            if (l->styleSheet().contains("#4ade80"))
                shown = l->text();
        QCOMPARE(shown.size(), 20);
        button(p, QString::fromUtf8("\u29C9 Copy"))->click();
        QCOMPARE(clipboard(), shown);
        QVERIFY(f.toast().startsWith("Password copied"));
        auto* meter = p->findChild<Meter*>();
        QVERIFY(meter->txt->text().contains(" bits"));

        // One slider step: a new password, the label follows.
        slider->setValue(21);
        QVERIFY(label(p, "Length: 21"));
        QCOMPARE(f.v.settings()["gen"]["length"], 21);
        for (QLabel* l : p->findChildren<QLabel*>())
            if (l->styleSheet().contains("#4ade80"))
                QCOMPARE(l->text().size(), 21);
    }

    void random_page_stored_options_data()
    {
        QTest::addColumn<QString>("gen");
        QTest::addColumn<int>("length");
        // A stored length is brought into the slider's range of 8 to 64: 100 becomes 64, 5 becomes
        // 8 and 40 stays. The corrected value is written back to the settings.
        QTest::newRow("too long") << R"({"length":100})" << 64;
        QTest::newRow("too short") << R"({"length":5})" << 8;
        QTest::newRow("look-alikes kept") << R"({"length":40,"avoid":false})" << 40;
    }
    void random_page_stored_options()
    {
        QFETCH(QString, gen);
        QFETCH(int, length);
        ItemsWindow f;
        f.v.settings()["gen"] = Json::parse(u8(gen));
        MainWindow& w = f.w();
        w.go("page:gen");
        QVERIFY(label(page(w), "Length: " + QString::number(length)));
        QCOMPARE(f.v.settings()["gen"]["length"], length);
        // The first two rows leave "avoid" out and get the default, true; the third checks that a
        // stored false is not overwritten by it.
        QCOMPARE(f.v.settings()["gen"]["avoid"], Json::parse(u8(gen)).value("avoid", true));
    }

    void unticking_every_class_gives_lower_case()
    {
        ItemsWindow f;
        MainWindow& w = f.w();
        w.go("page:gen");
        QWidget* p = page(w);
        const auto boxes = p->findChildren<QCheckBox*>();
        // The first four boxes are the character classes. The fifth, for look-alikes, stays
        // ticked, which is why "o" must be missing below although the box's label does not list
        // it.
        for (int i = 0; i < 4; ++i)
            boxes[i]->setChecked(false);
        QString shown;
        for (QLabel* l : p->findChildren<QLabel*>())
            if (l->styleSheet().contains("#4ade80"))
                shown = l->text();
        QCOMPARE(shown.size(), 20);
        for (QChar c : shown)
            QVERIFY(c >= 'a' && c <= 'z' && c != 'o');
        // Lower case is a fallback used while generating only; the settings keep all four classes
        // off, just as the user left them.
        QCOMPARE(qs(f.v.settings()["gen"].dump()),
                 QString(R"({"length":20,"upper":false,"lower":false,"digits":false,"symbols":false,"avoid":true})"));
    }

    void mode_switch()
    {
        ItemsWindow f;
        MainWindow& w = f.w();
        w.go("page:gen");
        QWidget* p = page(w);
        QPushButton* chars = button(p, "Random characters");
        QPushButton* sentence = button(p, "Sentence");
        QVERIFY(chars->isCheckable() && chars->isChecked());
        QVERIFY(!sentence->isChecked());
        QCOMPARE(chars->objectName(), QString("seg"));
        // A click on the mode already shown does nothing: the page is not rebuilt and no mode is
        // stored.
        chars->click();
        QCOMPARE(page(w), p);
        QVERIFY(!f.v.settings().contains("genMode"));
        QVERIFY(!chars->isChecked());   // a plain checkable button toggles its own look

        sentence->click();
        QCOMPARE(qs(f.v.settings()["genMode"].get<std::string>()), QString("sentence"));
        // Changing the mode builds a new page, so from here on the widgets are looked up through
        // page(w) and no longer through p.
        QVERIFY(page(w) != p);
        QVERIFY(label(page(w), "Your sentence"));
        QVERIFY(button(page(w), "Sentence")->isChecked());

        button(page(w), "Random characters")->click();
        QCOMPARE(qs(f.v.settings()["genMode"].get<std::string>()), QString("chars"));
        QVERIFY(page(w)->findChild<QSlider*>());
        QCOMPARE(f.v.saves, 0);
    }

    void unknown_mode_checks_no_segment()
    {
        ItemsWindow f;
        // A mode the program does not know shows the random page but marks neither button.
        // Clicking "Random characters" then does store "chars", unlike the same click in
        // mode_switch, where that mode was already in force.
        f.v.settings()["genMode"] = "words";
        MainWindow& w = f.w();
        w.go("page:gen");
        QVERIFY(page(w)->findChild<QSlider*>());
        QVERIFY(!button(page(w), "Random characters")->isChecked());
        QVERIFY(!button(page(w), "Sentence")->isChecked());
        button(page(w), "Random characters")->click();
        QCOMPARE(qs(f.v.settings()["genMode"].get<std::string>()), QString("chars"));
    }

    void sentence_page()
    {
        ItemsWindow f;
        f.v.settings()["genMode"] = "sentence";
        MainWindow& w = f.w();
        w.go("page:gen");
        QWidget* p = page(w);
        QCOMPARE(qs(f.v.settings()["sentence"].dump()), QString(R"({"swaps":true,"punct":true})"));
        auto* box = p->findChild<QPlainTextEdit*>();
        auto* meter = p->findChild<Meter*>();
        QLabel* out = nullptr;
        for (QLabel* l : p->findChildren<QLabel*>())
            if (l->styleSheet().contains("#4ade80"))
                out = l;
        QVERIFY(!box->toPlainText().isEmpty());
        // Called with the sentence alone, to_password() must agree with the default options, both
        // of which are on.
        QCOMPARE(out->text(), to_password(box->toPlainText()));
        QVERIFY(meter->txt->text().startsWith("About "));
        const QString about = meter->txt->text();

        // Options recompute from the same sentence and keep the bits.
        auto boxes = p->findChildren<QCheckBox*>();
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes[0]->text(), QString::fromUtf8("Swap and \u2192 &&, at \u2192 @, to \u2192 2, for \u2192 4"));
        boxes[1]->setChecked(false);
        QCOMPARE(qs(f.v.settings()["sentence"].dump()), QString(R"({"swaps":true,"punct":false})"));
        // The two flags are swaps and punct, in the order of the boxes.
        QCOMPARE(out->text(), to_password(box->toPlainText(), true, false));
        // The strength comes from how the sentence was generated, so changing the way it is
        // shortened leaves the figure alone.
        QCOMPARE(meter->txt->text(), about);

        // Typing makes it the user's own sentence.
        box->setPlainText("My 3 green trucks jumped over 7 lazy fences at Grandma's barn!");
        // A typed sentence gets an estimate from the resulting password instead. The advice is
        // added when that password has fewer than 12 characters; the expected text works this out
        // from the output, so it holds on either side of the limit.
        QCOMPARE(meter->txt->text(), "~" + QString::number(typed_sentence_bits(out->text()))
                                         + " bits (estimate for a sentence you typed)"
                                         + (out->text().size() < 12 ? " - use a longer sentence (12+ words)" : ""));
        // A generated sentence replaces the typed one, and the meter goes back to the wording for
        // generated sentences.
        button(p, QString::fromUtf8("\u21BB New sentence"))->click();
        QVERIFY(meter->txt->text().startsWith("About "));

        // Cleared: empty output, empty meter; copying then says so.
        box->clear();
        QCOMPARE(out->text(), QString());
        QCOMPARE(meter->txt->text(), QString());
        QCOMPARE(meter->bar->value(), 0);
        QGuiApplication::clipboard()->setText("before");
        button(p, QString::fromUtf8("\u29C9 Copy password"))->click();
        QCOMPARE(clipboard(), QString("before"));
        QVERIFY(f.toast_red());

        // Coming back: a new sentence, the boxes as left.
        w.go("page:gen");
        // The options live in the settings and survive the rebuild; the sentence is not kept
        // there, so the page needs a new one.
        QVERIFY(!page(w)->findChildren<QCheckBox*>()[1]->isChecked());
        QVERIFY(!page(w)->findChild<QPlainTextEdit*>()->toPlainText().isEmpty());
        QCOMPARE(f.v.saves, 0);
    }

    void editor_generates_with_the_stored_options()
    {
        ItemsWindow f;
        // Every value but "lower" and "avoid" differs from the defaults, so a password of 33
        // lower-case letters can only come from the stored options.
        f.v.settings()["gen"] = Json{{"length", 33}, {"upper", false}, {"lower", true},
                                     {"digits", false}, {"symbols", false}, {"avoid", true}};
        MainWindow& w = f.w();
        w.edit(QString(), "login");
        button(f.pane(), QString::fromUtf8("\U0001F3B2 Generate"))->click();
        const QString pw = form_field(f.pane(), "Password")->text();
        QCOMPARE(pw.size(), 33);
        for (QChar c : pw)
            QVERIFY(c >= 'a' && c <= 'z');
    }

    // ---- health page ----

    void health_page_lists()
    {
        ItemsWindow f;
        // Four passwords are checked: "Router" has none and "Trashed" is in the trash. "Trashed"
        // shares its password with "Strong", so counting the trash would add a second reused
        // group. "Strong" and "Strong2" differ in the last character only and must not count as
        // reused.
        const QString mail = f.v.add(login("Mail", "hunter2"));
        f.v.add(login("Shop", "hunter2", "", Json::array({"http://shop.example"})));
        f.v.add(login("Strong", "Zq8#vL2!pX9@wR4$", KEY));
        f.v.add(login("Strong2", "Zq8#vL2!pX9@wR4&", "", Json::array({"HTTP://CAPS.example", "http://b"})));
        f.v.add(login("Router", "", "", Json::array({"http://192.168.0.1"})));
        f.v.add(login("Trashed", "Zq8#vL2!pX9@wR4$"), true);
        MainWindow& w = f.w();
        w.go("page:health");
        QWidget* p = page(w);
        QVERIFY(label(p, "Checked 4 saved passwords on this PC. Strength is an estimate, not a guarantee."));
        const QList<Section> s = sections(p);
        QCOMPARE(s.size(), 4);
        const QString dash = QString::fromUtf8("  \u2014  ");
        QCOMPARE(s[0].head, "Weak passwords" + dash + "2");
        QCOMPARE(s[0].rows, QStringList({"Mail", "Shop"}));
        // The heading counts groups, not logins: two logins with the same password make one group
        // and one row.
        QCOMPARE(s[1].head, "Reused passwords" + dash + "1");
        QCOMPARE(s[1].rows, QStringList({QString::fromUtf8("Mail  \u00B7  Shop")}));
        QCOMPARE(s[2].head, "Unencrypted websites (http://)" + dash + "3");
        // "Strong2" has two http addresses, one in capitals, but is listed once. "Router" is
        // listed too, since this card does not depend on a password.
        QCOMPARE(s[2].rows, QStringList({"Shop", "Strong2", "Router"}));
        QCOMPARE(s[3].head, "Logins without a 2FA code saved" + dash + "3");
        // "Strong" has a key and "Router" has no password, so neither is reported here.
        QCOMPARE(s[3].rows, QStringList({"Mail", "Shop", "Strong2"}));
        QCOMPARE(s[1].buttons[0]->styleSheet(),
                 QString("text-align:left; border:0; color:#60a5fa; background:transparent;"));
        // The group's row opens its first entry.
        s[1].buttons[0]->click();
        QCOMPARE(w.filter, QString("all"));
        // The row names two logins; the id returned when "Mail" was added shows that the first one
        // is opened.
        QCOMPARE(w.selected, mail);
    }

    void health_page_empty_and_capped()
    {
        ItemsWindow f;
        MainWindow& w = f.w();
        w.go("page:health");
        QVERIFY(label(page(w), "Checked 0 saved passwords on this PC. Strength is an estimate, not a guarantee."));
        // An empty vault still shows its cards, each with a count of 0 and the all-clear text in
        // place of rows.
        for (const Section& s : sections(page(w))) {
            QVERIFY(s.head.endsWith(QString::fromUtf8("\u2014  0")));
            QVERIFY(s.nothing);
            QVERIFY(s.rows.isEmpty());
        }
        for (int i = 0; i < 250; ++i)
            f.v.add(login("W" + QString::number(i), "pw" + QString::number(i)));
        // Going to the same page again rebuilds it, which brings in the logins added since the
        // first visit.
        w.go("page:health");
        const QList<Section> s = sections(page(w));
        // The heading gives the true total of 250 while the card stops at 200 rows. W0 to W199 is
        // the order of the vault; sorted as text, W10 would come before W2.
        QCOMPARE(s[0].head, QString::fromUtf8("Weak passwords  \u2014  250"));
        QCOMPARE(s[0].rows.size(), 200);
        QCOMPARE(s[0].rows.first(), QString("W0"));
        QCOMPARE(s[0].rows.last(), QString("W199"));
    }

    // ---- the editor's scan ----

    void scan_into_data()
    {
        QTest::addColumn<QString>("pasted");     // empty: cancel
        QTest::addColumn<QString>("name");       // typed before the scan
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("want_name");
        QTest::addColumn<QString>("want_user");
        QTest::addColumn<QString>("want_key");
        QTest::addColumn<QString>("toast");
        const QString full = "otpauth://totp/Acme:me@acme?secret=" + KEY + "&issuer=Acme";
        // A cancelled scan leaves the old key in place and shows no message.
        QTest::newRow("cancel") << "" << "" << "" << "" << "" << "old key" << "";
        QTest::newRow("fills empty fields") << full << "" << "" << "Acme" << "me@acme" << full
                                            << "Authenticator key added for Acme - press Save";
        // A name of one space counts as typed and is kept. The message still uses the name from
        // the code, not the one in the field.
        QTest::newRow("keeps typed fields") << full << " " << "bob" << " " << "bob" << full
                                            << "Authenticator key added for Acme - press Save";
        // The space is dropped and the letters are raised to capitals: "jbsw y3dp" becomes
        // JBSWY3DP. With no name to report, the message leaves out the "for" part.
        QTest::newRow("bare key names nothing") << "jbsw y3dp" << "" << "" << "" << ""
                                                << "otpauth://totp/?secret=JBSWY3DP"
                                                << "Authenticator key added - press Save";
    }
    void scan_into()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, name);
        QFETCH(QString, user);
        QFETCH(QString, want_name);
        QFETCH(QString, want_user);
        QFETCH(QString, want_key);
        QFETCH(QString, toast);
        ItemsWindow f;
        MainWindow& w = f.w();
        // An empty id opens the editor for a new login.
        w.edit(QString(), "login");
        form_field(f.pane(), "Name")->setText(name);
        form_field(f.pane(), "Username")->setText(user);
        // Filled in beforehand so that the rows tell a replaced key from one left alone.
        form_field(f.pane(), "Authenticator key")->setText("old key");
        scan_answer(f.prompter, pasted.isEmpty() ? std::nullopt : std::optional<QString>(pasted));
        button(f.pane(), QString::fromUtf8("\U0001F4F7 Scan QR"))->click();
        // Shows that the dialog really opened, which the cancel row could not prove otherwise, as
        // nothing else changes there.
        QCOMPARE(f.prompter.last("dialog").title, QString("Scan a 2FA QR code"));
        QCOMPARE(form_field(f.pane(), "Name")->text(), want_name);
        QCOMPARE(form_field(f.pane(), "Username")->text(), want_user);
        QCOMPARE(form_field(f.pane(), "Authenticator key")->text(), want_key);
        QCOMPARE(f.toast(), toast);
        QVERIFY(!f.toast_red());
        // The scan only fills the form; storing is left to the Save button.
        QCOMPARE(f.v.saves, 0);
    }
};

// Creates the QApplication that widgets need and runs the private slots. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestToolPages)
#include "test_toolpages.moc"
