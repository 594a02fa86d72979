/*
 * Tests the path from a picture to the texts of its QR codes: decode_image() on pictures in
 * memory, scan_file(), scan_screen() and clipboard_picture() as sources, and otp_from() to choose
 * a text. The pictures are drawn by the helpers in qrimages.h and giffile.h, so the expected text
 * is known. Finding no code gives an empty list, while a picture that can't be loaded or converted
 * raises ImageError, and the tests keep the two apart. Where a case depends on a code being
 * readable or not, direct_reads() first confirms that with zxing alone.
 */
#include <QtTest>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTransform>

// A macro affects only the headers included after it, so this has to stay above the ZXing
// includes, those in qrimages.h among them.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include "giffile.h"
#include "qrimages.h"
#include "vellkeep/platform/clippicture.h"
#include "vellkeep/platform/screengrab.h"
#include "vellkeep/tools/qrscan.h"

using namespace vk;
using namespace vk::test;

namespace {

const QString OTP = "otpauth://totp/ACME:john@example.com?secret=JBFHX9CSUMMI2IFV&issuer=ACME";
const QString OTHER = "https://example.com/welcome";

// What zxing reads from the picture as it is, without our conversion or retry.
int direct_reads(const QImage& img, ZXing::BarcodeFormat format = ZXing::BarcodeFormat::QRCode)
{
    // ImageView only points at the pixels, so g has to live until the read is done. Qt pads each
    // row to a multiple of 4 bytes (33 pixels take 36), which is why the row length is passed too.
    const QImage g = img.convertToFormat(QImage::Format_Grayscale8);
    ZXing::DecodeHints h;
    h.setFormats(format);
    return int(ZXing::ReadBarcodes(ZXing::ImageView(g.constBits(), g.width(), g.height(), ZXing::ImageFormat::Lum,
                                                    int(g.bytesPerLine())),
                                   h)
                   .size());
}

// A code with modules of about 1.4 pixels, slightly turned and smoothly
// scaled, as in a shrunken screenshot: too small for the decoder at its own
// size, readable at twice the size.
QImage tiny_code()
{
    // The code is drawn at one pixel per module, so the scale is also the module size: 1.4 pixels.
    QTransform tr;
    tr.rotate(5);
    tr.scale(1.4, 1.4);
    const QImage turned = qr_zxing(OTP, 1, 4).convertToFormat(QImage::Format_RGB32).transformed(tr, Qt::SmoothTransformation);
    // Turning leaves transparent corners outside the code. Painting over white makes them light;
    // converted directly to grey they would come out dark.
    QImage bg(turned.size(), QImage::Format_RGB32);
    bg.fill(Qt::white);
    QPainter p(&bg);
    p.drawImage(0, 0, turned);
    p.end();
    return bg.convertToFormat(QImage::Format_Grayscale8);
}

// Light and dark replaced by two colours, in the given format.
QImage coloured(const QImage& grey, QImage::Format format, QRgb dark, QRgb light)
{
    // ARGB32 first, so that the alpha of both colours survives until the final conversion to the
    // wanted format.
    QImage rgb(grey.size(), QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            rgb.setPixel(x, y, grey.constScanLine(y)[x] < 128 ? dark : light);
    return rgb.convertToFormat(format);
}

// Entries in /proc/self/fd are links to files, pipes, sockets and devices, hence the System
// filter. Listing the directory needs a descriptor too, but that adds the same to each count, so
// differences are right.
int open_fds() { return int(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size()); }

// For comparing lists of codes without relying on the order in which the decoder finds them.
QStringList sorted(QStringList l)
{
    l.sort();
    return l;
}

} // namespace

class TestQrScan : public QObject {
    Q_OBJECT
private slots:
    // Takes out the source set by screen_source(), the last of which throws, so it can't reach
    // another test.
    void cleanup() { set_screen_source(nullptr); }

    void pixel_formats_data()
    {
        QTest::addColumn<QImage>("img");
        // Both encoders are run through all eight formats, 16 rows, so the result doesn't hang on
        // one library reading its own output.
        for (int enc = 0; enc < 2; ++enc) {
            const QImage grey = enc ? qr_encode(OTP, 4) : qr_zxing(OTP, 4);
            const QByteArray by = enc ? "qrencode" : "zxing";
            QTest::newRow(by + " grey") << grey;
            QTest::newRow(by + " rgb") << grey.convertToFormat(QImage::Format_RGB888);
            QTest::newRow(by + " rgb32") << coloured(grey, QImage::Format_RGB32, qRgb(20, 30, 90), qRgb(250, 240, 120));
            QTest::newRow(by + " rgba") << coloured(grey, QImage::Format_RGBA8888, qRgba(0, 0, 0, 255), qRgba(255, 255, 255, 128));
            QTest::newRow(by + " argb premultiplied") << coloured(grey, QImage::Format_ARGB32_Premultiplied, qRgb(0, 0, 0), qRgb(255, 255, 255));
            QTest::newRow(by + " palette") << coloured(grey, QImage::Format_Indexed8, qRgb(120, 0, 0), qRgb(200, 255, 200));
            QTest::newRow(by + " mono") << grey.convertToFormat(QImage::Format_Mono);
            QTest::newRow(by + " grey 16") << grey.convertToFormat(QImage::Format_Grayscale16);
        }
    }

    void pixel_formats()
    {
        QFETCH(QImage, img);
        QCOMPARE(decode_image(img), QStringList{OTP});
    }

    // The alpha channel is dropped, not blended: a fully transparent
    // picture whose colours hold the code still gives the code.
    void alpha_dropped_and_caller_image_unchanged()
    {
        const QImage grey = qr_zxing(OTP, 3);
        // Blended over any background, both colours would turn into that background and the code
        // would vanish. It can be read only if alpha is ignored.
        const QImage img = coloured(grey, QImage::Format_ARGB32, qRgba(0, 0, 0, 0), qRgba(255, 255, 255, 0));
        const QImage before = img.copy();
        QCOMPARE(decode_image(img), QStringList{OTP});
        QCOMPARE(img.format(), QImage::Format_ARGB32);
        QVERIFY(img == before);

        // The tiny code is read only after enlarging, so this checks that the retry leaves the
        // caller's picture alone too.
        const QImage small = tiny_code();
        const QImage small_before = small.copy();
        QCOMPARE(decode_image(small), QStringList{OTP});
        QCOMPARE(small.size(), small_before.size());
        QVERIFY(small == small_before);
    }

    void nothing_found()
    {
        QImage blank(600, 400, QImage::Format_RGB888);
        blank.fill(Qt::white);
        QCOMPARE(decode_image(blank), QStringList());
        // A null picture counts as one without codes and raises nothing.
        QCOMPARE(decode_image(QImage()), QStringList());
    }

    // A picture that can't be converted is a failure, not "no code found".
    void too_large_to_convert()
    {
        QImage huge(90'000'000, 1, QImage::Format_Mono); // 11 MB, but an RGB row this long is beyond Qt
        // A failed allocation would leave a null picture, and that gives an empty list instead of
        // the exception tested here.
        QVERIFY(!huge.isNull());
        huge.fill(1);
        QVERIFY_THROWS_EXCEPTION(ImageError, decode_image(huge));
    }

    // Only QR codes are read: a Micro QR symbol that zxing can read is ignored.
    void micro_qr_ignored()
    {
        const QImage micro = micro_qr("12345678");
        // Without this, an empty result could also mean that the symbol was simply unreadable.
        QVERIFY2(direct_reads(micro, ZXing::BarcodeFormat::MicroQRCode) == 1, "the fixture must be a readable Micro QR");
        QCOMPARE(decode_image(micro), QStringList());
    }

    void two_codes()
    {
        const QImage a = qr_zxing(OTP, 4), b = qr_encode(OTHER, 4);
        // The 40 pixels of gap come on top of the light margin each code brings along, 4 modules
        // of 4 pixels.
        QImage both(a.width() + b.width() + 40, std::max(a.height(), b.height()), QImage::Format_Grayscale8);
        both.fill(255);
        QPainter p(&both);
        p.drawImage(0, 0, a);
        p.drawImage(a.width() + 40, 0, b);
        p.end();
        QCOMPARE(sorted(decode_image(both)), sorted({OTP, OTHER}));
        // The vk:: is needed: inside this class the plain name means the test function otp_from().
        QCOMPARE(vk::otp_from(decode_image(both)).value_or(QString()), OTP);
    }

    void retry_when_too_small_data()
    {
        QTest::addColumn<QImage>("img");
        QTest::addColumn<QStringList>("texts");
        const QImage tiny = tiny_code();
        QTest::newRow("own size") << tiny << QStringList{OTP};
        // The same code on a larger canvas. Only the width decides about the retry: 2499 is still
        // enlarged, 2500 is not, and a height of 2600 in the last row doesn't matter.
        QTest::newRow("2499 wide") << on_canvas(tiny, 2499, 120, 1200, 20) << QStringList{OTP};
        QTest::newRow("2500 wide: no retry") << on_canvas(tiny, 2500, 120, 1200, 20) << QStringList();
        QTest::newRow("tall and narrow") << on_canvas(tiny, 120, 2600, 20, 1300) << QStringList{OTP};
    }

    void retry_when_too_small()
    {
        QFETCH(QImage, img);
        QFETCH(QStringList, texts);
        // A fixture readable at its own size would pass without any retry and prove nothing.
        QVERIFY2(direct_reads(img) == 0, "the fixture must be unreadable at its own size");
        QCOMPARE(decode_image(img), texts);
    }

    void otp_from_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("picked");
        QTest::addColumn<bool>("found");
        QTest::newRow("empty") << QStringList() << QString() << false;
        QTest::newRow("web address") << QStringList{OTHER} << QString() << false;
        QTest::newRow("first of several") << QStringList{OTHER, "otpauth://totp/a?secret=AA", "otpauth://totp/b"}
                                          << "otpauth://totp/a?secret=AA" << true;
        // Case is ignored for matching only; the text comes back with its capitals and its
        // trailing space.
        QTest::newRow("any case, returned as is") << QStringList{"OTPAuth://TOTP/X?Secret=AB "} << "OTPAuth://TOTP/X?Secret=AB " << true;
        QTest::newRow("migration") << QStringList{"nope", "OTPAUTH-MIGRATION://offline?data=x"}
                                   << "OTPAUTH-MIGRATION://offline?data=x" << true;
        // The scheme has to be at the very start, and the next row shows that both slashes are
        // required.
        QTest::newRow("leading white space") << QStringList{" otpauth://totp/x"} << QString() << false;
        QTest::newRow("no slashes") << QStringList{"otpauth:totp/x", "otpauth:/totp"} << QString() << false;
    }

    void otp_from()
    {
        QFETCH(QStringList, texts);
        QFETCH(QString, picked);
        QFETCH(bool, found);
        const std::optional<QString> got = vk::otp_from(texts);
        QCOMPARE(got.has_value(), found);
        if (found)
            QCOMPARE(*got, picked);
    }

    void files_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("texts");
        const QImage code = qr_encode(OTP, 6);
        auto encoded = [](const QImage& img, const char* format) {
            QByteArray bytes;
            QBuffer buf(&bytes);
            buf.open(QIODevice::WriteOnly);
            // Quality 90 makes JPEG lossy, yet modules of 6 pixels stay readable. A format that
            // can't be written ends the whole run, since the row would have no content.
            if (!img.save(&buf, format, 90))
                qFatal("can't write %s", format);
            return bytes;
        };
        QTest::newRow("png") << encoded(code, "PNG") << "code.png" << QStringList{OTP};
        QTest::newRow("jpeg") << encoded(code.convertToFormat(QImage::Format_RGB888), "JPEG") << "code.jpg" << QStringList{OTP};
        QTest::newRow("webp") << encoded(code.convertToFormat(QImage::Format_RGB888), "WEBP") << "code.webp" << QStringList{OTP};
        QTest::newRow("bmp") << encoded(code, "BMP") << "code.bmp" << QStringList{OTP};
        QTest::newRow("gif") << gif_file({code}) << "code.gif" << QStringList{OTP};
        // The second frame holds OTP, so getting only OTHER shows that it wasn't read.
        QTest::newRow("gif, first frame only") << gif_file({qr_zxing(OTHER, 6), code}) << "two.gif" << QStringList{OTHER};
        // The content decides which reader is used, not the suffix; the next row has no suffix at
        // all.
        QTest::newRow("named for another type") << encoded(code, "PNG") << "code.jpg" << QStringList{OTP};
        QTest::newRow("no name suffix") << encoded(code.convertToFormat(QImage::Format_RGB888), "WEBP") << "picture" << QStringList{OTP};
        QImage blank(300, 300, QImage::Format_RGB32);
        blank.fill(Qt::white);
        QTest::newRow("image without code") << encoded(blank, "PNG") << "blank.png" << QStringList();
    }

    void files()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, name);
        QFETCH(QStringList, texts);
        // Removes the directory with the file in it when the test returns, so the scan has to
        // happen in this function.
        QTemporaryDir dir;
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        // Writes are buffered, so the file must be closed before scan_file() opens it by name.
        f.close();
        QCOMPARE(scan_file(f.fileName()), texts);
    }

    void file_errors_data()
    {
        QTest::addColumn<QByteArray>("content");
        // A null array means that no file is written at all. The last row uses QByteArray(""),
        // which is empty but not null, so there the file exists with no bytes.
        QTest::newRow("missing") << QByteArray();
        // Holds a usable address, but as plain text; it must not be picked up from a file that is
        // no picture.
        QTest::newRow("not an image") << QByteArray("otpauth://totp/x?secret=JBFHX9CSUMMI2IFV\n");
        QTest::newRow("damaged png") << QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000");
        QTest::newRow("empty file") << QByteArray("");
    }

    void file_errors()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath("picture.png");
        if (!content.isNull()) {
            // Closed at the end of this block, so it is written out before the scan and not
            // counted in fds.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        const int fds = open_fds();
        QVERIFY_THROWS_EXCEPTION(ImageError, scan_file(path));
        // The failed scan has to close whatever it opened; a descriptor left behind would raise
        // the count by one.
        QCOMPARE(open_fds(), fds);
    }

    void screen_source()
    {
        set_screen_source([] { return on_canvas(qr_zxing(OTP, 3), 1920, 1080, 1500, 700); });
        QCOMPARE(scan_screen(), QStringList{OTP});
        // An error from the source has to reach the caller of scan_screen() and not turn into an
        // empty list.
        set_screen_source([]() -> QImage { throw ImageError("no screen"); });
        QVERIFY_THROWS_EXCEPTION(ImageError, scan_screen());
    }

    void clipboard()
    {
        QGuiApplication::clipboard()->setImage(qr_zxing(OTP, 4).convertToFormat(QImage::Format_RGB32));
        QCOMPARE(decode_image(clipboard_picture()), QStringList{OTP});
        // Setting text replaces the picture, so the clipboard now offers none and the result is
        // null.
        QGuiApplication::clipboard()->setText("just text");
        QVERIFY(clipboard_picture().isNull());
    }
};

// The clipboard belongs to the application object, which this macro creates before the tests run.
QTEST_MAIN(TestQrScan)
#include "test_qrscan.moc"
