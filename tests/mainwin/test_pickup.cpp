// The main window on real vault files: another computer's save picked up by
// the file tick (two Vault objects on one file), and the save guard around
// a save that fails on disk.

#include <QtTest>

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QStackedWidget>

#include "tests/mainwin/mwfixture.h"
#include "tests/support/vaultfixture.h"
#include "vellkeep/items/entrylist.h"
#include "vellkeep/core/vaultcore.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/platform/fileops.h"

using namespace vk;
using namespace vk::test;

namespace {

// Finds the row by its UserRole key, since the shown text carries the changing count. Without such
// a row the result is a null string, which fails the compare in the caller.
QString all_items_row(MainWindow& w)
{
    for (int i = 0; i < w.nav->count(); ++i)
        if (w.nav->item(i)->data(Qt::UserRole).toString() == "all")
            return w.nav->item(i)->text();
    return QString();
}

const QString PICKED = QStringLiteral("Updated with changes from another computer");

} // namespace

// init() gives each test a fresh vault file holding "first" and two Vault objects on it. They
// share no memory, so what `theirs` saves can reach `mine` only through the file. The tests call
// file_tick() themselves instead of waiting for the timer, apart from the one test that checks the
// timer's wiring.
class TestPickup : public QObject {
    Q_OBJECT
    MwFixture fx;
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
    std::shared_ptr<Vault> mine;   // the window's
    std::shared_ptr<Vault> theirs; // another computer's

private slots:
    void init()
    {
        fx.reset();
        dir = std::make_unique<QTemporaryDir>();
        path = dir->filePath("Shared Vault.vellkeep");
        mine = make_vault(path).first;
        mine->put_item(login_data("first", "pw-1"));
        // Opened after the put, so both sides start with "first" and a later difference comes from
        // the test itself.
        theirs = Vault::open(path, PASSWORD);
    }
    void cleanup()
    {
        // A failed check returns from its test at once, which can leave the fault hook set.
        // Clearing it here keeps the next test's saves from failing.
        fileops::set_fault_hook({});
        fx.reset();
        mine.reset();
        theirs.reset();
    }

    void other_save_picked_up_data()
    {
        // `view` is both the argument of go() and the UserRole key of the navigation row.
        // `page_rebuilt` says whether the tick may replace the page's widget: true for the
        // dashboard and the health page only.
        QTest::addColumn<QString>("view");
        QTest::addColumn<bool>("page_rebuilt");
        QTest::newRow("entry list") << "all" << false;
        QTest::newRow("dashboard") << "page:home" << true;
        QTest::newRow("health page") << "page:health" << true;
        QTest::newRow("settings page") << "page:settings" << false;
        QTest::newRow("generator page") << "page:gen" << false;
        QTest::newRow("transfer page") << "page:transfer" << false;
        QTest::newRow("about page") << "page:about" << false;
    }
    void other_save_picked_up()
    {
        QFETCH(QString, view);
        QFETCH(bool, page_rebuilt);
        MainWindow& w = fx.open(mine);
        w.go(view);
        // Remembered to compare identity later: another pointer after the tick means the page was
        // built anew.
        QWidget* page = w.p_other->widget();
        if (!view.startsWith("page:"))
            QCOMPARE(w.items->count(), 1);
        QCOMPARE(all_items_row(w), QString("\u25A6  All items   1"));

        // Nobody else saved: nothing happens.
        w.file_tick();
        QVERIFY(!w.toastw->isVisible());
        QCOMPARE(w.p_other->widget(), page);

        theirs->put_item(login_data("second", "pw-2"));
        w.file_tick();
        QCOMPARE(names(*mine), (QStringList{"first", "second"}));
        QCOMPARE(all_items_row(w), QString("\u25A6  All items   2"));
        QVERIFY(w.toastw->isVisible());
        QCOMPARE(w.toastw->text(), PICKED);
        QVERIFY(!w.toastw->styleSheet().contains("#dc2626"));
        // The pickup must leave the user where they were: same filter, and further down the same
        // current row in the navigation.
        QCOMPARE(w.filter, view);
        if (view.startsWith("page:")) {
            QCOMPARE(w.p_other->widget() != page, page_rebuilt);
        } else {
            QCOMPARE(w.pages->currentWidget(), w.p_vault);
            QCOMPARE(w.items->count(), 2); // the list shows what arrived
        }
        QCOMPARE(w.nav->currentItem()->data(Qt::UserRole).toString(), view);
    }

    void typed_input_survives_on_undisturbed_page()
    {
        MainWindow& w = fx.open(mine);
        w.go("page:about");
        // A field planted in the page stands for whatever the user is typing. Rebuilding the page
        // would destroy it along with its parent.
        auto* typed = new QLineEdit(w.p_other->widget());
        typed->setText("half-typed");
        theirs->put_item(login_data("second"));
        w.file_tick();
        QCOMPARE(w.toastw->text(), PICKED);
        QCOMPARE(typed->text(), QString("half-typed"));
        QCOMPARE(typed->parentWidget(), w.p_other->widget());
    }

    void tick_skips()
    {
        MainWindow& w = fx.open(mine);
        // This one save stays pending through both skipped ticks below. The plain tick after them
        // picks it up, which shows that the conditions held it back.
        theirs->put_item(login_data("second"));

        // A modal dialog anywhere: the file is not re-read.
        {
            QDialog modal;
            modal.setModal(true);
            modal.show();
            // Makes sure the dialog really counts as modal; otherwise the skip would not be
            // tested.
            QVERIFY(QApplication::activeModalWidget());
            w.file_tick();
            QCOMPARE(names(*mine), QStringList{"first"});
        }
        // A vault-file sync job working.
        w._fsyncing = true;
        w.file_tick();
        QCOMPARE(names(*mine), QStringList{"first"});
        w._fsyncing = false;

        w.file_tick();
        QCOMPARE(names(*mine), (QStringList{"first", "second"}));

        // Locked: nothing at all.
        theirs->put_item(login_data("third"));
        // lock() empties the items in memory while "third" waits in the file. The tick must not
        // fill them again.
        mine->lock();
        w.file_tick();
        QVERIFY(mine->items().empty());
    }

    void unreadable_file_is_silent()
    {
        MainWindow& w = fx.open(mine);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("{not json");
        // Closing writes the buffered text out, so the tick meets the broken content.
        f.close();
        w.file_tick();
        QVERIFY(!w.toastw->isVisible());
        QVERIFY(fx.boxes().isEmpty());
        QCOMPARE(names(*mine), QStringList{"first"});
        QVERIFY(w.isVisible());
    }

    void timer_drives_the_tick()
    {
        MainWindow& w = fx.open(mine);
        QCOMPARE(w.autosync->interval(), 30000);
        theirs->put_item(login_data("second"));
        // Fires the timer's signal directly, so the test need not wait out the 30 seconds of the
        // interval checked above.
        QMetaObject::invokeMethod(w.autosync, "timeout");
        QCOMPARE(w.toastw->text(), PICKED);
    }

    void save_guard_with_failing_save()
    {
        MainWindow& w = fx.open(mine);
        w.go("all");
        const QByteArray before = fileops::read_file(path);
        // Only the rename step throws; the steps before it run as usual, so the save fails late.
        fileops::set_fault_hook([](fileops::Op op, const QString&) {
            if (op == fileops::Op::Rename)
                throw FileError(EIO, "Input/output error: vault");
        });
        QString thrown;
        // Tells a save_guard that returned normally from one that threw: code after a failed save
        // must not run.
        bool went_on = false;
        try {
            w.save_guard([&] { return w.v->put_item(login_data("lost", "pw")); });
            went_on = true;
        } catch (const FileError& e) { // the file system's own error, passed on as it was
            thrown = QString::fromUtf8(e.what());
        }
        // Cleared before the checks, since the second save below has to succeed.
        fileops::set_fault_hook({});
        QVERIFY(!went_on);
        QVERIFY(!thrown.isEmpty());
        // Exactly one box, whose text starts with the same error text that the caller caught:
        // save_guard both reports the failure and passes it on.
        QCOMPARE(fx.boxes(),
                 QStringList{"critical|Couldn't save|" + thrown +
                             "\n\nYour last saved version is untouched, and older versions are in the Backups "
                             "folder next to the vault."});
        // The hint is true: neither the file nor memory holds the change.
        QCOMPARE(fileops::read_file(path), before);
        QCOMPARE(names(*mine), QStringList{"first"});
        QVERIFY(w.isVisible());
        // The next save does not write the failed change either.
        w.save_guard([&] { return w.v->put_item(login_data("kept")); });
        // Opened anew from the file, not read from `mine`: a "lost" still held in memory would
        // have been written together with "kept".
        QCOMPARE(names(*Vault::open(path, PASSWORD)), (QStringList{"first", "kept"}));
    }
};

QTEST_MAIN(TestPickup)
#include "test_pickup.moc"
