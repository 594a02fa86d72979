// Entry changes made in the main window reach the vault file: each action
// is checked by opening the file afresh.

#include <QtTest>

#include <QCheckBox>
#include <QPlainTextEdit>

#include "tests/items/itemsfixture.h"
#include "tests/support/vaultfixture.h"
#include "vellkeep/items/entrylist.h"
#include "vellkeep/core/vaultcore.h"

using namespace vk;
using namespace vk::test;

namespace {

// Compares the whole label, so "Delete" does not pick "Delete forever". The first match wins; with
// no match the result is nullptr, which callers use unchecked, so ask only for a label that is on
// show.
QPushButton* button(QWidget* w, const QString& text)
{
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Matches rows by the entry id kept under Qt::UserRole, not by text. When the id is not listed,
// the current row stays as it was.
void select(ItemsWindow& h, const QString& id)
{
    for (int i = 0; i < h.w().items->count(); ++i)
        if (h.w().items->model()->index(i, 0).data(Qt::UserRole).toString() == id)
            h.w().items->setCurrentRow(i);
}

// Runs pending deleteLater() calls at once. The test body does not go back to an event loop
// between steps, so replaced widgets could otherwise still turn up in findChildren.
void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// The entry `id` as a fresh open of the file reads it (null when absent).
Json on_disk(const QString& path, const QString& id)
{
    // A second Vault is opened beside the window's own, so the result shows what was saved and not
    // what the window holds in memory.
    const auto v = Vault::open(path, PASSWORD);
    const ItemRecord r = v->get(id);
    return r ? *r : Json();
}

} // namespace

class TestItemsFile : public QObject {
    Q_OBJECT
private slots:
    void changes_reach_the_file()
    {
        ItemsWindow h;
        const QString path = h.home.path("Items.vellkeep");
        auto [vault, recovery] = make_vault(path);
        h.vault = vault;
        h.w().go("all");

        // a new login through the editor
        h.w().edit(QString(), "login");
        QWidget* p = h.pane();
        QList<QLineEdit*> edits = p->findChildren<QLineEdit*>();
        // Fields are found by position: line edit 0 is the name, 2 the password, and plain text
        // edit 2 the custom fields. Reordering the form means changing these numbers.
        edits[0]->setText("Bank");
        edits[2]->setText("first");
        p->findChildren<QPlainTextEdit*>()[2]->setPlainText("Address: 1 Main St");
        button(p, "Save")->click();
        settle();
        const QString id = h.sel();
        QVERIFY(!id.isEmpty());
        Json r = on_disk(path, id);
        QCOMPARE(r["d"]["name"], Json("Bank"));
        QCOMPARE(r["d"]["login"]["password"], Json("first"));

        // an edit of the password keeps the old one in the history
        button(h.pane(), "Edit")->click();
        h.pane()->findChildren<QLineEdit*>()[2]->setText("second");
        button(h.pane(), "Save")->click();
        settle();
        r = on_disk(path, id);
        QCOMPARE(r["d"]["login"]["password"], Json("second"));
        QCOMPARE(r["d"]["passwordHistory"][0]["password"], Json("first"));
        // The custom field typed at creation must survive an edit that touched only the password.
        QCOMPARE(r["d"]["fields"][0]["value"], Json("1 Main St"));

        // favourite, trash, restore
        button(h.pane(), "\u2605 Favorite")->click();
        settle();
        QCOMPARE(on_disk(path, id)["d"]["favorite"], Json(true));
        button(h.pane(), "Delete")->click();
        settle();
        QVERIFY(in_trash(on_disk(path, id)));
        h.w().go("trash");
        select(h, id);
        button(h.pane(), "Restore")->click();
        settle();
        QVERIFY(!in_trash(on_disk(path, id)));

        // delete forever after a Yes
        h.w().go("all");
        select(h, id);
        button(h.pane(), "Delete")->click();
        settle();
        h.w().go("trash");
        select(h, id);
        // The reply is set before the click because the question comes up while the click is
        // handled.
        h.answer(QMessageBox::Yes);
        button(h.pane(), "Delete forever")->click();
        settle();
        QVERIFY(on_disk(path, id).is_null());

        // empty trash
        const QString a = vault->put_item(login_data("A"));
        const QString b = vault->put_item(login_data("B"));
        vault->trash(a);
        vault->trash(b);
        h.w().go("trash");
        h.answer(QMessageBox::Yes);
        // In the trash view this button empties the trash. The count of 2 in the question also
        // shows that the entry deleted above is no longer there.
        h.w().new_btn->click();
        QVERIFY(on_disk(path, a).is_null());
        QVERIFY(on_disk(path, b).is_null());
        QCOMPARE(h.questions().last(), QStringLiteral("Empty trash|Permanently delete 2 item(s)?"));
    }
};

QTEST_MAIN(TestItemsFile)
#include "test_items_file.moc"
