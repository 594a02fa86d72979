// YubiKey enrolment and removal from the settings page of a vault file: the
// chain of questions, the background touch wait and what reaches the file.

#include "tests/settings/settingsfixture.h"
#include "tests/support/errortext.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/errors.h"

using namespace vk;
using namespace vk::test;

namespace {

// Compared with the toast between the click and settle(), while the touch is still awaited. It
// goes through fromUtf8 because the ellipsis is not ASCII.
const QString TOUCH = QString::fromUtf8("Touch your YubiKey now…");
const QString NONE_FOUND = QStringLiteral(
    "No YubiKey found. Plug it in and try again.\n\n(The blue FIDO-only \"Security Key\" models can't do this - "
    "they have no challenge-response slot.)");
// Expected when the enrolled key is the first on the vault. Adding a second one brings the toast
// alone, as a_key_without_serial_is_never_a_duplicate checks.
const QString FIRST_ADDED = QStringLiteral(
    "Key added. To make it REQUIRED to open the vault, tick the box under YubiKey.\n\nTip: add a spare YubiKey "
    "before you do.");

// Builds the expected message for a slot 2 that is in use. The label is the key's display line,
// such as "YubiKey 5.4.3 · serial 4711". Callers put "choose|YubiKey slot 2|" in front to match
// one whole entry of f.boxes(), so any change of wording in the program has to be repeated here.
QString configured_text(const QString& label)
{
    return label + QStringLiteral(
                       ": slot 2 is already set up.\n\nIf you use it for KeePassXC or another program, choose \"Use "
                       "as is\" - Keystead will use the same challenge-response setup.\n\n\"Reprogram\" ERASES "
                       "slot 2 and anything that depends on it.");
}

// The counterpart for an empty slot 2, matched behind "question|Set up slot 2|". The HID test uses
// it too, with its own serial in the label.
QString empty_text(const QString& label)
{
    return label + QStringLiteral(": slot 2 is empty. Set it up for challenge-response (touch required)?\n\nSlot "
                                  "1 (the normal YubiKey OTP) isn't touched.");
}

} // namespace

// Every test works in the same order: plug in keys and queue the prompter's answers, open the
// window, click, then compare prompts, toast and the file on disk. Answers must be queued before
// the click, because the questions are asked and answered inside it. The touch itself is awaited
// in a background job, so tests that get that far call settle() before they look at the outcome.
class TestSettingsKeys : public QObject {
    Q_OBJECT
    SettingsFixture f;

    // Waits until the enrolment's background job has been handled.
    void settle()
    {
        // The count must reach zero before events are processed, so that the job's outcome is
        // handled here. Deferred deletes are then sent by hand because processEvents() does not
        // carry them out. Without that, widgets of a replaced page could still be found and
        // counted by later checks.
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private slots:
    void init() { f.reset(); }
    // Qt Test calls this after each data row, also after a failed one, so no window stays open
    // into the next row.
    void cleanup() { f.win.reset(); }

    // The questions before any touch, and where each answer stops.
    void stops_before_the_touch_data()
    {
        // "setup" is a comma-separated list of words that the test body turns into plugged keys,
        // errors and queued answers. "boxes" lists the expected message boxes in order, and
        // "programmed" counts the attempts to write slot 2.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<int>("programmed");
        QTest::newRow("no key") << "" << QStringList({"information|YubiKey|" + NONE_FOUND}) << 0;
        // No key is plugged in for this row. The error from listing must be shown word for word,
        // instead of the text for no key found.
        QTest::newRow("listing fails") << "list-error"
                                       << QStringList({"warning|YubiKey|Couldn't talk to the YubiKey (busy). Unplug "
                                                       "it, plug it back in, and close other YubiKey tools."})
                                       << 0;
        // The duplicate check comes before any look at slot 2, so the refusal is the one box
        // expected.
        QTest::newRow("serial already registered")
            << "registered" << QStringList({"information|YubiKey|That key is already registered on this vault."}) << 0;
        // No button is queued, and the question then counts as declined.
        QTest::newRow("empty slot declined")
            << "empty" << QStringList({"question|Set up slot 2|" + empty_text(QString::fromUtf8("YubiKey 5.4.3 · serial 4711"))}) << 0;
        QTest::newRow("configured, cancelled")
            << "configured" << QStringList({"choose|YubiKey slot 2|" + configured_text(QString::fromUtf8("YubiKey 5.4.3 · serial 4711"))})
            << 0;
        // Choosing to reprogram is not enough: a second question follows, and without a queued Yes
        // it stops there with slot 2 unwritten.
        QTest::newRow("reprogram declined")
            << "configured,reprogram"
            << QStringList({"choose|YubiKey slot 2|" + configured_text(QString::fromUtf8("YubiKey 5.4.3 · serial 4711")),
                            "ask|Erase slot 2?|This permanently replaces slot 2 on this YubiKey. Continue?"})
            << 0;
        // The count is 1 although the write fails, because the attempt itself is counted. The
        // chain must end with the warning and not go on to the name.
        QTest::newRow("programming fails")
            << "empty,yes,program-error"
            << QStringList({"question|Set up slot 2|" + empty_text(QString::fromUtf8("YubiKey 5.4.3 · serial 4711")),
                            "warning|YubiKey|Couldn't program slot 2: access code set. If slot 2 has an access code, "
                            "clear it with YubiKey Manager first."})
            << 1;
        // "use" answers the slot question, but no name is queued, so the name prompt is cancelled.
        // That prompt is not a message box and so is missing from the expected list.
        QTest::newRow("name cancelled") << "configured,use" << QStringList({"choose|YubiKey slot 2|" + configured_text(QString::fromUtf8("YubiKey 5.4.3 · serial 4711"))}) << 0;
        // With two keys plugged in the chain begins with a choice between them, which is no
        // message box either. The end of the test body checks that prompt separately.
        QTest::newRow("choice cancelled") << "two" << QStringList() << 0;
    }
    void stops_before_the_touch()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, boxes);
        QFETCH(int, programmed);
        // The list's contains() compares whole words, so "reprogram" does not also match
        // "program-error", and "use" matches only itself.
        const QStringList s = setup.split(',');
        if (s.contains("list-error"))
            f.yk->list_error = "Couldn't talk to the YubiKey (busy). Unplug it, plug it back in, and close other "
                               "YubiKey tools.";
        // The second argument of plug() says whether slot 2 is already set up. Only "empty" passes
        // false, so the other words lead to a key with a configured slot.
        if (s.contains("registered") || s.contains("empty") || s.contains("configured") || s.contains("two"))
            f.yk->plug(4711, !s.contains("empty"));
        if (s.contains("two"))
            f.yk->plug(815, true);
        // Puts the plugged key on the vault before the window opens, so that the click meets a
        // serial the file already holds.
        if (s.contains("registered"))
            enroll(*f.vault, f.yk->keys[0].soft);
        if (s.contains("program-error"))
            f.yk->program_error = "Couldn't program slot 2: access code set. If slot 2 has an access code, clear it "
                                  "with YubiKey Manager first.";
        if (s.contains("yes"))
            f.prompter->buttons << QMessageBox::Yes;
        // The chosen values are button positions: 0 is "Use as is" and 1 is "Reprogram slot 2".
        // the_slot_box_has_its_own_buttons pins that order.
        if (s.contains("reprogram"))
            f.prompter->chosen << 1;
        if (s.contains("use"))
            f.prompter->chosen << 0;
        MainWindow& w = f.open();
        // Taken after the setup, because "registered" has already written a key to the file. The
        // later comparison therefore covers what the click did and nothing else.
        const Json before = disk_doc(f.path);
        f.button("+ Add YubiKey")->click();
        QCOMPARE(f.boxes(), boxes);
        QCOMPARE(f.yk->programmed.load(), programmed);
        // No row may get as far as a challenge, so neither the touch toast nor a background wait
        // is expected.
        QCOMPARE(f.yk->challenged.load(), 0);
        QCOMPARE(f.toast_text(), "");
        QCOMPARE(disk_doc(f.path), before);
        // Each early way out has to clear this flag. While it is set a new enrolment does nothing,
        // so a flag left behind would block the button for good.
        QVERIFY(!w._enrolling);
        QVERIFY(f.button("+ Add YubiKey")->isEnabled());
        if (s.contains("two")) {
            const PromptCall c = f.prompter->last("get_item");
            QCOMPARE(c.title, "YubiKey");
            QCOMPARE(c.text, "Which key?");
        }
    }

    // f.boxes() compares kind, title and text but not the icon or the buttons, so those are
    // checked here. The order of the choices matters, since the other tests answer by position.
    void the_slot_box_has_its_own_buttons()
    {
        f.yk->plug(4711, true);
        f.open();
        f.button("+ Add YubiKey")->click();
        const PromptCall c = f.prompter->last("choose");
        QCOMPARE(c.icon, QMessageBox::Question);
        QCOMPARE(c.choices, QStringList({"Use as is", "Reprogram slot 2"}));
    }

    // A whole enrolment: which key, how slot 2 is readied, the name stored.
    void enrols_data()
    {
        // "typed" is what the user enters, "proposed" the text the prompt starts with, and
        // "stored" the name that ends up in the file. Surrounding blanks are cut: "  Keyring  " is
        // stored as "Keyring".
        QTest::addColumn<QString>("setup");
        QTest::addColumn<std::optional<QString>>("typed");
        QTest::addColumn<QString>("proposed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("programmed");
        QTest::newRow("empty slot set up") << "empty" << std::optional<QString>("Desk key") << "YubiKey 4711"
                                           << "Desk key" << 1;
        QTest::newRow("use as is") << "use" << std::optional<QString>("  Keyring  ") << "YubiKey 4711" << "Keyring" << 0;
        QTest::newRow("reprogrammed") << "reprogram" << std::optional<QString>("YubiKey 4711") << "YubiKey 4711"
                                      << "YubiKey 4711" << 1;
        // Trimming leaves nothing here. The name then falls back to plain "YubiKey", not to the
        // proposal "YubiKey 4711".
        QTest::newRow("blank name") << "use" << std::optional<QString>("   ") << "YubiKey 4711" << "YubiKey" << 0;
        // Without a serial the proposal carries no number, and the file must hold null for the
        // serial instead of 0.
        QTest::newRow("no serial") << "use,noserial" << std::optional<QString>("") << "YubiKey" << "YubiKey" << 0;
        QTest::newRow("second of two") << "use,two" << std::optional<QString>("Spare") << "YubiKey 815" << "Spare" << 0;
    }
    void enrols()
    {
        QFETCH(QString, setup);
        QFETCH(std::optional<QString>, typed);
        QFETCH(QString, proposed);
        QFETCH(QString, stored);
        QFETCH(int, programmed);
        const QStringList s = setup.split(',');
        std::optional<std::int64_t> serial = 4711;
        if (s.contains("noserial"))
            serial.reset();
        f.yk->plug(serial, !s.contains("empty"));
        // The choice of key and the name are both answered from the same queue, in the order they
        // are asked. The key's display line must therefore be queued before the typed name further
        // down, or the name would be taken as the answer to "Which key?".
        if (s.contains("two")) {
            f.yk->plug(815, true);
            f.prompter->texts << QString::fromUtf8("YubiKey 5.4.3 · serial 815");
        }
        if (s.contains("empty"))
            f.prompter->buttons << QMessageBox::Yes;
        if (s.contains("use"))
            f.prompter->chosen << 0;
        // Reprogramming needs two answers: position 1 for the slot question, then Yes to the
        // warning that slot 2 will be erased.
        if (s.contains("reprogram")) {
            f.prompter->chosen << 1;
            f.prompter->buttons << QMessageBox::Yes;
        }
        f.prompter->texts << typed;
        MainWindow& w = f.open();
        f.button("+ Add YubiKey")->click();

        // Named with the proposal, the prompt shown before the wait.
        const PromptCall name = f.prompter->last("get_text");
        QCOMPARE(name.title, "Name this key");
        QCOMPARE(name.text, "Name");
        QCOMPARE(name.initial, proposed);
        QCOMPARE(f.yk->programmed.load(), programmed);
        // A slot written by the program must ask for a touch. With "use as is" nothing is written,
        // so there is nothing to check.
        if (programmed)
            QVERIFY(f.yk->touch_required.load());
        // The click has returned but the outcome needs the event loop, so the touch prompt is
        // still showing. After settle() it would be replaced by "YubiKey added".
        QCOMPARE(f.toast_text(), TOUCH);
        settle();

        QCOMPARE(f.toast_text(), "YubiKey added");
        QCOMPARE(w.filter, "page:settings");
        QCOMPARE(f.buttons("Remove").size(), 1);
        QVERIFY(f.require()->isEnabled());
        QCOMPARE(f.boxes().last(), "information|YubiKey added|" + FIRST_ADDED);

        const Json doc = disk_doc(f.path);
        QCOMPARE(doc["keys"]["yubikeys"].size(), size_t(1));
        const Json& k = doc["keys"]["yubikeys"][0];
        QCOMPARE(qs(k["name"].get<std::string>()), stored);
        // With two keys the file must hold the serial of the chosen one, 815, not that of the
        // first plugged, 4711. The 0 for a missing serial is never compared, because that case
        // takes the null branch below.
        const std::int64_t chosen_serial = s.contains("two") ? 815 : serial.value_or(0);
        if (serial)
            QCOMPARE(k["serial"].get<std::int64_t>(), chosen_serial);
        else
            QVERIFY(k["serial"].is_null());
        QCOMPARE(k["slot"].get<int>(), 2);
        // The file keeps the challenge as base64 of 32 bytes. It must be the same one the key
        // answered during enrolment, since opening the vault later depends on the key giving the
        // same response again.
        const QByteArray chal = QByteArray::fromBase64(QByteArray::fromStdString(k["challenge"].get<std::string>()));
        QCOMPARE(chal.size(), 32);
        QCOMPARE(chal, f.yk->challenge_seen());

        // The key now opens the file once it is required.
        f.vault->set_require_yubikey(true);
        QVERIFY(Vault::open(f.path, PASSWORD, answer_with(*f.yk)));
    }

    // The same soft key is registered first and then enrolled through the window. Both entries
    // have a null serial, and two nulls must not count as a match, or a vault could hold just one
    // such key.
    void a_key_without_serial_is_never_a_duplicate()
    {
        f.yk->plug(std::nullopt, true);
        enroll(*f.vault, f.yk->keys[0].soft, "Old");
        f.prompter->chosen << 0;
        f.prompter->texts << QString("New");
        f.open();
        f.button("+ Add YubiKey")->click();
        settle();
        QCOMPARE(f.toast_text(), "YubiKey added");
        QCOMPARE(disk_doc(f.path)["keys"]["yubikeys"].size(), size_t(2));
        // A second key: only the toast, no hint box.
        QCOMPARE(f.prompter->last("information").title, "");
    }

    void untouched_key_changes_nothing()
    {
        f.yk->plug(4711, true);
        // Makes the key behave as if the touch never came, so the job ends with the timeout
        // message.
        f.yk->untouched = true;
        f.prompter->chosen << 0;
        f.prompter->texts << QString("Desk");
        MainWindow& w = f.open();
        const Json before = disk_doc(f.path);
        // Serves as a probe: a rebuilt page would have a new, empty field, so the text surviving
        // shows that the page was left alone.
        f.field("Again")->setText("typed");
        f.button("+ Add YubiKey")->click();
        settle();
        QCOMPARE(f.boxes().last(), "warning|YubiKey|The YubiKey wasn't touched in time.");
        QCOMPARE(disk_doc(f.path), before);
        // Not rebuilt: what was typed stays; the button works again.
        QCOMPARE(f.field("Again")->text(), "typed");
        QVERIFY(f.button("+ Add YubiKey")->isEnabled());
        QVERIFY(!w._enrolling);
    }

    // While the key waits: one enrolment at a time, the window stays usable,
    // and the outcome rebuilds the settings page only while it is shown.
    void waiting_enrolment_data()
    {
        QTest::addColumn<bool>("leave");
        QTest::newRow("page still shown") << false;
        QTest::newRow("another view shown") << true;
    }
    void waiting_enrolment()
    {
        QFETCH(bool, leave);
        f.yk->plug(4711, true);
        // Keeps the key waiting inside the background job until release(), so the state in between
        // can be checked without a race.
        f.yk->hold();
        f.prompter->chosen << 0;
        f.prompter->texts << QString("Desk");
        MainWindow& w = f.open();
        f.button("+ Add YubiKey")->click();
        // The job starts on its own time. Only once it is waiting at the key is it certain that
        // the second start below meets an enrolment in progress.
        QTRY_COMPARE_WITH_TIMEOUT(f.yk->waits.load(), 1, 30000);
        QVERIFY(w._enrolling);
        QVERIFY(!f.button("+ Add YubiKey")->isEnabled());
        // A second start does nothing, also from a rebuilt page.
        w.add_key();
        // Building the page again makes a new button, which has to take its disabled state from
        // the running enrolment. Sending the deferred deletes removes the old page, so that the
        // lookup finds the new button. The keys having been listed once shows that the second
        // start stopped before it even looked for a key.
        w.go("page:settings");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!f.button("+ Add YubiKey")->isEnabled());
        QCOMPARE(f.yk->listed.load(), 1);
        QWidget* page_before = nullptr;
        if (leave) {
            w.go("page:gen");
            page_before = f.page();
        } else {
            f.field("Again")->setText("typed meanwhile");
        }
        f.yk->release();
        settle();
        QCOMPARE(f.toast_text(), "YubiKey added");
        QCOMPARE(disk_doc(f.path)["keys"]["yubikeys"].size(), size_t(1));
        QVERIFY(!w._enrolling);
        // The same page pointer shows that the outcome did not rebuild a view it has nothing to do
        // with. Going back builds the settings page afresh, and its button must be enabled because
        // the enrolment is over.
        if (leave) {
            QCOMPARE(w.filter, "page:gen");
            QCOMPARE(f.page(), page_before);
            w.go("page:settings");
            QVERIFY(f.button("+ Add YubiKey")->isEnabled());
        } else {
            QCOMPARE(f.buttons("Remove").size(), 1);
            QVERIFY(f.button("+ Add YubiKey")->isEnabled());
        }
    }

    // Destroys the window while the key is still waiting, then lets the key answer. The late
    // outcome must neither write the file nor show a box, so the prompts stay at the two from
    // before the touch.
    void outcome_after_the_window_went_is_dropped()
    {
        f.yk->plug(4711, true);
        f.yk->hold();
        f.prompter->chosen << 0;
        f.prompter->texts << QString("Desk");
        f.open();
        const Json before = disk_doc(f.path);
        f.button("+ Add YubiKey")->click();
        QTRY_COMPARE_WITH_TIMEOUT(f.yk->waits.load(), 1, 30000);
        f.win.reset();
        f.yk->release();
        settle();
        QCOMPARE(disk_doc(f.path), before);
        QCOMPARE(f.prompter->kinds(), QStringList({"choose", "get_text"}));
    }

    // The program's own module over a soft key at the HID level.
    void enrols_through_the_hid_module()
    {
        // Replaces the fake behind f.yk: the module passed to f.open() talks to this soft key,
        // whose slot 2 starts out empty. That is why a Yes is queued and no choice.
        HidKeys hid;
        f.prompter->buttons << QMessageBox::Yes;
        f.prompter->texts << QString("Desk");
        f.open(&hid.module);
        f.button("+ Add YubiKey")->click();
        // value(0) gives an empty string when there is no box, so a missing question shows up as a
        // failed comparison instead of an assertion on the index.
        QCOMPARE(f.boxes().value(0),
                 "question|Set up slot 2|" + empty_text(QString::fromUtf8("YubiKey 5.4.3 · serial 1234567")));
        QCOMPARE(f.toast_text(), TOUCH);
        settle();
        QCOMPARE(f.toast_text(), "YubiKey added");
        // The write has to leave slot 2 valid, in HMAC mode and with touch required, all three
        // together.
        QVERIFY(hid.key->slot2.valid && hid.key->slot2.hmac && hid.key->slot2.touch);
        QCOMPARE(hid.key->last_challenge.size(), 32);
        const Json k = disk_doc(f.path)["keys"]["yubikeys"][0];
        QCOMPARE(k["serial"].get<std::int64_t>(), 1234567);
        QCOMPARE(qs(k["name"].get<std::string>()), "Desk");

        f.vault->set_require_yubikey(true);
        QVERIFY(Vault::open(f.path, PASSWORD, hid.module.responder({})));
        // Enrolled again: refused as registered before any slot question.
        f.prompter->calls.clear();
        f.button("+ Add YubiKey")->click();
        QCOMPARE(f.boxes(), QStringList({"information|YubiKey|That key is already registered on this vault."}));
    }

    void hid_key_not_touched_in_time()
    {
        HidKeys hid;
        // Slot 2 is set up beforehand with a touch requirement, so the chain takes the "Use as is"
        // path. A touch_at_poll of -1 means the touch never comes.
        hid.key->set_slot2(QByteArray(20, '\x42'), true);
        hid.key->touch_at_poll = -1;
        f.prompter->chosen << 0;
        f.prompter->texts << QString("Desk");
        f.open(&hid.module);
        const Json before = disk_doc(f.path);
        f.button("+ Add YubiKey")->click();
        // The timers may be fired only once the module is waiting for the touch. Firing them by
        // hand then ends the wait at once, without the real timeout.
        QTRY_VERIFY_WITH_TIMEOUT(hid.waiting.load(), 30000);
        QVERIFY(!f.button("+ Add YubiKey")->isEnabled());
        hid.timers.fire();
        settle();
        QCOMPARE(f.boxes().last(), "warning|YubiKey|The YubiKey wasn't touched in time.");
        QCOMPARE(disk_doc(f.path), before);
        QVERIFY(f.button("+ Add YubiKey")->isEnabled());
    }

    // ---- removal ----

    void removal_data()
    {
        QTest::addColumn<int>("keys");
        QTest::addColumn<bool>("yes");
        QTest::newRow("declined") << 2 << false;
        QTest::newRow("one of two") << 2 << true;
        QTest::newRow("the last") << 1 << true;
    }
    void removal()
    {
        QFETCH(int, keys);
        QFETCH(bool, yes);
        // Gives serials 100 and 101 and the names "Key 0" and "Key 1". keys.back() is the key
        // plugged in on the line before.
        for (int i = 0; i < keys; ++i) {
            f.yk->plug(100 + i, true);
            enroll(*f.vault, f.yk->keys.back().soft, QString("Key %1").arg(i));
        }
        // Switched on for every row, so that removing the last key has a requirement to lift.
        f.vault->set_require_yubikey(true);
        MainWindow& w = f.open();
        const Json before = disk_doc(f.path);
        if (yes)
            f.prompter->buttons << QMessageBox::Yes;
        f.buttons("Remove").first()->click();
        QCOMPARE(f.boxes(), QStringList({"question|Remove YubiKey|Remove \"Key 0\" from this vault?"}));
        // Gets rid of the old page's widgets, so that the "Remove" buttons counted below belong to
        // the rebuilt page.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!yes) {
            QCOMPARE(disk_doc(f.path), before);
            QCOMPARE(f.toast_text(), "");
            return;
        }
        QCOMPARE(f.toast_text(), "YubiKey removed");
        QCOMPARE(w.filter, "page:settings");
        const Json doc = disk_doc(f.path);
        QCOMPARE(int(doc["keys"]["yubikeys"].size()), keys - 1);
        QCOMPARE(f.buttons("Remove").size(), keys - 1);
        // Once the last key is gone the requirement has to go as well, or no key could ever meet
        // it, and the password alone must open the file. With two keys the requirement stays and
        // "Key 1" is the entry left to satisfy it.
        if (keys == 1) {
            QCOMPARE(doc["requireYubiKey"], Json(false));
            QVERIFY(!f.require()->isChecked());
            QVERIFY(Vault::open(f.path, PASSWORD));
        } else {
            QCOMPARE(doc["requireYubiKey"], Json(true));
            QCOMPARE(qs(doc["keys"]["yubikeys"][0]["name"].get<std::string>()), "Key 1");
            QVERIFY(Vault::open(f.path, PASSWORD, answer_with(*f.yk)));
        }
    }
};

QTEST_MAIN(TestSettingsKeys)
#include "test_settings_keys.moc"
