// The screens as a user sees them in a real X window: this program starts
// its own Xvfb server, shows the start window, the main window (dashboard,
// list with detail, editor), the recovery-key dialog and a file dialog,
// takes screenshots from the X server and checks them by their pixels:
// a disabled main button looks unlike an enabled one, the file dialog's
// text stands out from its background, and no pane scrolls sideways.
// The pictures are kept in $VK_SCREENSHOT_DIR (or a temporary folder,
// named in the output) for a person to look at.

#include <QtTest>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>

#include "tests/items/itemsfixture.h"
#include "tests/look/samplevault.h"
#include "tests/support/pixels.h"
#include "tests/support/temphome.h"
#include "tests/support/xvfb.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/ui.h"
#include "vellkeep/start/startwindow.h"

using namespace vk;
using test::contrast;
using test::difference;
using test::luminance;
using test::on_screen;
using test::settle;

class TestScreens : public QObject {
    Q_OBJECT
public:
    explicit TestScreens(bool have_x) : have_x_(have_x) {}

private:
    bool have_x_;
    QDir shots_;

    void keep(const QImage& img, const QString& name)
    {
        QVERIFY(!img.isNull());
        QVERIFY(img.save(shots_.filePath(name + QStringLiteral(".png"))));
    }

private slots:
    void initTestCase()
    {
        if (!have_x_)
            QSKIP("No X server binary (Xvfb) on this computer.");
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        apply_look(*qApp);
        shots_ = test::screenshot_dir(QStringLiteral("vellkeep-screens"));
    }

    void start_window_and_disabled_buttons()
    {
        test::TempHome home;
        Prefs prefs;
        StartWindow sw(prefs);
        sw.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sw));
        keep(on_screen(&sw), QStringLiteral("start-unlock"));
        sw.show_create();
        sw.new_path->setText(home.path(QStringLiteral("Personal.vellkeep")));
        keep(on_screen(&sw), QStringLiteral("start-create"));
        // "Create vault" while its job runs, against the same button ready.
        const QImage ready = on_screen(sw.create_btn);
        sw.create_btn->setEnabled(false);
        const QImage busy = on_screen(sw.create_btn);
        keep(on_screen(&sw), QStringLiteral("start-create-busy"));
        sw.create_btn->setEnabled(true);
        const double d = difference(ready, busy);
        QVERIFY2(d > 6, qPrintable(QStringLiteral("disabled and enabled differ by %1").arg(d)));

        // The recovery-key dialog's Done before and after its box is ticked.
        RecoveryKeyDialog rec(&sw, QStringLiteral("ABCD-EFGH-JKMN-PQRS-TVWX-YZ23-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ"),
                              home.path(QStringLiteral("Personal.vellkeep")));
        rec.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rec));
        QVERIFY(!rec.done->isEnabled());
        const QImage before = on_screen(rec.done);
        keep(on_screen(&rec), QStringLiteral("recovery-key"));
        rec.ack->setChecked(true);
        QVERIFY(rec.done->isEnabled());
        const QImage after = on_screen(rec.done);
        keep(on_screen(&rec), QStringLiteral("recovery-key-ticked"));
        QVERIFY(difference(before, after) > 6);
        rec.accept();
    }

    void main_window_dashboard_list_detail_editor()
    {
        test::ItemsWindow h;
        const test::SampleIds ids = test::fill_sample(h.v);
        MainWindow& w = h.w();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        keep(on_screen(&w), QStringLiteral("main-dashboard"));
        QVERIFY(!w.nav->horizontalScrollBar()->isVisible());

        w.go(QStringLiteral("all"));
        for (const QString& id : {ids.long_word, ids.cjk, ids.login}) {
            w.selected = id;
            w.fill_list();
            settle();
            // Long unbroken text wraps inside the pane: nothing scrolls sideways.
            QVERIFY(!w.detail->horizontalScrollBar()->isVisible());
            QVERIFY(w.detail->widget()->width() <= w.detail->viewport()->width());
        }
        keep(on_screen(&w), QStringLiteral("main-list-detail"));
        w.selected = ids.long_word;
        w.fill_list();
        keep(on_screen(&w), QStringLiteral("main-long-word"));

        w.edit(ids.login);
        settle();
        QVERIFY(!w.detail->horizontalScrollBar()->isVisible());
        keep(on_screen(&w), QStringLiteral("editor"));
    }

    void file_dialog_is_readable()
    {
        QTemporaryDir dir;
        for (const char* f : {"Personal.vellkeep", "Work.vellkeep", "Family.vellkeep"}) {
            QFile file(dir.filePath(f));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QFileDialog dlg(nullptr, QStringLiteral("Open vault"), dir.path(),
                        QStringLiteral("Keystead vault (*.vellkeep)"));
        dlg.setOption(QFileDialog::DontUseNativeDialog);
        dlg.resize(760, 460);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto* files = dlg.findChild<QAbstractItemView*>(QStringLiteral("treeView"));
        if (!files || !files->isVisible())
            files = dlg.findChild<QAbstractItemView*>(QStringLiteral("listView"));
        QVERIFY(files);
        QTRY_VERIFY(files->model()->rowCount(files->rootIndex()) >= 3);
        settle();
        keep(on_screen(&dlg), QStringLiteral("file-dialog"));
        for (QAbstractItemView* view : {files, dlg.findChild<QAbstractItemView*>(QStringLiteral("sidebar"))}) {
            QVERIFY(view);
            // The first row's text against the background below the rows.
            const QRect first = view->visualRect(view->model()->index(0, 0, view->rootIndex()));
            const QImage row = on_screen(view->viewport(), first);
            const QColor ground = on_screen(view->viewport()).pixelColor(view->viewport()->width() / 2,
                                                                         view->viewport()->height() - 4);
            double best = 1;
            for (int y = 0; y < row.height(); ++y)
                for (int x = 0; x < row.width(); ++x)
                    best = std::max(best, contrast(row.pixelColor(x, y), ground));
            QVERIFY2(luminance(ground) < 0.05, qPrintable(ground.name()));
            QVERIFY2(best >= 7, qPrintable(QStringLiteral("text contrast %1").arg(best)));
        }
    }
};

int main(int argc, char** argv)
{
    const bool have_x = test::start_xvfb();
    int rc = 0;
    {
        QApplication app(argc, argv);
        TestScreens t(have_x);
        rc = QTest::qExec(&t, argc, argv);
    }
    test::stop_xvfb();
    return rc;
}

#include "test_screens.moc"
