// The QR scan dialog on real widgets, offscreen: the paste field, the
// evaluation of decoded texts, and each scan source (the screen through
// the capture seam, image files, clipboard pictures), including a picture
// that keeps the decoder busy for a long time.

#include <QtTest>

#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTemporaryDir>

#include "tests/pages/pagesfixture.h"
#include "tests/support/notafile.h"
#include "tests/tools/qrimages.h"
#include "vellkeep/pages/scandialog.h"
#include "vellkeep/platform/imageerror.h"
#include "vellkeep/platform/screengrab.h"
#include "vellkeep/shell/runbg.h"

using namespace vk;
using namespace vk::test;

namespace {

// Checks that pasted text and decoded pictures end either in an otpauth uri, which closes the
// dialog, or in a status text that says why not. Simple cases build a ScanDialog directly and
// click its buttons with no modal loop. The others go through run_scan(), which opens the dialog
// from a window and drives it from inside exec(). Decoding can go on after the click that starts
// it, so those cases wait for decode_finished or for the dialog to close by itself. The screen
// source and the clipboard are shared by the whole process: cleanup() resets the first, and each
// clipboard case sets its own content.
const QString GOOD = "otpauth://totp/Example:alice@example.com?secret=JBFHX9CSUMMI2IFV&issuer=Example";
const char* const NONE_FOUND =
    "No authenticator QR code found. Make sure the whole code is visible (zoom the page in if it's small).";
const char* const NOT_AUTH = "Found a QR code, but it isn't an authenticator code.";
const char* const MIGRATION = "That's a Google Authenticator export QR. Scan each website's own QR code instead.";
const char* const INVALID = "That authenticator key isn't valid.";

// Runs scan_dialog() with `drive` called once the modal run is going; the
// dialog is given up after 60 s so a fault can't hang the test.
std::optional<QString> run_scan(ItemsWindow& f, std::function<void(ScanDialog&)> drive, int* exec_runs = nullptr)
{
    // scan_dialog() is expected to hand its dialog to this hook, which then owns the modal run and
    // returns its result. The lambda keeps its own copy of `drive`.
    f.prompter.on_dialog = [drive, exec_runs](QDialog& d) {
        // The reference form of dynamic_cast throws if some other dialog turns up, so a wrong
        // dialog can't be driven by mistake.
        auto& s = dynamic_cast<ScanDialog&>(d);
        // Queued before exec(), the zero timer fires only once the modal loop is processing
        // events. With `s` as context object, neither timer can fire after the dialog is
        // destroyed.
        QTimer::singleShot(0, &s, [&s, drive] { drive(s); });
        QTimer::singleShot(60000, &s, [&s] { s.reject(); });
        const int r = d.exec();
        // Counted after exec() returns, so the number is that of completed modal runs.
        if (exec_runs)
            ++*exec_runs;
        return r;
    };
    // Blocks until the dialog is closed, which is why callers may let `drive` capture their locals
    // by reference. A QVERIFY or QCOMPARE that fails inside `drive` leaves only that lambda, and
    // the code after run_scan() still runs.
    return f.w().scan_dialog();
}

// Puts the picture in the top left corner of a larger white one, with `extra_w` more columns on
// the right and 3 more rows below. The width decides how the rows are padded in memory, and `fmt`
// sets the pixel layout the dialog has to cope with.
QImage with_border(const QImage& img, int extra_w, QImage::Format fmt)
{
    QImage out(img.width() + extra_w, img.height() + 3, fmt);
    // A new QImage has undefined pixels, so the added margin must be filled before painting.
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(0, 0, img);
    // The painter has to let go of the image before it is returned.
    p.end();
    return out;
}

} // namespace

// QtTest runs the private slots as tests. Where a slot has a partner ending in _data, that one
// runs first and the test is repeated for each row, read with QFETCH.
class TestScanDialog : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this after every test row, even a failed one, so a fake screen never leaks into
    // the next case.
    void cleanup() { set_screen_source(nullptr); }

    void layout_and_texts()
    {
        ScanDialog d(nullptr);
        QCOMPARE(d.windowTitle(), QString("Scan a 2FA QR code"));
        QCOMPARE(d.minimumWidth(), 520);
        QCOMPARE(d.screen_btn->text(), QString::fromUtf8("\U0001F5A5 Scan my screen"));
        QCOMPARE(d.screen_btn->objectName(), QString("primary"));
        QCOMPARE(d.file_btn->text(), QString::fromUtf8("Open screenshot\u2026"));
        QCOMPARE(d.clip_btn->text(), QString("Paste picture"));
        QCOMPARE(d.manual->placeholderText(), QString::fromUtf8("\u2026or paste the setup key / otpauth:// link here"));
        QCOMPARE(d.status->objectName(), QString("muted"));
        QVERIFY(label(&d, "Open the website's \"set up authenticator app\" page so its QR code is on screen, then "
                          "click Scan my screen. Or open a screenshot of it, or paste the setup key. Nothing leaves this PC."));
    }

    void paste_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("uri");      // empty: still open
        QTest::addColumn<QString>("status");
        QTest::newRow("bare key with blanks") << "  jbsw y3dp ehpk 3pxp " << "otpauth://totp/?secret=JBFHX9CSUMMI2IFV" << "";
        // Hyphens and padding signs survive: only whitespace goes and letters become capitals.
        QTest::newRow("only blanks removed") << "jbsw-y3dp==" << "otpauth://totp/?secret=JBSW-Y3DP==" << "";
        QTest::newRow("capital scheme kept") << " OTPAUTH://totp/x?secret=JBSWY3DP\t" << "OTPAUTH://totp/x?secret=JBSWY3DP" << "";
        QTest::newRow("migration") << "otpauth-migration://offline?data=abc" << "" << MIGRATION;
        // These letters all belong to the base32 alphabet, so the text could pass for a bare key.
        // The row pins that the otpauth prefix is looked at first.
        QTest::newRow("otpauth but no scheme") << "otpauthfoo" << "" << NOT_AUTH;
        QTest::newRow("not base32") << "jbsw!y3dp" << "" << INVALID;
        QTest::newRow("hotp") << "otpauth://hotp/x?secret=JBSWY3DP" << "" << "Only TOTP codes are supported (not HOTP).";
        QTest::newRow("empty does nothing") << "   " << "" << "earlier";
    }
    void paste()
    {
        QFETCH(QString, text);
        QFETCH(QString, uri);
        QFETCH(QString, status);
        ScanDialog d(nullptr);
        d.status->setText("earlier");
        d.manual->setText(text);
        d.use_btn->click();
        // An unset uri reads as an empty string here, matching rows that expect none.
        QCOMPARE(d.uri.value_or(QString()), uri);
        // The dialog never runs exec(), and a fresh QDialog already has the result Rejected. So
        // Rejected means that nothing accepted it.
        QCOMPARE(d.result(), uri.isEmpty() ? int(QDialog::Rejected) : int(QDialog::Accepted));
        if (!status.isEmpty())
            QCOMPARE(d.status->text(), status);
    }

    void take_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("status");
        QTest::newRow("nothing") << QStringList() << "" << NONE_FOUND;
        QTest::newRow("a web link") << QStringList{"https://example.com"} << "" << NOT_AUTH;
        // "hello" is passed over as it isn't an otpauth text, and the first one that is wins,
        // although the third is valid too.
        QTest::newRow("second of three") << QStringList{"hello", GOOD, "otpauth://totp/y?secret=JBSWY3DP"} << GOOD << "";
        // The first otpauth text settles the outcome even when it is refused: the valid GOOD after
        // it must not be picked up.
        QTest::newRow("second fails, third not tried")
            << QStringList{"hello", "otpauth://hotp/x?secret=JBSWY3DP", GOOD} << ""
            << "Only TOTP codes are supported (not HOTP).";
    }
    void take()
    {
        QFETCH(QStringList, texts);
        QFETCH(QString, uri);
        QFETCH(QString, status);
        ScanDialog d(nullptr);
        d.take(texts);
        QCOMPARE(d.uri.value_or(QString()), uri);
        if (!status.isEmpty())
            QCOMPARE(d.status->text(), status);
    }

    void failed_try_then_good_one()
    {
        ItemsWindow f;
        // Both tries happen in one run: a refused key leaves the dialog open, and the next click
        // can still accept. The exclamation mark is what makes the first text invalid.
        const auto got = run_scan(f, [](ScanDialog& s) {
            s.manual->setText("not a key!");
            s.use_btn->click();
            QCOMPARE(s.status->text(), QString(INVALID));
            s.manual->setText("JBSWY3DP");
            s.use_btn->click();
        });
        QCOMPARE(got.value_or(QString()), QString("otpauth://totp/?secret=JBSWY3DP"));
    }

    void cancel_esc_close_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("Cancel") << 0;
        QTest::newRow("Esc") << 1;
        QTest::newRow("close button") << 2;
    }
    void cancel_esc_close()
    {
        QFETCH(int, how);
        ItemsWindow f;
        const auto got = run_scan(f, [how](ScanDialog& s) {
            if (how == 0)
                s.cancel_btn->click();
            else if (how == 1)
                QTest::keyClick(&s, Qt::Key_Escape);
            else
                s.close();
        });
        QVERIFY(!got);
    }

    // ---- the screen ----

    void screen_scan_stays_in_one_modal_run_data()
    {
        QTest::addColumn<int>("what");   // 0 a code, 1 nothing, 2 capture fails, 3 web link
        QTest::newRow("code on screen") << 0;
        QTest::newRow("no code, then a pasted key") << 1;
        QTest::newRow("capture fails") << 2;
        QTest::newRow("web link") << 3;
    }
    void screen_scan_stays_in_one_modal_run()
    {
        QFETCH(int, what);
        // Stands in for the real capture. The code sits well inside a larger white picture, so it
        // has to be located first, as on a desktop.
        set_screen_source([what]() -> QImage {
            if (what == 2)
                throw ImageError("There is no screen to capture.");
            QImage desk(900, 700, QImage::Format_RGB32);
            desk.fill(Qt::white);
            if (what != 1) {
                QPainter p(&desk);
                p.drawImage(500, 300, qr_encode(what == 0 ? GOOD : QString("https://example.com"), 4));
            }
            return desk;
        });
        ItemsWindow f;
        int runs = 0;
        QStringList seen;
        bool visible_while_out = false;
        const auto got = run_scan(
            f,
            [&](ScanDialog& s) {
                // Connected before the click so that the signal can't be missed. After a scan
                // without a usable code, the handler notes the status and then pastes a key, which
                // shows that the same dialog still works.
                QObject::connect(&s, &ScanDialog::decode_finished, &s, [&] {
                    seen << s.status->text();
                    s.manual->setText("JBSWY3DP");
                    s.use_btn->click();
                });
                s.screen_btn->click();
                // Read straight after the click: the dialog must still be visible and modal while
                // the scan is under way, not closed and opened again.
                visible_while_out = s.isVisible() && QApplication::activeModalWidget() == &s;
                if (what == 2) {
                    // The failure text may arrive later, so this polls while events keep running.
                    QTRY_VERIFY(!s.status->text().isEmpty());
                    seen << s.status->text();
                    s.cancel_btn->click();
                }
            },
            &runs);
        // A dialog reopened for the scan would give 2 here.
        QCOMPARE(runs, 1);
        QVERIFY(visible_while_out);
        if (what == 0) {
            QCOMPARE(got.value_or(QString()), GOOD);
            // A found code closes the dialog without the handler above having run.
            QCOMPARE(seen, QStringList());
            return;
        }
        if (what == 2) {
            QVERIFY(!got);
            // Exactly one entry also proves that the handler didn't add a second one after the
            // failed capture.
            QCOMPARE(seen, QStringList{"Screen capture failed: There is no screen to capture."});
            return;
        }
        QCOMPARE(seen, QStringList{what == 1 ? NONE_FOUND : NOT_AUTH});
        QCOMPARE(got.value_or(QString()), QString("otpauth://totp/?secret=JBSWY3DP"));
    }

    // ---- files ----

    void screenshot_files_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("PNG") << "png";
        QTest::newRow("JPEG") << "jpg";
        QTest::newRow("WebP") << "webp";
    }
    void screenshot_files()
    {
        QFETCH(QString, format);
        QTemporaryDir dir;
        const QString path = dir.filePath("shot." + format);
        // With no format given, Qt picks it from the file suffix. Quality 95 keeps the lossy
        // formats close to the original.
        QVERIFY(with_border(qr_encode(GOOD, 5), 40, QImage::Format_RGB32).save(path, nullptr, 95));
        ItemsWindow f;
        f.prompter.files << path;
        const auto got = run_scan(f, [](ScanDialog& s) { s.file_btn->click(); });
        QCOMPARE(got.value_or(QString()), GOOD);
        const PromptCall c = f.prompter.last("open_file");
        QCOMPARE(c.title, QString("Open screenshot"));
        QCOMPARE(c.filter, QString("Images (*.png *.jpg *.jpeg *.bmp *.gif *.webp)"));
        QVERIFY(c.text.endsWith("/Pictures"));
    }

    void unreadable_files_say_why_data()
    {
        QTest::addColumn<QByteArray>("content");   // empty: no file at all; or a kind of make_not_a_file
        QTest::addColumn<QString>("start");
        // The data starts with a valid PNG signature, so the file opens and looks like a PNG but
        // fails when it is decoded.
        QTest::newRow("not a picture") << QByteArray("\x89PNG\r\n\x1a\n but then nonsense") << "Couldn't read the picture: ";
        QTest::newRow("missing") << QByteArray() << "Couldn't open the picture: ";
        // These exist under the path but aren't regular files. Opening a fifo that has no writer
        // would normally block, so they need an answer of their own.
        for (const char* node : {"fifo", "device", "folder"})
            QTest::newRow(QByteArray("a ") + node) << QByteArray(node) << "That isn't a file that can be read.";
    }
    void unreadable_files_say_why()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, start);
        QTemporaryDir dir;
        const QString path = dir.filePath("broken.png");
        // The column has two meanings: these three words name a kind of node to create, and other
        // non-empty bytes are written to the file as they are.
        if (content == "fifo" || content == "device" || content == "folder") {
            QVERIFY(make_not_a_file(path, QString::fromLatin1(content)));
        } else if (!content.isEmpty()) {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(content);
        }
        ItemsWindow f;
        f.prompter.files << path;
        QString status;
        const auto got = run_scan(f, [&](ScanDialog& s) {
            // An unreadable file also ends in decode_finished. The status is copied before
            // reject(), since the dialog may be gone once run_scan() returns.
            QObject::connect(&s, &ScanDialog::decode_finished, &s, [&] {
                status = s.status->text();
                s.reject();
            });
            s.file_btn->click();
        });
        QVERIFY(!got);
        QVERIFY2(status.startsWith(start), qPrintable(status));
    }

    void cancelled_file_dialog_changes_nothing()
    {
        ScanDialog d(nullptr);
        TestPrompter p;
        d.status->setText("earlier");
        // No file was queued for the prompt, so there is nothing to open: the old status stays and
        // no decoding starts.
        d.file_btn->click();
        QCOMPARE(d.status->text(), QString("earlier"));
        QVERIFY(!d.decoding());
    }

    void slow_picture_keeps_the_dialog_usable()
    {
        ItemsWindow f;
        f.prompter.files << QString(VK_TEST_DATA_DIR) + "/qr-slow-594x512.png";
        QElapsedTimer clock;
        int ticks = 0;
        const auto got = run_scan(f, [&](ScanDialog& s) {
            s.file_btn->click();
            QVERIFY(s.decoding());
            // The window keeps handling events while the decoder works.
            auto* t = new QTimer(&s);
            // `t` is captured by value because it is local to the outer lambda, which has returned
            // by the first tick. The counter and the clock live in the test function and can be
            // shared by reference.
            QObject::connect(t, &QTimer::timeout, &s, [&, t] {
                if (++ticks == 10) {
                    // Stopped first, because the wait below processes events and could otherwise
                    // count further ticks.
                    t->stop();
                    // Ten ticks of 20 ms put this about 200 ms after the start. The decoder must
                    // still be busy, or the test would prove nothing about a slow picture.
                    QVERIFY(s.decoding());
                    s.manual->setText("JBSWY3DP");
                    QVERIFY(QTest::qWaitForWindowExposed(&s));
                    // Times only the way from Cancel to the return of run_scan(), which must not
                    // wait for the decoder.
                    clock.start();
                    s.cancel_btn->click();
                }
            });
            t->start(20);
        });
        QVERIFY(!got);
        QCOMPARE(ticks, 10);
        QVERIFY(clock.elapsed() < 2000);
        // The abandoned decoder is gone too: no job is left behind.
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 10000);
    }

    // ---- clipboard pictures ----

    void clipboard_pictures_data()
    {
        QTest::addColumn<int>("extra");   // width added to the code's picture
        QTest::addColumn<int>("format");
        // QImage aligns rows to 4 bytes. If the code is 4k pixels wide, 3 more make 12k + 9 bytes
        // per RGB888 row, stored as 12k + 12. A reader that assumes packed rows would see a skewed
        // picture.
        QTest::newRow("padded rows (width*3 not a multiple of 4)") << 3 << int(QImage::Format_RGB32);
        QTest::newRow("unpadded rows") << 4 << int(QImage::Format_RGB32);
        QTest::newRow("alpha channel") << 1 << int(QImage::Format_ARGB32);
        QTest::newRow("grey") << 5 << int(QImage::Format_Grayscale8);
    }
    void clipboard_pictures()
    {
        QFETCH(int, extra);
        QFETCH(int, format);
        const QImage pic = with_border(qr_encode(GOOD, 4), extra, QImage::Format(format));
        // Guards the premise of the padded row: should the code's size ever change so that no
        // padding arises, this fails instead of quietly testing nothing.
        if (extra % 4 == 3)
            QVERIFY(pic.convertToFormat(QImage::Format_RGB888).bytesPerLine() != pic.width() * 3);
        QGuiApplication::clipboard()->setImage(pic);
        ItemsWindow f;
        const auto got = run_scan(f, [](ScanDialog& s) { s.clip_btn->click(); });
        QCOMPARE(got.value_or(QString()), GOOD);
    }

    void clipboard_without_picture()
    {
        // Replaces any picture left there by the cases above.
        QGuiApplication::clipboard()->setText("just text");
        ScanDialog d(nullptr);
        d.clip_btn->click();
        QCOMPARE(d.status->text(), QString("The clipboard has no picture. Use Win+Shift+S to snip the QR code first."));
        QVERIFY(!d.decoding());
    }
};

// Supplies main() with an application object. The .moc include that follows is needed because the
// Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestScanDialog)
#include "test_scandialog.moc"
