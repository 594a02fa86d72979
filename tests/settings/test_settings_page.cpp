// The settings page of a vault file: its cards and texts for each state of
// the file, the master-password change, the recovery key and the YubiKey
// requirement, on real vault files in a real main window.

#include <QDesktopServices>
#include <QScrollBar>
#include <QUrl>

#include "tests/settings/settingsfixture.h"
#include "tests/support/errortext.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/platform/fileops.h"
#include "vellkeep/settings/settings.h"

using namespace vk;
using namespace vk::test;

// QTest::addColumn and QFETCH pass values through QVariant, which needs the type declared to Qt.
// The declaration has to stand outside any namespace and before the first use of Json as a column.
Q_DECLARE_METATYPE(Json)

namespace {

const QString REQUIRE = QStringLiteral("Require a YubiKey to open this vault (the password alone won't open it)");
// Long and strong enough to pass the checks on a new password, so tests that use it get as far as
// the question for the current one.
const QString STRONG = QStringLiteral("Quartz-lantern 47 drifting!");

// Records the URLs the desktop is asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& u) { urls << u; }
};

} // namespace

// A password change is checked in the background, so its tests poll for the toast or for the
// button to be enabled again. The recovery key and the requirement are finished when the click
// returns, and their tests compare at once. Most tests also read the file from disk or open it a
// second time, because the page could show a state that was never saved.
class TestSettingsPage : public QObject {
    Q_OBJECT
    SettingsFixture f;

private slots:
    void init() { f.reset(); }
    void cleanup() { f.win.reset(); }

    // ---- texts ----

    void encryption_line_texts_data()
    {
        // The memory value is in KiB and is divided by 1024 without rounding, so 65536 gives 64
        // MiB. A missing value counts as 0.
        QTest::addColumn<Json>("kdf");
        QTest::addColumn<QString>("text");
        const QString tail = QStringLiteral(" passes) \u00b7 AES-256-GCM. The last 10 versions are kept in the "
                                            "Backups folder next to it.");
        QTest::newRow("default") << Json::parse(R"({"type":"argon2id","memory":65536,"iterations":3})")
                                 << "Encryption: argon2id (64 MiB, 3" + tail;
        QTest::newRow("no memory") << Json::parse(R"({"type":"argon2id","iterations":2})")
                                   << "Encryption: argon2id (0 MiB, 2" + tail;
        // 1000 KiB is less than one MiB, and the whole-number division gives 0.
        QTest::newRow("below 1 MiB") << Json::parse(R"({"type":"argon2id","memory":1000,"iterations":1})")
                                     << "Encryption: argon2id (0 MiB, 1" + tail;
        // 2047 / 1024 is just under 2 and is cut to 1; rounding would show 2.
        QTest::newRow("remainder dropped") << Json::parse(R"({"type":"argon2id","memory":2047,"iterations":4})")
                                           << "Encryption: argon2id (1 MiB, 4" + tail;
    }
    void encryption_line_texts()
    {
        QFETCH(Json, kdf);
        QFETCH(QString, text);
        // The document holds nothing but "kdf", so the line must not depend on any other entry.
        Json doc = Json::object();
        doc["kdf"] = kdf;
        QCOMPARE(vk::encryption_line(doc), text);
    }

    void key_row_texts_data()
    {
        // Of the "added" time just the date is shown: "2026-03-04T05:06:07+00:00" becomes
        // "2026-03-04". The part with the serial is left out when the serial is missing, null or
        // 0.
        QTest::addColumn<Json>("slot");
        QTest::addColumn<QString>("text");
        QTest::newRow("serial") << Json::parse(R"({"name":"Blue","serial":1234567,"added":"2026-03-04T05:06:07+00:00"})")
                                << QString::fromUtf8("🔑 Blue  (serial 1234567)  · added 2026-03-04");
        QTest::newRow("no serial") << Json::parse(R"({"name":"Blue","added":"2026-03-04T05:06:07+00:00"})")
                                   << QString::fromUtf8("🔑 Blue  · added 2026-03-04");
        QTest::newRow("null serial") << Json::parse(R"({"name":"Blue","serial":null,"added":"2026-03-04T05:06:07+00:00"})")
                                     << QString::fromUtf8("🔑 Blue  · added 2026-03-04");
        QTest::newRow("serial 0") << Json::parse(R"({"name":"Blue","serial":0,"added":"2026-03-04T05:06:07+00:00"})")
                                  << QString::fromUtf8("🔑 Blue  · added 2026-03-04");
        // The name is passed on exactly as it is, neither stripped nor escaped. The date here has
        // no time behind it and must come through unchanged.
        QTest::newRow("markup stays text") << Json::parse(R"({"name":"<b>x</b>","serial":7,"added":"2026-03-04"})")
                                           << QString::fromUtf8("🔑 <b>x</b>  (serial 7)  · added 2026-03-04");
    }
    void key_row_texts()
    {
        QFETCH(Json, slot);
        QFETCH(QString, text);
        QCOMPARE(vk::key_row_text(slot), text);
    }

    // ---- the cards per vault state ----

    void cards_data()
    {
        QTest::addColumn<bool>("recovery");
        QTest::addColumn<QList<int>>("serials");   // -1: a key without serial
        QTest::addColumn<bool>("required");
        QTest::newRow("fresh") << true << QList<int>{} << false;
        QTest::newRow("no recovery") << false << QList<int>{} << false;
        QTest::newRow("one key") << true << QList<int>{4711} << false;
        QTest::newRow("two keys, one without serial") << true << QList<int>{4711, -1} << false;
        // The row with the requirement also keeps its recovery key, because turning the
        // requirement on is refused without one; see require_refused_puts_the_box_back.
        QTest::newRow("required") << true << QList<int>{4711, 815} << true;
        QTest::newRow("key, no recovery") << false << QList<int>{-1} << false;
    }
    void cards()
    {
        QFETCH(bool, recovery);
        QFETCH(QList<int>, serials);
        QFETCH(bool, required);
        QStringList rows;
        // Registers one key per serial, with -1 turned into no serial at all. The expected row is
        // made from the entry that enroll() returns, so it carries the date really stored. The
        // names count from 1, since rows is still empty for the first key.
        for (int s : serials) {
            f.yk->plug(s < 0 ? std::nullopt : std::optional<std::int64_t>(s), true);
            const Json slot = enroll(*f.vault, f.yk->keys.back().soft, QString("Key %1").arg(rows.size() + 1));
            rows << vk::key_row_text(slot);
        }
        if (required)
            f.vault->set_require_yubikey(true);
        if (!recovery)
            f.vault->remove_recovery_key();
        MainWindow& w = f.open();
        QCOMPARE(w.filter, "page:settings");

        // One link per card, in the order of the page.
        QCOMPARE(f.links(), QStringList({"Vault file", "Cloud sync", "Change master password", "Recovery key", "YubiKey",
                                         "This computer"}));

        QStringList file = f.texts_of("Vault file");
        QCOMPARE(file.value(0), "Vault file");
        QCOMPARE(file.value(1), f.path);
        // Compared with the function's own result, because encryption_line_texts already pins the
        // wording. This check is about the line being made from this vault's document.
        QCOMPARE(file.value(2), vk::encryption_line(f.vault->doc()));
        QVERIFY(f.label(f.path)->wordWrap());
        QVERIFY(f.label(f.path)->textInteractionFlags() & Qt::TextSelectableByMouse);

        // The third text, the meter's caption, is read from the page itself, so its wording is
        // left open. The expected list still has three entries, so a missing caption or an extra
        // label fails.
        QCOMPARE(f.texts_of("Change master password"),
                 QStringList({"Change master password",
                              "Your items stay as they are. Registered YubiKeys are tied to the old password, so "
                              "they're removed and you add them again.",
                              f.texts_of("Change master password").value(2)}));   // the meter's caption
        QVERIFY(f.field("New master password"));
        QVERIFY(f.field("Again"));
        QCOMPARE(f.field("Again")->echoMode(), QLineEdit::Password);

        const QString set = "Set. It opens this vault if you forget your master password or lose your YubiKey.";
        const QString unset = "Not set. Without one, a forgotten master password means this vault is lost.";
        QCOMPARE(f.texts_of("Recovery key"), QStringList({"Recovery key", recovery ? set : unset}));
        // The object name tells the two states apart: "muted" while a recovery key is set, "warn"
        // while there is none. In the same way the button is "primary" only as long as a recovery
        // key still has to be created.
        QCOMPARE(f.label(recovery ? set : unset)->objectName(), recovery ? "muted" : "warn");
        QPushButton* rec = f.button(recovery ? "Make a new recovery key" : "Create recovery key");
        QVERIFY(rec);
        QCOMPARE(rec->objectName(), recovery ? "" : "primary");
        QVERIFY(!f.button(recovery ? "Create recovery key" : "Make a new recovery key"));

        QStringList yk = f.texts_of("YubiKey");
        // The first two texts of the card are skipped. What remains must be exactly the key rows,
        // in the order of enrolment, and nothing at all for a vault without keys.
        QCOMPARE(yk.mid(2), rows);
        QCOMPARE(f.buttons("Remove").size(), serials.size());
        for (QPushButton* b : f.buttons("Remove"))
            QCOMPARE(b->objectName(), "danger");
        QCOMPARE(f.button("+ Add YubiKey")->objectName(), "primary");
        QVERIFY(f.button("+ Add YubiKey")->isEnabled());
        QCheckBox* req = f.require();
        QVERIFY(req);
        QCOMPARE(req->isChecked(), required);
        // With no key registered there is nothing to require, so the box can't be used.
        QCOMPARE(req->isEnabled(), !serials.isEmpty());

        // No tooltips on the buttons of these cards.
        for (QPushButton* b : f.page()->findChildren<QPushButton*>())
            if (b->objectName() != "seclink")
                QVERIFY2(b->toolTip().isEmpty(), qPrintable(b->text()));
        // Building the page ran no action and wrote nothing.
        QVERIFY(f.prompter->calls.isEmpty());
        QVERIFY(f.saved_prefs().is_null());
    }

    void required_without_keys_shows_ticked_and_disabled()
    {
        // A document that requires a key but lists none (written by hand).
        Json doc = disk_doc(f.path);
        // The vault object is bypassed and the file rewritten directly. f.vault must then be
        // opened anew, as the old object still holds the former document. The recovery key is used
        // for that because it needs no YubiKey.
        doc["requireYubiKey"] = true;
        const std::string text = dump_json(doc, JSON_FILE);
        QFile out(f.path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text.data(), qint64(text.size()));
        out.close();
        f.vault = Vault::open_with_recovery(f.path, f.recovery);
        f.open();
        QVERIFY(f.require()->isChecked());
        QVERIFY(!f.require()->isEnabled());
        QVERIFY(f.prompter->calls.isEmpty());
    }

    void open_folder_asks_the_desktop()
    {
        UrlCatcher catcher;
        // While this is set, "file" URLs go to the catcher and no file manager starts. The handler
        // holds for the whole process and the catcher lives on the stack, so it must be unset
        // before the test ends.
        QDesktopServices::setUrlHandler("file", &catcher, "open");
        f.open();
        f.button("Open folder")->click();
        QDesktopServices::unsetUrlHandler("file");
        // The folder that holds the vault is opened, not the vault file itself.
        QCOMPARE(catcher.urls, QList<QUrl>({QUrl::fromLocalFile(fileops::folder_of(f.path))}));
    }

    // ---- master password ----

    void change_refused_data()
    {
        // "current" is the answer to the question for the current password, with no value standing
        // for Cancel. "toast" is the message expected at the end, and "asked" says whether that
        // question may come up at all.
        QTest::addColumn<QString>("pw");
        QTest::addColumn<QString>("again");
        QTest::addColumn<std::optional<QString>>("current");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<bool>("asked");
        // These entries are both different and too short. The toast names the mismatch, which
        // shows that it is tested first.
        QTest::newRow("mismatch before length") << "abc" << "abd" << std::optional<QString>() << "New passwords don't match" << false;
        // Mixed characters do not make up for the length: 11 is one short of the minimum of 12.
        QTest::newRow("11 characters") << "Qz7!kd9#Lp2" << "Qz7!kd9#Lp2" << std::optional<QString>() << "Too short or weak" << false;
        // Long enough with 12 characters, so here it is the strength check that refuses it.
        QTest::newRow("12 characters but weak") << "aaaaaaaaaaaa" << "aaaaaaaaaaaa" << std::optional<QString>() << "Too short or weak" << false;
        // Ten ASCII characters and one emoji. The emoji takes two UTF-16 units, so QString::size()
        // gives 12 and would let this pass. The length has to be counted in code points, which
        // gives 11.
        QTest::newRow("11 code points, 12 UTF-16 units") << QString::fromUtf8("Qz7!kd9#Lp\U0001F511") << QString::fromUtf8("Qz7!kd9#Lp\U0001F511")
                                                         << std::optional<QString>() << "Too short or weak" << false;
        QTest::newRow("cancelled") << STRONG << STRONG << std::optional<QString>() << "" << true;
        QTest::newRow("empty current") << STRONG << STRONG << std::optional<QString>("") << "Current master password is wrong" << true;
        QTest::newRow("wrong current") << STRONG << STRONG << std::optional<QString>("not it") << "Current master password is wrong" << true;
    }
    void change_refused()
    {
        QFETCH(QString, pw);
        QFETCH(QString, again);
        QFETCH(std::optional<QString>, current);
        QFETCH(QString, toast);
        QFETCH(bool, asked);
        MainWindow& w = f.open();
        const Json before = disk_doc(f.path);
        f.field("New master password")->setText(pw);
        f.field("Again")->setText(again);
        // Without a queued text the prompt for the current password ends as cancelled.
        if (current)
            f.prompter->texts << current;
        f.button("Change master password")->click();
        if (!toast.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(f.toast_text(), toast, 30000);
        // The cancelled row has no toast to wait for, so the button being enabled again marks the
        // end for all rows. The toast is compared once more after that, which also catches one
        // that should not have appeared.
        QTRY_VERIFY_WITH_TIMEOUT(f.button("Change master password")->isEnabled(), 30000);
        QCOMPARE(f.toast_text(), toast);
        // The red in the style marks an error toast, so it must be missing when the change was
        // merely cancelled.
        QCOMPARE(w.toastw->styleSheet().contains("#dc2626"), !toast.isEmpty());
        QCOMPARE(f.prompter->kinds(), asked ? QStringList({"password"}) : QStringList());
        if (asked)
            QCOMPARE(f.prompter->last("password").title, "Current master password");
        // A refusal keeps both entries, so the user can correct them or try again without typing
        // everything anew.
        QCOMPARE(f.field("New master password")->text(), pw);
        QCOMPARE(f.field("Again")->text(), again);
        QCOMPARE(disk_doc(f.path), before);
    }

    void change_succeeds_data()
    {
        QTest::addColumn<bool>("with_keys");
        QTest::newRow("no keys") << false;
        QTest::newRow("registered keys") << true;
    }
    void change_succeeds()
    {
        QFETCH(bool, with_keys);
        if (with_keys) {
            f.yk->plug(99, true);
            enroll(*f.vault, f.yk->keys.back().soft);
            f.vault->set_require_yubikey(true);
        }
        MainWindow& w = f.open();
        f.field("New master password")->setText(STRONG);
        f.field("Again")->setText(STRONG);
        f.prompter->texts << QString(PASSWORD);
        f.button("Change master password")->click();
        const QString done = with_keys ? "Master password changed - add your YubiKeys again" : "Master password changed";
        QTRY_COMPARE_WITH_TIMEOUT(f.toast_text(), done, 30000);
        QVERIFY(!w.toastw->styleSheet().contains("#dc2626"));
        // The page was built anew: empty fields, no keys, the box off.
        QCOMPARE(f.field("New master password")->text(), "");
        QCOMPARE(f.buttons("Remove").size(), 0);
        QVERIFY(!f.require()->isChecked());
        QVERIFY(!f.require()->isEnabled());
        // Checking the current password takes one answer from the key when the vault requires it.
        // The change must not ask for a second touch.
        QCOMPARE(f.yk->waits.load(), with_keys ? 1 : 0);

        // A second vault object opens the file with the new password only.
        auto again = Vault::open(f.path, STRONG);
        // The vault key itself stays the same across the change, which is why the items need no
        // rewriting. Opening a second object from the path proves that the new password reached
        // the disk.
        QCOMPARE(again->vault_key(), f.vault->vault_key());
        QVERIFY_THROWS_EXCEPTION(WrongPassword, Vault::open(f.path, PASSWORD));
        // The recovery key still opens it.
        QVERIFY(Vault::open_with_recovery(f.path, f.recovery));
    }

    // The page is built anew after the change: it stays at the section the
    // user was in, not back at "Vault file".
    void change_keeps_the_section()
    {
        MainWindow& w = f.open();
        // Looks the link up on every call, because the page is rebuilt in the middle of the test
        // and a kept pointer would then refer to a deleted button. The link shares its text with
        // the card's own button, so the object name tells them apart.
        auto link = [&](const QString& text) -> QPushButton* {
            for (QPushButton* b : f.page()->findChildren<QPushButton*>())
                if (b->objectName() == QLatin1String("seclink") && b->text() == text)
                    return b;
            return nullptr;
        };
        QVERIFY(link("Change master password"));
        link("Change master password")->click();
        f.field("New master password")->setText(STRONG);
        f.field("Again")->setText(STRONG);
        f.prompter->texts << QString(PASSWORD);
        f.button("Change master password")->click();
        QTRY_COMPARE_WITH_TIMEOUT(f.toast_text(), QStringLiteral("Master password changed"), 30000);
        // Polled, because the section may be selected only after the toast has appeared.
        QTRY_VERIFY(link("Change master password") && link("Change master password")->isChecked());
        QVERIFY(!link("Vault file")->isChecked());
        // Its card is at the top of the cards' view.
        QFrame* card = f.card_of("Change master password");
        // Finds the scroll area that contains the card, since the page may have others that don't.
        QScrollArea* cards = nullptr;
        for (QScrollArea* a : f.page()->findChildren<QScrollArea*>())
            if (a->isAncestorOf(card))
                cards = a;
        QVERIFY(cards);
        // "Change master password" comes after "Vault file", so a view that kept its section can't
        // be scrolled to the very top.
        QTRY_VERIFY(cards->verticalScrollBar()->value() > 0);
        // The card's top edge measured from the top of the visible area. 0 would be exactly flush;
        // anything from -2 to 59 is accepted, to leave room for margins.
        const int y = card->mapTo(cards->viewport(), QPoint(0, 0)).y();
        QVERIFY2(y >= -2 && y < 60, qPrintable(QString::number(y)));
        Q_UNUSED(w);
    }

    void change_waits_for_the_key_without_blocking()
    {
        f.yk->plug(99, true);
        enroll(*f.vault, f.yk->keys.back().soft);
        f.vault->set_require_yubikey(true);
        // Stops the key's answer until release(), so the page can be switched while the check is
        // under way.
        f.yk->hold();
        MainWindow& w = f.open();
        f.field("New master password")->setText(STRONG);
        f.field("Again")->setText(STRONG);
        f.prompter->texts << QString(PASSWORD);
        f.button("Change master password")->click();
        // The key waits: a touch prompt, the button off, the window working.
        QTRY_COMPARE_WITH_TIMEOUT(f.toast_text(), QString::fromUtf8("Touch your YubiKey now…"), 30000);
        QVERIFY(!f.button("Change master password")->isEnabled());
        w.go(QStringLiteral("page:settings"));   // the event loop runs and can switch views
        // Really deletes the page that started the check before the key answers. Otherwise it
        // would still exist when the outcome arrives.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        f.yk->release();
        // The page the check belonged to is gone: its outcome is dropped.
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
        QCoreApplication::processEvents();
        // The touch prompt still being there shows that the outcome raised no toast of its own.
        // The old password together with the key must still open the file, so the change was
        // dropped and not just left unreported.
        QCOMPARE(f.toast_text(), QString::fromUtf8("Touch your YubiKey now…"));
        QVERIFY(Vault::open(f.path, PASSWORD, answer_with(*f.yk)));
    }

    void change_asks_the_hid_key_with_a_touch_prompt()
    {
        HidKeys hid;
        hid.key->set_slot2(QByteArray(20, '\x42'), true);
        // A twin of the HID key with the same secret and serial. The vault is enrolled with it
        // directly, and the HID key can later give the matching answer because both compute it
        // from the same secret.
        SoftYubiKey same;
        same.secret = QByteArray(20, '\x42');
        same.serial = 1234567;
        enroll(*f.vault, same);
        f.vault->set_require_yubikey(true);
        hid.key->touch_at_poll = -1;
        f.open(&hid.module);
        f.field("New master password")->setText(STRONG);
        f.field("Again")->setText(STRONG);
        f.prompter->texts << QString(PASSWORD);
        f.button("Change master password")->click();
        // First the module must be waiting, then the timers are fired by hand. The touch never
        // comes, so this ends the first attempt with the timeout message.
        QTRY_VERIFY_WITH_TIMEOUT(hid.waiting.load(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(f.toast_text(), QString::fromUtf8("Touch your YubiKey now…"), 30000);
        hid.timers.fire();
        QTRY_COMPARE_WITH_TIMEOUT(f.toast_text(), "The YubiKey wasn't touched in time.", 30000);
        QVERIFY(f.win->toastw->styleSheet().contains("#dc2626"));

        // Touched this time: the change goes through.
        hid.key->touch_at_poll = 2;
        f.prompter->texts << QString(PASSWORD);
        QTRY_VERIFY_WITH_TIMEOUT(f.button("Change master password")->isEnabled(), 30000);
        f.button("Change master password")->click();
        QTRY_COMPARE_WITH_TIMEOUT(f.toast_text(), "Master password changed - add your YubiKeys again", 30000);
        QVERIFY(Vault::open(f.path, STRONG));
    }

    void change_with_untouched_key_says_so()
    {
        f.yk->plug(99, true);
        enroll(*f.vault, f.yk->keys.back().soft);
        f.vault->set_require_yubikey(true);
        f.yk->untouched = true;
        f.open();
        const Json before = disk_doc(f.path);
        f.field("New master password")->setText(STRONG);
        f.field("Again")->setText(STRONG);
        f.prompter->texts << QString(PASSWORD);
        f.button("Change master password")->click();
        QTRY_COMPARE_WITH_TIMEOUT(f.toast_text(), "The YubiKey wasn't touched in time.", 30000);
        QTRY_VERIFY_WITH_TIMEOUT(f.button("Change master password")->isEnabled(), 30000);
        QCOMPARE(disk_doc(f.path), before);
        // A missed touch counts as a refusal: the file stays as it was and the entry is kept for
        // another try.
        QCOMPARE(f.field("Again")->text(), STRONG);
    }

    void change_with_unplugged_key_says_so()
    {
        f.yk->plug(99, true);
        enroll(*f.vault, f.yk->keys.back().soft);
        f.vault->set_require_yubikey(true);
        // Unplugs the key after it was registered, so the vault requires a key that can't be
        // found. The message differs from the one for a missed touch.
        f.yk->keys.clear();
        f.open();
        f.field("New master password")->setText(STRONG);
        f.field("Again")->setText(STRONG);
        f.prompter->texts << QString(PASSWORD);
        f.button("Change master password")->click();
        QTRY_COMPARE_WITH_TIMEOUT(f.toast_text(), "None of this vault's YubiKeys answered. Plug one in and touch it.",
                                  30000);
    }

    // ---- recovery key ----

    void new_recovery_key_data()
    {
        QTest::addColumn<bool>("had_one");
        QTest::addColumn<QString>("button");
        QTest::newRow("replace") << true << "Make a new recovery key";
        QTest::newRow("create") << false << "Create recovery key";
    }
    void new_recovery_key()
    {
        QFETCH(bool, had_one);
        QFETCH(QString, button);
        // Enrolling the fixture's vault with a recovery key is the starting point, so the "create"
        // row has to remove it first.
        if (!had_one)
            f.vault->remove_recovery_key();
        f.open();
        f.prompter->buttons << QMessageBox::Yes;
        f.button(button)->click();
        // The question has the same wording in both rows, also when there was no recovery key
        // before.
        QCOMPARE(f.boxes().value(0),
                 "question|New recovery key|Make a new recovery key? The old one stops working.");
        QCOMPARE(f.prompter->shown_keys.size(), 1);
        const QString key = f.prompter->shown_keys[0];
        // The key is shown as 13 groups joined by dashes.
        QCOMPARE(key.split('-').size(), 13);
        QCOMPARE(f.toast_text(), "");
        // Rebuilt: the key counts as set.
        QVERIFY(f.button("Make a new recovery key"));
        // The key is taken from what the user was shown, so this proves that the displayed text is
        // the one that opens the saved file. Where there was an earlier key, it must be refused
        // from now on.
        QVERIFY(Vault::open_with_recovery(f.path, key));
        if (had_one)
            QVERIFY_THROWS_EXCEPTION(WrongPassword, Vault::open_with_recovery(f.path, f.recovery));
    }

    void new_recovery_key_declined()
    {
        f.open();
        const Json before = disk_doc(f.path);
        f.prompter->buttons << QMessageBox::No;
        f.button("Make a new recovery key")->click();
        QCOMPARE(f.prompter->kinds(), QStringList({"question"}));
        QCOMPARE(disk_doc(f.path), before);
        QVERIFY(Vault::open_with_recovery(f.path, f.recovery));
    }

    void new_recovery_key_save_fails()
    {
        f.open();
        const Json before = disk_doc(f.path);
        // Makes the save fail at its rename step. The hook stays in force until it is replaced, so
        // it is cleared right after the click, before the checks that follow.
        fileops::set_fault_hook([](fileops::Op op, const QString&) {
            if (op == fileops::Op::Rename)
                throw FileError(EIO, "disk failed");
        });
        f.prompter->buttons << QMessageBox::Yes;
        f.button("Make a new recovery key")->click();
        fileops::set_fault_hook({});
        QCOMPARE(f.prompter->kinds(), QStringList({"question", "critical"}));
        QCOMPARE(f.prompter->last("critical").title, "Couldn't save");
        // A key that was not saved must never be shown: the user would write down one that opens
        // nothing. The previous recovery key has to go on working.
        QVERIFY(f.prompter->shown_keys.isEmpty());
        QCOMPARE(disk_doc(f.path), before);
        QVERIFY(Vault::open_with_recovery(f.path, f.recovery));
    }

    // ---- the requirement ----

    void require_on_and_off()
    {
        f.yk->plug(99, true);
        enroll(*f.vault, f.yk->keys.back().soft);
        f.open();
        f.require()->click();
        QCOMPARE(f.toast_text(), "YubiKey now required to open this vault");
        QVERIFY(f.require()->isChecked());
        QCOMPARE(disk_doc(f.path)["requireYubiKey"], Json(true));
        // With the requirement on, the right password alone fails with this message, and the same
        // password with the key's answer opens the file.
        QCOMPARE(vault_error([&] { Vault::open(f.path, PASSWORD); }), "This vault needs your YubiKey.");
        QVERIFY(Vault::open(f.path, PASSWORD, answer_with(*f.yk)));

        // The box is looked up again for each step, so the test works whether or not the page was
        // rebuilt in between.
        f.require()->click();
        QCOMPARE(f.toast_text(), "Password alone opens this vault again");
        QVERIFY(!f.require()->isChecked());
        QCOMPARE(disk_doc(f.path)["requireYubiKey"], Json(false));
        QVERIFY(Vault::open(f.path, PASSWORD));
        QVERIFY(f.prompter->calls.isEmpty());
    }

    void require_refused_puts_the_box_back()
    {
        f.yk->plug(99, true);
        enroll(*f.vault, f.yk->keys.back().soft);
        // Without a recovery key the requirement can't be turned on, because losing the YubiKey
        // would then lock the vault for good.
        f.vault->remove_recovery_key();
        f.open();
        const Json before = disk_doc(f.path);
        const QString why = "Create a recovery key first - it's the only way in if the YubiKey is lost.";
        f.require()->click();
        // The reason appears twice: in the box, followed by the standard text about the last saved
        // version, and alone in the error toast.
        QCOMPARE(f.boxes(), QStringList({"critical|Couldn't save|" + why + "\n\nYour last saved version is "
                                         "untouched, and older versions are in the Backups folder next to the vault."}));
        QCOMPARE(f.toast_text(), why);
        QVERIFY(f.win->toastw->styleSheet().contains("#dc2626"));
        // The click had already ticked the box, so the program has to untick it after the refusal.
        // Doing that must not count as a new request, which the single recorded prompt confirms.
        QVERIFY(!f.require()->isChecked());
        QCOMPARE(f.prompter->calls.size(), 1);   // putting it back asked nothing more
        QCOMPARE(disk_doc(f.path), before);
    }

    void require_off_needs_the_master_password()
    {
        f.yk->plug(99, true);
        enroll(*f.vault, f.yk->keys.back().soft);
        f.vault->set_require_yubikey(true);
        // The object that turned the requirement on was opened with the password. This one is
        // opened from the same file with the recovery key and takes its place before the window
        // opens. Lifting the requirement is refused for it, and the box has to return to ticked.
        f.vault = Vault::open_with_recovery(f.path, f.recovery);
        f.open();
        f.require()->click();
        QCOMPARE(f.toast_text(), "Unlock with your master password first.");
        QVERIFY(f.require()->isChecked());
        QCOMPARE(disk_doc(f.path)["requireYubiKey"], Json(true));
    }
};

QTEST_MAIN(TestSettingsPage)
#include "test_settings_page.moc"
