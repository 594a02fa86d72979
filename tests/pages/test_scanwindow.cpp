// On a real X server (Xvfb): a window shows a website's setup QR code right
// behind the scan dialog; "Scan my screen" takes the dialog out of the
// picture, reads the code and the authenticator page adds it to the login.

#include <QtTest>

#include <QGuiApplication>
#include <QScreen>

#include "tests/pages/pagesfixture.h"
#include "tests/tools/qrimages.h"
#include "vellkeep/pages/scandialog.h"

using namespace vk;
using namespace vk::test;

namespace {
const QString OTP = "otpauth://totp/Acme:alice@acme.example?secret=JBSWY3DPEHPK3PXP&issuer=Acme";
}

class TestScanWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs a real X display (run under xvfb-run)");
    }

    void scan_a_code_behind_the_dialog()
    {
        ItemsWindow f;
        f.v.add(login("Acme", "pw", "", Json::array({"https://acme.example"})));
        MainWindow& w = f.open();
        w.resize(1000, 700);
        w.go("page:auth");

        QLabel code;
        code.setWindowFlag(Qt::FramelessWindowHint);
        code.setPixmap(QPixmap::fromImage(qr_encode(OTP, 4)));
        code.adjustSize();
        code.move(10, 10);
        code.show();
        QVERIFY(QTest::qWaitForWindowExposed(&code));

        bool stepped_out = false;
        f.answer(QMessageBox::Yes);
        f.prompter.on_dialog = [&](QDialog& d) {
            auto& s = dynamic_cast<ScanDialog&>(d);
            QTimer::singleShot(0, &s, [&] {
                QVERIFY(QTest::qWaitForWindowExposed(&s));
                // The code sits under the dialog, which is on top of it.
                code.move(s.frameGeometry().topLeft() + QPoint(40, 20));
                QTest::qWait(300);
                s.screen_btn->click();
                stepped_out = s.isVisible();
            });
            QTimer::singleShot(30000, &s, [&s] { s.reject(); });
            return d.exec();
        };
        button(page(w), QString::fromUtf8("\U0001F4F7 Add from QR code"))->click();
        QVERIFY(stepped_out);
        QCOMPARE(f.questions(), QStringList{"Add code|Add this code to your existing login \"Acme\"?\n\nNo = make a new login."});
        QCOMPARE(qs(f.v.live()[0]->at("d")["login"]["totp"].get<std::string>()), OTP);
        QCOMPARE(w.filter, QString("page:auth"));
        QCOMPARE(w.otp_widgets.size(), size_t(1));
        QCOMPARE(w.otp_widgets[0].code->property("raw").toString().size(), 6);
    }
};

QTEST_MAIN(TestScanWindow)
#include "test_scanwindow.moc"
