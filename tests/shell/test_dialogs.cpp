/*
 * Drives two dialogs: the one that shows a new recovery key and lets go only after the user
 * confirms having saved it, and the password prompt behind ask_password(). Both can block in a
 * modal loop, so a test first hands with_modal() the steps to take and then makes the blocking
 * call. File choices and warnings go to a TestPrompter, which replays queued answers and records
 * every call. TempHome gives the saved key files a place of their own, and FakeClock fixes the
 * date written into them.
 */
#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "tests/support/findwidget.h"
#include "tests/support/modal.h"
#include "tests/support/temphome.h"
#include "tests/support/testprompter.h"
#include "vellkeep/core/clock.h"
#include "vellkeep/shell/askpassword.h"
#include "vellkeep/shell/recoverydialog.h"

using namespace vk;
using vk::test::button;
using vk::test::TempHome;
using vk::test::TestPrompter;

namespace {

const QString KEY = "ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567-ABCD-EFGH-IJKL-MNOP-QRST";

// A file that cannot be opened reads as empty, so a check for expected content fails then as well.
QByteArray read_all(const QString& p)
{
    QFile f(p);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs `fn` with the dialog that opens modally next.
void with_modal(std::function<void(QDialog*)> fn)
{
    // To be called before exec() or ask_password(), which return only once the dialog has closed.
    // `fn` is captured by value because it runs later, after this function has returned.
    vk::test::on_modal([fn](QWidget* w) { fn(qobject_cast<QDialog*>(w)); });
}

} // namespace

class TestDialogs : public QObject {
    Q_OBJECT
private slots:
    void recovery_layout()
    {
        QWidget parent;
        RecoveryKeyDialog d(&parent, KEY, "/v/My Vault.vellkeep");
        QCOMPARE(d.parentWidget(), &parent);
        QCOMPARE(d.windowTitle(), "Save your recovery key");
        QCOMPARE(d.minimumWidth(), 560);
        QCOMPARE(d.layout()->spacing(), 10);
        QLabel* key = nullptr;
        QLabel* head = nullptr;
        for (QLabel* l : d.findChildren<QLabel*>()) {
            if (l->objectName() == "reckey")
                key = l;
            if (l->objectName() == "h2")
                head = l;
        }
        // Both labels are used through their pointers below, so the test has to stop here if
        // either is missing.
        QVERIFY(key && head);
        QCOMPARE(head->text(), "Save your recovery key");
        QCOMPARE(key->text(), KEY);
        QCOMPARE(key->alignment(), Qt::AlignCenter);
        QVERIFY(key->wordWrap());
        QCOMPARE(key->textInteractionFlags(), Qt::TextInteractionFlags(Qt::TextSelectableByMouse));
        // Plain text keeps Qt from guessing at markup, so the key appears exactly as it is.
        QCOMPARE(key->textFormat(), Qt::PlainText);
        QVERIFY(button(&d, "Copy"));
        QVERIFY(button(&d, QString::fromUtf8("Save as .txt\xe2\x80\xa6")));
        QCOMPARE(d.ack->text(), "I saved my recovery key somewhere safe.");
        QVERIFY(!d.ack->isChecked());
        QCOMPARE(d.done->text(), "Done");
        QCOMPARE(d.done->objectName(), "primary");
        QVERIFY(!d.done->isEnabled());
    }

    // Tries the ways out of the dialog with the box unticked, ticked, and unticked again.
    void recovery_closes_only_when_ticked()
    {
        RecoveryKeyDialog d(nullptr, KEY, "/v/a.vellkeep");
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Escape and close() take different routes, a key press and a close event, and the dialog
        // has to hold against both.
        QTest::keyClick(&d, Qt::Key_Escape);
        QVERIFY(d.isVisible());
        d.close();
        QVERIFY(d.isVisible());

        d.ack->setChecked(true);
        QVERIFY(d.done->isEnabled());
        // Taking the tick away locks the dialog again, so the tick is looked at each time and not
        // remembered.
        d.ack->setChecked(false);
        QVERIFY(!d.done->isEnabled());
        QTest::keyClick(&d, Qt::Key_Escape);
        QVERIFY(d.isVisible());

        d.ack->setChecked(true);
        QTest::keyClick(&d, Qt::Key_Escape);
        QVERIFY(!d.isVisible());
        // Once ticked, Escape does close the dialog, but the result is Rejected; only Done gives
        // Accepted.
        QCOMPARE(d.result(), int(QDialog::Rejected));

        // Through exec(): Escape ignored until ticked, Done accepts.
        RecoveryKeyDialog e(nullptr, KEY, "/v/a.vellkeep");
        bool was_open_after_escape = false;
        with_modal([&](QDialog* dl) {
            QTest::keyClick(dl, Qt::Key_Escape);
            was_open_after_escape = dl->isVisible();
            auto* r = static_cast<RecoveryKeyDialog*>(dl);
            // The order matters: Done is disabled until the box is ticked, and click() on a
            // disabled button does nothing, so exec() would not return.
            r->ack->click();
            r->done->click();
        });
        QCOMPARE(e.exec(), int(QDialog::Accepted));
        // Checked out here because a failing QVERIFY inside the lambda would leave only the
        // lambda, not the test.
        QVERIFY(was_open_after_escape);
    }

    void recovery_copy_marks_secret()
    {
        // Emptied first, so that a key left over from elsewhere cannot pass for the copy.
        QGuiApplication::clipboard()->clear();
        RecoveryKeyDialog d(nullptr, KEY, "/v/a.vellkeep");
        button(&d, "Copy")->click();
        const QMimeData* md = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(md->text(), KEY);
        QCOMPARE(md->data("ExcludeClipboardContentFromMonitorProcessing"), QByteArray("\x01\x00\x00\x00", 4));
        QCOMPARE(md->data("CanIncludeInClipboardHistory"), QByteArray("\x00\x00\x00\x00", 4));
        QCOMPARE(md->data("CanUploadToCloudClipboard"), QByteArray("\x00\x00\x00\x00", 4));
        // Copying does not count as having saved the key; the user still has to tick the box.
        QVERIFY(!d.ack->isChecked());
        d.ack->setChecked(true);
        d.accept();
        // Gives anything queued by the closing a chance to run before the clipboard is read.
        QCoreApplication::processEvents();
        QCOMPARE(QGuiApplication::clipboard()->text(), KEY);   // no clear of its own
    }

    void recovery_save_file()
    {
        TempHome home;
        TestPrompter p;
        // Fixes the time, so that the "Created" line can be predicted.
        FakeClock clock(1766112345.0);
        // The path has an umlaut and a character that takes four bytes in UTF-8, so a wrong
        // encoding of the "Vault" line would show.
        const QString vault = QString::fromUtf8("/home/j\xc3\xb6rg/\xf0\x9f\x94\x91/My Vault.vellkeep");
        RecoveryKeyDialog d(nullptr, KEY, vault);
        const QString out = home.path("key.txt");
        // Answers the next save question. One entry serves one call, which the cancelled case
        // further down relies on.
        p.files << out;
        button(&d, QString::fromUtf8("Save as .txt\xe2\x80\xa6"))->click();

        const auto call = p.last("save_file");
        QCOMPARE(call.title, "Save recovery key");
        QCOMPARE(call.text, home.path("Desktop/Keystead recovery key.txt"));
        QCOMPARE(call.filter, "Text (*.txt)");
        QCOMPARE(call.parent, &d);

        // Built in local time like the dialog's own line, so the test passes in any time zone.
        const QString created = QDateTime::fromSecsSinceEpoch(1766112345).toLocalTime().toString("yyyy-MM-dd HH:mm");
        const QByteArray expected =
            "Vellicorde Keystead - Recovery key\r\n"
            "\r\n"
            "Vault: " + vault.toUtf8() + "\r\n"
            "Created: " + created.toUtf8() + "\r\n"
            "\r\n" + KEY.toUtf8() + "\r\n"
            "\r\n"
            "Use it on the unlock screen: 'Use recovery key'.\r\n"
            "Keep this safe and offline. Making a new recovery key makes this one stop working.\r\n";
        const QByteArray got = read_all(out);
        QCOMPARE(got, expected);
        // Nine CRLF pairs and nine line feeds in all: no line ends in a bare line feed.
        QCOMPARE(got.count("\r\n"), 9);
        QCOMPARE(got.count('\n'), 9);
        QVERIFY(QFile::permissions(out) & QFile::ReadOwner);
        QVERIFY(QFile::permissions(out) & QFile::WriteOwner);
        // Only the owner may read or write the file, since it holds the key in plain text.
        QVERIFY(!(QFile::permissions(out) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                             QFile::WriteOther)));
        // Saving, like copying, leaves the tick to the user.
        QVERIFY(!d.ack->isChecked());

        // Over an existing, world-readable file: replaced, owner-only.
        const QString old = home.path("old.txt");
        {
            QFile f(old);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // 2000 bytes are more than the key text needs, so remains of the old content would
            // show at the end if the file were written over without being cut.
            f.write(QByteArray(2000, 'x'));
        }
        // Opened up to group and others on purpose: the new file must not take over these
        // permissions.
        QFile::setPermissions(old, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
        p.files << old;
        d.save();
        QCOMPARE(read_all(old), expected);
        QVERIFY(!(QFile::permissions(old) & (QFile::ReadGroup | QFile::ReadOther)));

        // Cancelled: nothing written, nothing shown.
        const int before = p.calls.size();
        // No answer is queued any more, which the prompter treats as a cancelled file dialog.
        d.save();
        // Exactly one more call, the question for the file name, so no message followed it.
        QCOMPARE(p.calls.size(), before + 1);
        // Still just key.txt and old.txt.
        QVERIFY(QDir(home.root()).entryList({"*.txt"}, QDir::Files).size() == 2);

        // A failed write is told, the dialog stays as it was.
        p.files << home.path("no/such/folder/key.txt");
        // The folder does not exist, so the write fails and the user gets a warning that names the
        // path.
        button(&d, QString::fromUtf8("Save as .txt\xe2\x80\xa6"))->click();
        QCOMPARE(p.kinds().last(), "warning");
        QVERIFY(p.last("warning").text.contains("no/such/folder"));
    }

    // A link someone planted at the chosen name is replaced by the key file,
    // never written through: the key never lands in the link's target.
    void recovery_save_over_planted_link()
    {
        TempHome home;
        TestPrompter p;
        RecoveryKeyDialog d(nullptr, KEY, "/v/a.vellkeep");
        const QString victim = home.path("victim.txt");
        {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("theirs");
        }
        // The target is readable by others, so a key written through the link would be exposed as
        // well as destroy the file.
        QFile::setPermissions(victim, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
        const QString out = home.path("key.txt");
        // The first argument is the target and the second the new link, so key.txt now points to
        // victim.txt.
        QVERIFY(QFile::link(victim, out));
        p.files << out;
        d.save();
        QCOMPARE(read_all(victim), QByteArray("theirs"));
        // The name must now be a regular file. This also matters for the last check, since
        // permissions() follows links and would otherwise describe the target.
        QVERIFY(!QFileInfo(out).isSymLink());
        QVERIFY(read_all(out).contains(KEY.toUtf8()));
        QVERIFY(!(QFile::permissions(out) & (QFile::ReadGroup | QFile::ReadOther)));
    }

    void password_prompt_layout_and_answers()
    {
        QWidget parent;
        QString title, heading, muted, placeholder;
        // Starts at -1, a count no dialog can give, so a callback that did not run is noticed.
        int labels = -1;
        bool focused = false, hidden = false, ok_default = false;
        // What the dialog shows is copied into locals, because it can no longer be asked once
        // ask_password() has returned.
        with_modal([&](QDialog* d) {
            title = d->windowTitle();
            labels = d->findChildren<QLabel*>().size();
            for (QLabel* l : d->findChildren<QLabel*>()) {
                if (l->objectName() == "h2")
                    heading = l->text();
                if (l->objectName() == "muted")
                    muted = l->text();
            }
            auto* e = d->findChild<QLineEdit*>();
            placeholder = e->placeholderText();
            focused = d->focusWidget() == e;
            // Read before the toggle below is used, so this is the state in which the prompt
            // opens.
            hidden = e->echoMode() == QLineEdit::Password;
            auto* bb = d->findChild<QDialogButtonBox*>();
            ok_default = bb->button(QDialogButtonBox::Ok)->isDefault();
            QCOMPARE(d->minimumWidth(), 420);
            QCOMPARE(d->parentWidget(), &parent);
            // Show, type, hide again: the text does not depend on it.
            e->actions().first()->trigger();
            QTest::keyClicks(e, "  pw with blanks ");
            e->actions().first()->trigger();
            QTest::keyClick(e, Qt::Key_Return);   // Enter accepts
        });
        const auto r = ask_password(&parent, "Confirm master password", "Needed to write a plain export.");
        // The blanks at both ends are part of the password and must not be trimmed.
        QCOMPARE(r, std::optional<QString>("  pw with blanks "));
        QCOMPARE(title, "Confirm master password");
        QCOMPARE(heading, "Confirm master password");
        QCOMPARE(muted, "Needed to write a plain export.");
        QCOMPARE(placeholder, "Master password");
        // The heading and the reason; without a reason only the heading is left, as the count of 1
        // below shows.
        QCOMPARE(labels, 2);
        QVERIFY(focused);
        QVERIFY(hidden);
        QVERIFY(ok_default);

        // No why: heading, field and buttons only.
        with_modal([&](QDialog* d) {
            labels = d->findChildren<QLabel*>().size();
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        // OK with an empty field: empty text, not "no value".
        QCOMPARE(ask_password(&parent, "Current master password"), std::optional<QString>(QString("")));
        QCOMPARE(labels, 1);

        // Cancel with typed text: no value.
        with_modal([&](QDialog* d) {
            QTest::keyClicks(d->findChild<QLineEdit*>(), "typed");
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        });
        QCOMPARE(ask_password(&parent, "Current master password"), std::nullopt);

        // Escape cancels.
        with_modal([&](QDialog* d) {
            QTest::keyClicks(d->findChild<QLineEdit*>(), "typed");
            QTest::keyClick(d->findChild<QLineEdit*>(), Qt::Key_Escape);
        });
        QCOMPARE(ask_password(&parent, "Current master password"), std::nullopt);
    }

    void password_prompt_answered_by_test_prompter()
    {
        TestPrompter p;
        // While a TestPrompter exists it answers ask_password() and no dialog opens. The one
        // queued text, an empty one, serves the first call; the second finds none and gets
        // nullopt, like a cancel.
        p.texts << QString("");
        QCOMPARE(ask_password(nullptr, "T", "why"), std::optional<QString>(QString("")));
        QCOMPARE(ask_password(nullptr, "T"), std::nullopt);
        QCOMPARE(p.kinds(), QStringList({"password", "password"}));
        // The reason is recorded as the text of the call.
        QCOMPARE(p.calls[0].text, "why");
    }
};

QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
