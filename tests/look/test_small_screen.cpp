// Sizes and places under the program's look, on a small laptop screen
// (1024 x 640) and a large one (1920 x 1080) side by side on the offscreen
// platform: every window opens inside the screen it is on and keeps its own
// size where there is room, the pages wrap to the window's width instead of
// scrolling sideways, long check-box texts wrap, and dialogs and fields are
// no higher than their content.

#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>

#include "tests/items/itemsfixture.h"
#include "tests/support/temphome.h"
#include "tests/support/testprompter.h"
#include "tests/support/vaultfixture.h"
#include "vellkeep/cloud/api.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/ui.h"
#include "vellkeep/start/startwindow.h"

using namespace vk;

namespace {

const QSize SMALL(1024, 640);
const QSize LARGE(1920, 1080);

QScreen* screen_of(const QSize& size)
{
    for (QScreen* s : QGuiApplication::screens())
        if (s->availableGeometry().size() == size)
            return s;
    return nullptr;
}

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Scroll areas below `w` that show a sideways scroll bar or hold a widget
// wider than their view.
QStringList sideways(QWidget* w)
{
    QStringList out;
    for (QScrollArea* a : w->findChildren<QScrollArea*>()) {
        if (!a->isVisible() || !a->widget())
            continue;
        if (a->horizontalScrollBar()->isVisible() || a->widget()->width() > a->viewport()->width())
            out << QStringLiteral("%1 > %2").arg(a->widget()->width()).arg(a->viewport()->width());
    }
    return out;
}

} // namespace

class TestSmallScreen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        apply_look(*qApp);
        QVERIFY2(screen_of(SMALL) && screen_of(LARGE), "the offscreen platform took no screen layout");
    }

    void first_size_is_bounded_by_the_screen_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QSize>("got");
        QTest::newRow("main window, small screen") << SMALL << QSize(1240, 800) << QSize(1024, 640);
        QTest::newRow("main window, large screen") << LARGE << QSize(1240, 800) << QSize(1240, 800);
        QTest::newRow("too wide only") << SMALL << QSize(1100, 600) << QSize(1024, 600);
        QTest::newRow("fits") << SMALL << QSize(560, 640) << QSize(560, 640);
    }
    void first_size_is_bounded_by_the_screen()
    {
        QFETCH(QSize, screen);
        QFETCH(QSize, wanted);
        QFETCH(QSize, got);
        QWidget w;
        w.setScreen(screen_of(screen));
        first_size(&w, wanted);
        QCOMPARE(w.size(), got);
    }

    // The small screen is the primary one: new windows open there.
    void windows_open_inside_the_screen()
    {
        QCOMPARE(QGuiApplication::primaryScreen(), screen_of(SMALL));
        test::TempHome home;
        test::TestPrompter prompter;
        Prefs prefs;
        StartWindow s(prefs);
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        QCOMPARE(s.size(), QSize(560, 640));
        auto made = test::make_vault(home.path(QStringLiteral("Personal.vellkeep")));
        MainWindow w(made.first, prefs, nullptr);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.size(), SMALL);
        const QSize least = w.minimumSizeHint();
        QVERIFY2(least.width() <= SMALL.width() && least.height() <= SMALL.height(),
                 qPrintable(QStringLiteral("%1x%2").arg(least.width()).arg(least.height())));
        QVERIFY(w.lock_btn->geometry().right() < w.width());
    }

    // A vault file's settings page at the small screen's width: the cards
    // and their texts wrap, nothing scrolls sideways.
    void settings_page_wraps()
    {
        test::TempHome home;
        test::TestPrompter prompter;
        Prefs prefs;
        auto made = test::make_vault(home.path(QStringLiteral("Personal.vellkeep")));
        MainWindow w(made.first, prefs, nullptr);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.go(QStringLiteral("page:settings"));
        settle();
        const QStringList wide = sideways(&w);
        QVERIFY2(wide.isEmpty(), qPrintable(wide.join(", ")));
        for (QCheckBox* c : w.p_other->widget()->findChildren<QCheckBox*>())
            QVERIFY2(c->height() >= c->heightForWidth(c->width()), qPrintable(c->text()));
    }

    // The recovery-key dialog is as high as its content: the heading, the
    // text and the key follow each other at the layout's spacing.
    void recovery_key_dialog_has_no_gaps()
    {
        QWidget parent;
        RecoveryKeyDialog d(&parent, QStringLiteral("ABCD-EFGH-JKMN-PQRS-TVWX-YZ23-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ"),
                            QStringLiteral("/v/Personal.vellkeep"));
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        settle();
        QList<QWidget*> column;
        auto* lay = d.layout();
        for (int i = 0; i < lay->count(); ++i)
            if (QWidget* x = lay->itemAt(i)->widget())
                column << x;
        QVERIFY(column.size() >= 3);
        for (int i = 0; i + 1 < 3; ++i) {
            const int gap = column[i + 1]->geometry().top() - column[i]->geometry().bottom() - 1;
            QVERIFY2(gap <= lay->spacing() + 2, qPrintable(QStringLiteral("%1 px after item %2").arg(gap).arg(i)));
        }
        // Nor is there room left below the Done button.
        const int end = d.done->mapTo(&d, QPoint(0, d.done->height())).y() + lay->contentsMargins().bottom();
        QVERIFY2(d.height() - end <= 4, qPrintable(QStringLiteral("%1 px below").arg(d.height() - end)));
    }

    // The two-step code field, with its large digits, is as high as the
    // other fields of the start window.
    void two_step_code_field_height()
    {
        test::TempHome home;
        Prefs prefs;
        StartWindow s(prefs);
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        s.show_twostep(TwoStepInfo::make(nullptr, {}, QStringLiteral("ada@example.org"), Json{{"totp", true}}));
        settle();
        QCOMPARE(s.t_code->height(), s.c_email->sizeHint().height());
        // Six digits fit without being cut.
        s.t_code->setText(QStringLiteral("123 456"));
        QVERIFY(s.t_code->fontMetrics().height() <= s.t_code->contentsRect().height());
    }

    // A check box whose text wraps: as narrow as a few words, as high as its
    // lines at the width it gets, and a click on its last line ticks it.
    void wrapping_check_box_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("lines");
        QTest::newRow("one line") << 900 << 1;
        QTest::newRow("two lines") << 420 << 2;
        QTest::newRow("narrow") << 200 << 5;
    }
    void wrapping_check_box()
    {
        QFETCH(int, width);
        QFETCH(int, lines);
        const QString text = QStringLiteral(
            "I understand: if I forget my master password AND lose my recovery key, nobody can open this vault.");
        WrapCheck c(text);
        c.setStyleSheet(QStringLiteral("QCheckBox { padding: 8px; }"));
        c.ensurePolished();
        QVERIFY(c.minimumSizeHint().width() <= 200);
        c.resize(width, c.heightForWidth(width));
        c.show();
        QVERIFY(QTest::qWaitForWindowExposed(&c));
        // The text's lines and the 8 px padding above and below.
        const int line = c.fontMetrics().lineSpacing();
        QVERIFY2(c.height() >= lines * line + 16 && c.height() < (lines + 1) * line + 16,
                 qPrintable(QString::number(c.height())));
        QCOMPARE(c.text(), text);
        QTest::mouseClick(&c, Qt::LeftButton, {}, QPoint(c.width() / 2, c.height() - 10));
        QVERIFY(c.isChecked());
    }
};

int main(int argc, char** argv)
{
    // Two screens: a small laptop's and a large desktop's. The platform
    // takes them in the order of their names: the laptop is the primary.
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    {
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly))
            return 2;
        f.write(QStringLiteral(R"({"screens": [
            {"name": "laptop", "x": 0, "y": 0, "width": %1, "height": %2, "logicalDpi": 96, "dpr": 1},
            {"name": "monitor", "x": %1, "y": 0, "width": %3, "height": %4, "logicalDpi": 96, "dpr": 1}]})")
                    .arg(SMALL.width()).arg(SMALL.height()).arg(LARGE.width()).arg(LARGE.height())
                    .toUtf8());
    }
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
    QApplication app(argc, argv);
    TestSmallScreen t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_small_screen.moc"
