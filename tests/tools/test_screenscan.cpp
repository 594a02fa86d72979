// Runs on a real X server (Xvfb): a window shows a QR code somewhere on the
// desktop and the screen scan finds it.

#include <QtTest>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "qrimages.h"
#include "vellkeep/platform/screengrab.h"
#include "vellkeep/tools/qrscan.h"

using namespace vk;

namespace {
const QString OTP = "otpauth://totp/Example:alice@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Example&digits=8";
}

class TestScreenScan : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs a real X display (run under xvfb-run)");
    }

    void whole_desktop()
    {
        const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
        const QImage shot = grab_all_screens();
        QCOMPARE(shot.size(), desktop.size() * QGuiApplication::primaryScreen()->devicePixelRatio());
    }

    void window_with_code()
    {
        QCOMPARE(scan_screen(), QStringList());

        QLabel label;
        label.setWindowFlag(Qt::FramelessWindowHint);
        label.setPixmap(QPixmap::fromImage(test::qr_encode(OTP, 4)));
        label.adjustSize();
        // Away from the top-left corner, in the lower right part of the desktop.
        const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
        label.move(desktop.right() - label.width() - 60, desktop.bottom() - label.height() - 40);
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));

        QTRY_COMPARE_WITH_TIMEOUT(scan_screen(), QStringList{OTP}, 10000);
        QCOMPARE(otp_from(scan_screen()).value_or(QString()), OTP);

        label.hide();
        QTRY_COMPARE_WITH_TIMEOUT(scan_screen(), QStringList(), 10000);
    }
};

QTEST_MAIN(TestScreenScan)
#include "test_screenscan.moc"
