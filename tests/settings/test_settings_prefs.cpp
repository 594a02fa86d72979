// The card "This computer": its choices, what each change writes to
// settings.json, and that the open window follows at once.

#include <QFormLayout>
#include <QSignalSpy>
#include <QWindowStateChangeEvent>

#include "tests/settings/settingsfixture.h"
#include "vellkeep/core/clock.h"
#include "vellkeep/platform/fileops.h"
#include "vellkeep/settings/settings.h"

using namespace vk;
using namespace vk::test;

// QTest data columns keep their values in QVariant, so Json has to be declared as a metatype
// before addColumn<Json>() and QFETCH(Json, ...) compile.
Q_DECLARE_METATYPE(Json)

class TestSettingsPrefs : public QObject {
    Q_OBJECT
    SettingsFixture f;

    // The widgets are looked up by label on each call and not cached, because every test opens its
    // own window and cleanup() drops it.
    QComboBox* idle_box() { return combo("Lock after idle"); }
    QComboBox* clip_box() { return combo("Clear copied passwords after"); }
    QCheckBox* minimize() { return f.check("Lock when the window is minimized"); }

    // The combo box of the form row labelled `label`.
    QComboBox* combo(const QString& label)
    {
        // The card may hold more than one form, so all of them are searched until a label matches
        // exactly. The callers use the result unchecked, so the label given must be the text on
        // the page.
        for (QFormLayout* form : f.card_of("This computer")->findChildren<QFormLayout*>())
            for (int r = 0; r < form->rowCount(); ++r) {
                // A row without a label item gives null from itemAt(); the cast then gives null
                // too and the row is skipped.
                auto* l = qobject_cast<QLabel*>(form->itemAt(r, QFormLayout::LabelRole) ? form->itemAt(r, QFormLayout::LabelRole)->widget() : nullptr);
                if (l && l->text() == label)
                    return qobject_cast<QComboBox*>(form->itemAt(r, QFormLayout::FieldRole)->widget());
            }
        return nullptr;
    }
    static QStringList items(QComboBox* b)
    {
        // Each entry becomes "text=data", such as "1 hour(s)=60", so one comparison covers the
        // order, the wording and the stored value.
        QStringList out;
        for (int i = 0; i < b->count(); ++i)
            out << b->itemText(i) + "=" + b->itemData(i).toString();
        return out;
    }

private slots:
    void init() { f.reset(); }
    void cleanup() { f.win.reset(); }

    void idle_texts_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "Never";
        QTest::newRow("1") << 1 << "1 minutes";
        QTest::newRow("59") << 59 << "59 minutes";
        QTest::newRow("60") << 60 << "1 hour(s)";
        // Whole hours only: 90 / 60 is cut to 1, and the other 30 minutes are not shown. From 60
        // on the text changes from minutes to hours.
        QTest::newRow("90") << 90 << "1 hour(s)";
        QTest::newRow("240") << 240 << "4 hour(s)";
    }
    void idle_texts()
    {
        QFETCH(int, minutes);
        QFETCH(QString, text);
        QCOMPARE(idle_choice_text(minutes), text);
    }

    void card_layout()
    {
        f.open();
        QCOMPARE(f.texts_of("This computer").value(0), "This computer");
        // "Never" carries the value 0 but stands last, so the entries are not sorted by value.
        QCOMPARE(items(idle_box()), QStringList({"1 minutes=1", "5 minutes=5", "15 minutes=15", "30 minutes=30",
                                                 "1 hour(s)=60", "4 hour(s)=240", "Never=0"}));
        QCOMPARE(items(clip_box()), QStringList({"10 seconds=10", "30 seconds=30", "1 minute=60", "Never=0"}));
        // The defaults selected, nothing written by building the page.
        QCOMPARE(idle_box()->currentText(), "15 minutes");
        QCOMPARE(clip_box()->currentText(), "30 seconds");
        QVERIFY(!minimize()->isChecked());
        // A null result means that no settings have been saved.
        QVERIFY(f.saved_prefs().is_null());
    }

    void shows_the_stored_values_data()
    {
        QTest::addColumn<Json>("idle");
        QTest::addColumn<Json>("clip");
        QTest::addColumn<Json>("min");
        QTest::addColumn<QString>("idle_text");
        QTest::addColumn<QString>("clip_text");
        QTest::addColumn<bool>("ticked");
        QTest::newRow("choices") << Json(240) << Json(0) << Json(true) << "4 hour(s)" << "Never" << true;
        // Neither 10 minutes nor 45 seconds is on offer, so each box falls back to its first
        // entry.
        QTest::newRow("not offered") << Json(10) << Json(45) << Json(false) << "1 minutes" << "10 seconds" << false;
        // The string "5" does not count as the number 5, though 5 minutes is offered, and null
        // matches nothing: both boxes show their first entry. The text "yes" still ticks the check
        // box.
        QTest::newRow("not numbers") << Json("5") << Json(nullptr) << Json("yes") << "1 minutes" << "10 seconds" << true;
        // Numbers match by value: 5.0 selects the entry for 5 and 60.0 the one for 60, while a
        // plain 0 leaves the box unticked.
        QTest::newRow("whole floats") << Json(5.0) << Json(60.0) << Json(0) << "5 minutes" << "1 minute" << false;
    }
    void shows_the_stored_values()
    {
        QFETCH(Json, idle);
        QFETCH(Json, clip);
        QFETCH(Json, min);
        QFETCH(QString, idle_text);
        QFETCH(QString, clip_text);
        QFETCH(bool, ticked);
        // The values go in before open(), so that the page is built from them.
        f.prefs->d["lockMinutes"] = idle;
        f.prefs->d["clipSeconds"] = clip;
        f.prefs->d["lockOnMinimize"] = min;
        f.open();
        QCOMPARE(idle_box()->currentText(), idle_text);
        QCOMPARE(clip_box()->currentText(), clip_text);
        QCOMPARE(minimize()->isChecked(), ticked);
        QVERIFY(f.saved_prefs().is_null());
        // Showing a fallback must not replace what is stored: with 10 the box reads "1 minutes",
        // yet the value stays 10.
        QCOMPARE(f.prefs->d["lockMinutes"], idle);
    }

    void each_change_is_written_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("key");
        QTest::addColumn<Json>("stored");
        // The rows come from the offered choices themselves, so a new choice is tested without an
        // edit here. The defaults, 15 and 30, are left out: they are already selected, and
        // choosing them again changes nothing and so writes nothing.
        for (const PrefChoice& c : idle_choices())
            if (c.value != 15)
                QTest::addRow("idle %s", qPrintable(c.text)) << "idle" << c.text << "lockMinutes" << Json(c.value);
        for (const PrefChoice& c : clip_choices())
            if (c.value != 30)
                QTest::addRow("clip %s", qPrintable(c.text)) << "clip" << c.text << "clipSeconds" << Json(c.value);
    }
    void each_change_is_written()
    {
        QFETCH(QString, box);
        QFETCH(QString, choice);
        QFETCH(QString, key);
        QFETCH(Json, stored);
        f.open();
        QComboBox* b = box == "idle" ? idle_box() : clip_box();
        b->setCurrentIndex(b->findText(choice));
        const Json saved = f.saved_prefs();
        QCOMPARE(saved[key.toStdString()], stored);
        QCOMPARE(f.prefs->d[key.toStdString()], stored);
        // The other values are written with it, unchanged.
        QCOMPARE(saved["lockOnMinimize"], Json(false));
        // Equal sizes show that the whole set of preferences is saved, not just the key that
        // changed.
        QCOMPARE(saved.size(), f.prefs->d.size());
    }

    void an_unoffered_value_stays_until_another_choice()
    {
        f.prefs->d["lockMinutes"] = 10;
        f.open();
        // 10 is not offered, so index 0 is shown without having been chosen.
        QCOMPARE(idle_box()->currentIndex(), 0);
        idle_box()->setCurrentIndex(0);   // no change of selection: nothing written
        QVERIFY(f.saved_prefs().is_null());
        QCOMPARE(f.prefs->d["lockMinutes"], Json(10));
        // Index 2 is "15 minutes", a real change of selection, and only now is the 10 replaced.
        idle_box()->setCurrentIndex(2);
        QCOMPARE(f.saved_prefs()["lockMinutes"], Json(15));
    }

    void never_stops_the_idle_lock()
    {
        FakeClock clock(1800000000);
        MainWindow& w = f.open();
        QSignalSpy spy(&w, &MainWindow::locked);
        idle_box()->setCurrentIndex(idle_box()->findText("Never"));
        // 100000 seconds are almost 28 hours, well beyond the longest choice of 4 hours (14400
        // seconds), so only "Never" explains the missing lock.
        clock.advance(100000);
        w.check_idle();
        QCOMPARE(spy.count(), 0);
        w.go("page:settings");
        idle_box()->setCurrentIndex(idle_box()->findText("1 minutes"));
        // The idle time is counted anew from here. Without this the 100000 seconds already passed
        // would be enough to lock, and the one-minute limit would not be tested; 61 seconds are
        // just over it.
        w.last_input = clock.value();
        clock.advance(61);
        w.check_idle();
        QCOMPARE(spy.count(), 1);
    }

    void minimize_tick_locks_on_the_next_minimize()
    {
        MainWindow& w = f.open();
        QSignalSpy spy(&w, &MainWindow::locked);
        minimize()->click();
        QCOMPARE(f.saved_prefs()["lockOnMinimize"], Json(true));
        w.setWindowState(Qt::WindowMinimized);
        // The lock may arrive through the event loop, so the spy is polled for up to five seconds
        // instead of being read once.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
    }

    void unwritable_file_keeps_the_value_quietly()
    {
        f.open();
        // Write and rename both fail, so the new content can reach the file neither directly nor
        // by way of a temporary one.
        fileops::set_fault_hook([](fileops::Op op, const QString&) {
            if (op == fileops::Op::Rename || op == fileops::Op::Write)
                throw FileError(EACCES, "denied");
        });
        clip_box()->setCurrentIndex(clip_box()->findText("Never"));
        minimize()->click();
        // The hook is removed before the checks, because a failing QCOMPARE leaves the function at
        // once and would keep the faults active for later tests.
        fileops::set_fault_hook({});
        // The choices still hold in memory although saving failed; the user gets neither a prompt
        // nor a toast.
        QCOMPARE(f.prefs->d["clipSeconds"], Json(0));
        QCOMPARE(f.prefs->d["lockOnMinimize"], Json(true));
        QVERIFY(f.prompter->calls.isEmpty());
        QCOMPARE(f.toast_text(), "");
        QVERIFY(f.saved_prefs().is_null());
    }
};

QTEST_MAIN(TestSettingsPrefs)
#include "test_settings_prefs.moc"
