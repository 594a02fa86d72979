/*
 * Checks that code run through guarded() or guard() never lets an exception out: the caller gets
 * false, and a sink gets the message as a box, a toast or nothing. It also checks prompter(),
 * through which the box sinks open their boxes. A TestPrompter on the stack takes its place while
 * it lives, recording calls in order and giving queued answers. The last test has no such object,
 * so real message boxes open, and on_modal must be set up before the call that blocks on one.
 */
#include <QtTest>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "tests/support/modal.h"
#include "tests/support/testprompter.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/shell/guard.h"
#include "vellkeep/shell/prompter.h"

using namespace vk;
using vk::test::TestPrompter;

using vk::test::on_modal;

class TestGuard : public QObject {
    Q_OBJECT
private slots:
    void exception_becomes_warning_box()
    {
        // Has to be alive before the sink fires, so that the warning is recorded here instead of
        // opening a box that waits for a user.
        TestPrompter p;
        QWidget parent;
        const bool ok = guarded(box_sink(&parent, "Couldn't save"),
                                [] { throw VaultError("The vault file is busy (another computer is saving it). Try again."); });
        QVERIFY(!ok);
        QCOMPARE(p.kinds(), QStringList({"warning"}));
        QCOMPARE(p.calls[0].title, "Couldn't save");
        QCOMPARE(p.calls[0].text, "The vault file is busy (another computer is saving it). Try again.");
        QCOMPARE(p.calls[0].parent, &parent);

        // Work that doesn't throw gives true and leaves the sink alone, so the count stays at the
        // one call from above.
        QVERIFY(guarded(box_sink(&parent, "x"), [] {}));
        QCOMPARE(p.calls.size(), 1);
    }

    void exception_becomes_red_toast()
    {
        QStringList shown;
        bool red = false;
        auto sink = toast_sink([&](const QString& m, bool bad) { shown << m; red = bad; });
        // The bytes of what() must be read as UTF-8: C3 A9 is one letter there, but would show as
        // two characters if read as Latin-1.
        guarded(sink, [] { throw std::runtime_error("Caf\xc3\xa9 offline"); });
        QCOMPARE(shown, QStringList({QString::fromUtf8("Caf\xc3\xa9 offline")}));
        QVERIFY(red);
        // A thrown int has no what(), so the sink gets a fixed text instead.
        guarded(sink, [] { throw 5; });
        QCOMPARE(shown.last(), "Unexpected error");
    }

    void guarded_slot_keeps_event_loop_alive()
    {
        TestPrompter p;
        QPushButton b;
        // Starts at -1, which no bool converts to, so the 0 below proves that the slot ran and was
        // given checked == false.
        int seen = -1;
        QObject::connect(&b, &QPushButton::clicked, &b,
                         guard(box_sink(&b, "Oops"), [&](bool checked) {
                             seen = checked;
                             throw VaultError("Damaged data");
                         }));
        // click() calls the slot directly, so an exception that got past guard() would travel
        // through Qt's signal code into this test.
        b.click();
        QCOMPARE(seen, 0);
        QCOMPARE(p.last("warning").text, "Damaged data");
        // A sink that throws is contained too.
        QVERIFY(!guarded([](const QString&) { throw std::runtime_error("sink"); },
                         [] { throw std::runtime_error("x"); }));
        // The quiet sink shows nothing, but the caller still learns of the failure from the
        // result.
        QVERIFY(!guarded(quiet_sink(), [] { throw std::runtime_error("x"); }));
    }

    void box_for_a_closed_window_is_skipped()
    {
        TestPrompter p;
        auto* w = new QWidget;
        ErrorSink sink = box_sink(w, "t");
        // The sink was made while the widget lived and is used after its end, so it has to notice
        // that the parent is gone instead of using the old address.
        delete w;
        guarded(sink, [] { throw std::runtime_error("late"); });
        QVERIFY(p.calls.isEmpty());
    }

    void test_prompter_answers_and_restores()
    {
        {
            TestPrompter p;
            QCOMPARE(&prompter(), static_cast<Prompter*>(&p));
            // Queued answers are used up in order. The first question takes Yes; the second finds
            // none left and gets No, and the third, which offers no No button, gets Cancel.
            p.buttons << QMessageBox::Yes;
            QCOMPARE(prompter().question(nullptr, "Delete", "Delete it?"), QMessageBox::Yes);
            QCOMPARE(prompter().question(nullptr, "Delete", "Delete it?"), QMessageBox::No);
            QCOMPARE(prompter().question(nullptr, "Q", "?", QMessageBox::Ok | QMessageBox::Cancel),
                     QMessageBox::Cancel);
            // The empty optional is a queued answer too. It comes back as no text at all, which
            // callers can tell from an empty string.
            p.texts << QString("typed") << std::optional<QString>();
            QCOMPARE(prompter().get_text(nullptr, "T", "L"), std::optional<QString>("typed"));
            QCOMPARE(prompter().get_text(nullptr, "T", "L"), std::optional<QString>());
            p.files << "/tmp/a.vellkeep";
            QCOMPARE(prompter().open_file_name(nullptr, "Open", "/tmp", "Keystead vault (*.vellkeep)"),
                     "/tmp/a.vellkeep");
            QCOMPARE(p.last("open_file").filter, "Keystead vault (*.vellkeep)");
            QCOMPARE(prompter().save_file_name(nullptr, "Save"), QString());
            QDialog d;
            d.setWindowTitle("Scan");
            QCOMPARE(prompter().exec_dialog(d), int(QDialog::Rejected));
            // Without a handler exec_dialog() gives Rejected; with one, the handler's return value
            // is the result.
            p.on_dialog = [](QDialog& dl) { dl.accept(); return dl.result(); };
            QCOMPARE(prompter().exec_dialog(d), int(QDialog::Accepted));
            QCOMPARE(p.kinds(), QStringList({"question", "question", "question", "get_text", "get_text",
                                             "open_file", "save_file", "dialog", "dialog"}));
        }
        // The inner scope has ended, so prompter() must have dropped the TestPrompter; otherwise
        // it would refer to a destroyed object.
        QVERIFY(dynamic_cast<TestPrompter*>(&prompter()) == nullptr);
    }

    void default_boxes_show_plain_text()
    {
        QString text;
        Qt::TextFormat fmt = Qt::AutoText;
        // Set up first because question() doesn't return until its box is closed; the click on Yes
        // in here is what closes it.
        on_modal([&](QWidget* w) {
            auto* mb = qobject_cast<QMessageBox*>(w);
            QVERIFY(mb);
            text = mb->text();
            fmt = mb->textFormat();
            mb->button(QMessageBox::Yes)->click();
        });
        // Under Qt::AutoText these tags would be drawn as bold type. As plain text the user sees
        // the name exactly as it is stored.
        const auto r = prompter().question(nullptr, "Delete", "Delete <b>x</b>?");
        QCOMPARE(r, QMessageBox::Yes);
        QCOMPARE(text, "Delete <b>x</b>?");
        QCOMPARE(fmt, Qt::PlainText);

        on_modal([&](QWidget* w) {
            auto* mb = qobject_cast<QMessageBox*>(w);
            QVERIFY(mb);
            fmt = mb->textFormat();
            mb->accept();
        });
        prompter().warning(nullptr, "W", "<img src=x>");
        QCOMPARE(fmt, Qt::PlainText);
    }
};

QTEST_MAIN(TestGuard)
#include "test_guard.moc"
