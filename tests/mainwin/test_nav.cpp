// The side navigation: labels and counts from vault fixtures, groups open
// and collapsed, header clicks saved per computer, the web rows and the new
// folder row, clicked for real.

#include <QtTest>

#include <cstdlib>

#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>

#include "tests/mainwin/fakevault.h"
#include "tests/mainwin/mwfixture.h"
#include "tests/support/xvfb.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/style.h"

using namespace vk;
using namespace vk::test;

namespace {

// Drives the side navigation of a real main window and checks what its rows say, which row is
// marked and what a click changes. A test fills a FakeVault, opens a window on it through the
// shared fixture, switches the view with go() or a simulated click, then reads the list back
// through the small helpers at the top. The helpers find rows by the key stored under
// Qt::UserRole, not by label or position. Changes to the vault or the preferences are expected to
// show at the next view switch; a record edited in place needs note_change() before it.
QStringList nav_rows(MainWindow& w)
{
    QStringList out;
    for (int i = 0; i < w.nav->count(); ++i)
        out << w.nav->item(i)->text();
    return out;
}

// Keys are either a view name ("all", "folder:f-bank", "page:about"), a group header ("grp:vault")
// or "newfolder". The result is null when a collapsed group hides the row, which several tests use
// as their proof of collapsing. Look the row up again after a click or a view switch, since a
// rebuild may have replaced the items.
QListWidgetItem* row_with_key(MainWindow& w, const QString& key)
{
    for (int i = 0; i < w.nav->count(); ++i)
        if (w.nav->item(i)->data(Qt::UserRole).toString() == key)
            return w.nav->item(i);
    return nullptr;
}

// Clicks a row the way a user does, so that the window's own handlers run.
void click(MainWindow& w, const QString& key)
{
    QListWidgetItem* it = row_with_key(w, key);
    // QVERIFY2 returns from this helper only: the test is marked as failed, but its caller goes on
    // with the next line.
    QVERIFY2(it, qPrintable(key));
    // The click goes to a point in the viewport, so the row has to be scrolled into view before
    // its rectangle is taken.
    w.nav->scrollToItem(it);
    QTest::mouseClick(w.nav->viewport(), Qt::LeftButton, {}, w.nav->visualItemRect(it).center());
}

// The count shown on the row with this key; -1 when there is no such row
// or it shows no count.
long long count_on(MainWindow& w, const QString& key)
{
    QListWidgetItem* it = row_with_key(w, key);
    if (!it)
        return -1;
    const QString t = it->text();
    // Labels put two spaces after the icon and three before the number, so the last run of three
    // starts the count: "Logins   3" gives 3. A collapsed header ends in "(6)", which is not a
    // number, so ok stays false and the result is -1.
    const int at = t.lastIndexOf(QStringLiteral("   "));
    bool ok = false;
    const long long n = at < 0 ? -1 : t.mid(at + 3).toLongLong(&ok);
    return ok ? n : -1;
}

// The counted rows of the side navigation, in one list.
QList<long long> counts(MainWindow& w)
{
    QList<long long> out;
    // This order is the column order of every nine-number list in the tests below. A row that is
    // hidden or absent gives -1, so it can't be mistaken for a count of 0.
    for (const char* k : {"all", "fav", "type:login", "type:card", "type:note", "trash", "folder:f-bank",
                             "folder:f-work", "folder:none"})
        out << count_on(w, k);
    return out;
}

// Gives an empty string when no row is current, so a lost mark shows up as a failed comparison
// instead of a crash.
QString current_key(MainWindow& w)
{
    auto* it = w.nav->currentItem();
    return it ? it->data(Qt::UserRole).toString() : QString();
}

const QString DASH = QString::fromUtf8("\u25C9  Dashboard");
const QString TOOLS_OPEN = QString::fromUtf8("\u25BE  TOOLS");
// The seven rows under the TOOLS header, without the header itself, because the callers add it
// open or collapsed. Their number is the 7 in the collapsed "TOOLS   (7)".
QStringList tools_rows()
{
    return {QString::fromUtf8("\u23F1  Authenticator"),      QString::fromUtf8("\U0001F3B2  Generator"),
            QString::fromUtf8("\u2665  Password health"),    QString::fromUtf8("\u21C4  Import & export"),
            QString::fromUtf8("\u2699  Settings"),           QString::fromUtf8("\u27F3  Check for updates"),
            QString::fromUtf8("\u24D8  About")};
}
// The open VAULT group: its header, then six rows whose numbers are passed in the order shown. A
// new row here also changes the 6 expected in the collapsed header.
QStringList vault_rows(int all, int fav, int logins, int cards, int notes, int trash)
{
    return {QString::fromUtf8("\u25BE  VAULT"),
            QString::fromUtf8("\u25A6  All items   %1").arg(all),
            QString::fromUtf8("\u2605  Favorites   %1").arg(fav),
            QString::fromUtf8("\U0001F511  Logins   %1").arg(logins),
            QString::fromUtf8("\U0001F4B3  Cards   %1").arg(cards),
            QString::fromUtf8("\U0001F4DD  Secure notes   %1").arg(notes),
            QString::fromUtf8("\U0001F5D1  Trash   %1").arg(trash)};
}

// A vault with two folders, entries in and out of them, a trashed one, and
// one that names a folder that no longer exists.
std::shared_ptr<FakeVault> sample(const QString& kind = QString())
{
    // The kind also picks the vault's label: an account at a host for "cloud", a file path
    // otherwise.
    auto v = std::make_shared<FakeVault>(kind == "cloud" ? "ann@example.com @ vault.example.com" : "/v/Home.vellkeep",
                                         kind);
    v->add_folder_rec("f-bank", "Bank");
    // A folder name with markup in it: the expected rows contain the tags as plain characters.
    v->add_folder_rec("f-work", "<b>Work</b>");
    // Entries 1 to 5 are live and give All 5, Favorites 2 (1 and 3), Logins 2, Cards 1, Notes 2,
    // Bank 2 and Work 1. No folder is 2: entry 4 has no folder, and entry 5 names one that isn't
    // there. Any entry added here shifts the numbers expected in rows_data and
    // view_switch_keeps_the_rows_data.
    v->add_entry("1", login("a", "", "f-bank", true));
    v->add_entry("2", login("b", "", "f-bank"));
    v->add_entry("3", other("card", "c", "f-work", true));
    v->add_entry("4", other("note", "d"));
    v->add_entry("5", other("note", "e", "f-gone"));
    // A login, a favourite and in f-work, yet it must raise none of those counts: being trashed
    // outweighs the rest.
    v->add_entry("6", login("f", "", "f-work", true), 1700000000); // trash only
    if (kind == "cloud") {
        // The shared folder belongs under SHARED, not FOLDERS. Its one login still counts in the
        // vault rows, so All goes from 5 to 6 and Logins from 2 to 3, while No folder stays at 2.
        v->add_folder_rec("share:s1", QString::fromUtf8("\U0001F465 Family"), true);
        v->add_entry("7", login("g", "", "share:s1"));
    }
    return v;
}

} // namespace

class TestNav : public QObject {
    Q_OBJECT
    MwFixture fx;

private slots:
    // Qt Test calls init and cleanup around each data row, not just around each function. Tests
    // that set no sideShut of their own count on this, as they expect to start with the groups
    // open.
    void init() { fx.reset(); }
    void cleanup() { fx.reset(); }

    void rows_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("empty");
        // The value for the "sideShut" preference: group name to true when collapsed. Null means
        // that the preference is not set at all.
        QTest::addColumn<Json>("shut");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QStringList>("rows");

        const QString F = QString::fromUtf8("\U0001F4C1  ");
        const QString NEWF = QString::fromUtf8("\uFF0B  New folder");
        const QString FOLD_OPEN = QString::fromUtf8("\u25BE  FOLDERS");

        // A vault without folders or entries still shows each fixed row, with 0 as its count, and
        // "No folder" is listed even when there are no other folders.
        QTest::newRow("empty vault") << "" << true << Json() << "page:home"
                                     << (QStringList{DASH} + vault_rows(0, 0, 0, 0, 0, 0) +
                                         QStringList{FOLD_OPEN, F + "No folder   0", NEWF, TOOLS_OPEN} + tools_rows());
        QTest::newRow("folders and trash")
            << "" << false << Json::object() << "all"
            << (QStringList{DASH} + vault_rows(5, 2, 2, 1, 2, 1) +
                QStringList{FOLD_OPEN, F + "Bank   2", F + "<b>Work</b>   1", F + "No folder   2", NEWF, TOOLS_OPEN} +
                tools_rows());
        QTest::newRow("cloud with a share")
            << "cloud" << false << Json() << "all"
            << (QStringList{DASH} + vault_rows(6, 2, 3, 1, 2, 1) +
                QStringList{FOLD_OPEN, F + "Bank   2", F + "<b>Work</b>   1", F + "No folder   2", NEWF,
                            QString::fromUtf8("\u25BE  SHARED"), QString::fromUtf8("\U0001F465 Family   1"),
                            QString::fromUtf8("\U0001F465  Share or manage people (website)"),
                            QString::fromUtf8("\U0001F6E1  Legacy access (website)"), TOOLS_OPEN} +
                tools_rows());
        // A collapsed group keeps the row of the current view, so that the mark has a place to
        // sit. The number in the header is the number of rows in the group, not of entries, and
        // stays 6 although Favorites is still shown.
        QTest::newRow("vault shut, favourites shown")
            << "" << false << Json{{"vault", true}} << "fav"
            << (QStringList{DASH, QString::fromUtf8("\u25B8  VAULT   (6)"), QString::fromUtf8("\u2605  Favorites   2"),
                            FOLD_OPEN, F + "Bank   2", F + "<b>Work</b>   1", F + "No folder   2", NEWF, TOOLS_OPEN} +
                tools_rows());
        // The current view is not one of VAULT's rows here, so nothing is left under its header. A
        // group stored as false is open, just like one that has no record.
        QTest::newRow("vault shut on a page")
            << "" << false << Json{{"vault", true}, {"folders", false}} << "page:about"
            << (QStringList{DASH, QString::fromUtf8("\u25B8  VAULT   (6)"), FOLD_OPEN, F + "Bank   2",
                            F + "<b>Work</b>   1", F + "No folder   2", NEWF, TOOLS_OPEN} +
                tools_rows());
        // FOLDERS counts Bank, Work, No folder and New folder, hence 4; SHARED counts Family and
        // the two website rows, hence 3. Dashboard is in no group, so it stays and carries the
        // mark.
        QTest::newRow("everything shut")
            << "cloud" << false << Json{{"vault", true}, {"folders", true}, {"shared", true}, {"tools", true}}
            << "page:home"
            << QStringList{DASH, QString::fromUtf8("\u25B8  VAULT   (6)"), QString::fromUtf8("\u25B8  FOLDERS   (4)"),
                           QString::fromUtf8("\u25B8  SHARED   (3)"), QString::fromUtf8("\u25B8  TOOLS   (7)")};
        // The rule for the current view's row holds for pages as well: Generator stays under the
        // collapsed TOOLS.
        QTest::newRow("tools shut on a tool page")
            << "" << true << Json{{"tools", true}} << "page:gen"
            << (QStringList{DASH} + vault_rows(0, 0, 0, 0, 0, 0) +
                QStringList{FOLD_OPEN, F + "No folder   0", NEWF, QString::fromUtf8("\u25B8  TOOLS   (7)"),
                            QString::fromUtf8("\U0001F3B2  Generator")});
    }
    void rows()
    {
        QFETCH(QString, kind);
        QFETCH(bool, empty);
        QFETCH(Json, shut);
        QFETCH(QString, view);
        QFETCH(QStringList, rows);
        // Set before the window opens, so that the first build already sees it. A missing record
        // and an empty object must both leave the groups open.
        if (!shut.is_null())
            fx.prefs().d["sideShut"] = shut;
        auto v = empty ? std::make_shared<FakeVault>("/v/x.vellkeep", kind) : sample(kind);
        MainWindow& w = fx.open(v);
        w.go(view);
        // Compares the full list, so a row that is extra, missing or out of order fails as well as
        // a wrong label.
        QCOMPARE(nav_rows(w), rows);
        QCOMPARE(current_key(w), view);
        // The current view's row is the one highlighted, and the only one.
        const auto sel = w.nav->selectedItems();
        QCOMPARE(sel.size(), 1);
        QCOMPARE(sel[0]->data(Qt::UserRole).toString(), view);
        // build_nav never saves; a missing record is added in memory only.
        QVERIFY(fx.prefs().d["sideShut"].is_object());
        // Headers: enabled only, grey, small bold, with their tooltip.
        for (int i = 0; i < w.nav->count(); ++i) {
            QListWidgetItem* it = w.nav->item(i);
            const QString key = it->data(Qt::UserRole).toString();
            if (!key.startsWith("grp:"))
                continue;
            // A row without the selectable flag can't take the selection, so a header never shows
            // as the chosen view.
            QCOMPARE(it->flags(), Qt::ItemFlags(Qt::ItemIsEnabled));
            QCOMPARE(it->foreground().color(), QColor("#6f80a0"));
            QCOMPARE(it->font().pointSize(), 8);
            QVERIFY(it->font().bold());
            const bool collapsed = it->text().startsWith(QString::fromUtf8("\u25B8"));
            const QString g = key.mid(4);
            // Worked through for "grp:vault": cutting four characters leaves "vault", the first
            // letter is raised, and the open group reads "Hide Vault".
            QCOMPARE(it->toolTip(), (collapsed ? "Show " : "Hide ") + g.left(1).toUpper() + g.mid(1));
        }
    }

    // One odd entry next to the two folders of `sample`: what each counted
    // row shows. Counts: all, fav, logins, cards, notes, trash, Bank,
    // Work, No folder.
    void odd_entries_data()
    {
        QTest::addColumn<Json>("record");
        QTest::addColumn<QList<long long>>("want");
        using L = QList<long long>;
        // The base for the "deleted" rows further down: the record stays the same in them, so a
        // different count can come only from the deleted value.
        const Json login_d = {{"type", "login"}, {"name", "x"}, {"folderId", "f-bank"}, {"favorite", true}};
        // Wraps the data in a full record; deleted defaults to null, which means not in the trash.
        auto rec = [](Json d, Json deleted = nullptr) {
            return Json{{"id", "odd"}, {"updated", 0}, {"deleted", deleted}, {"d", d}};
        };
        QTest::newRow("plain login") << rec(login_d) << L{1, 1, 1, 0, 0, 0, 1, 0, 0};
        // An entry whose data can't be read as an object is not dropped: it counts in All and in
        // No folder, but under no kind.
        QTest::newRow("data is text") << rec("x") << L{1, 0, 0, 0, 0, 0, 0, 0, 1};
        QTest::newRow("data is null") << rec(nullptr) << L{1, 0, 0, 0, 0, 0, 0, 0, 1};
        QTest::newRow("no data member")
            << Json{{"id", "odd"}, {"updated", 0}, {"deleted", nullptr}} << L{1, 0, 0, 0, 0, 0, 0, 0, 1};
        QTest::newRow("no deleted member")
            << Json{{"id", "odd"}, {"d", login_d}} << L{1, 1, 1, 0, 0, 0, 1, 0, 0};
        // Two decoys: a member called "login", and a custom field named "type". Only the outer
        // type, card, may decide the kind. The favorite value 1 counts as set.
        QTest::newRow("members in another order")
            << rec(Json{{"notes", "n"},
                        {"login", {{"username", "u"}, {"password", "p"}}},
                        {"fields", Json::array({Json{{"name", "type"}, {"value", "card"}}})},
                        {"created", 0},
                        {"name", "late"},
                        {"favorite", 1},
                        {"folderId", "f-work"},
                        {"type", "card"}})
            << L{1, 1, 0, 1, 0, 0, 0, 1, 0};
        QTest::newRow("folder last") << rec(Json{{"type", "login"},
                                                 {"favorite", true},
                                                 {"name", "x"},
                                                 {"notes", ""},
                                                 {"folderId", "f-work"}})
                                     << L{1, 1, 1, 0, 0, 0, 0, 1, 0};
        // An unusable type costs the entry its kind row only; it still counts in All and in its
        // folder.
        QTest::newRow("type is a number") << rec(Json{{"type", 5}, {"folderId", "f-bank"}})
                                          << L{1, 0, 0, 0, 0, 0, 1, 0, 0};
        QTest::newRow("unknown kind") << rec(Json{{"type", "wallet"}}) << L{1, 0, 0, 0, 0, 0, 0, 0, 1};
        // A folderId that is no text, or matches no folder exactly, puts the entry in No folder,
        // so that it can still be found there.
        QTest::newRow("folderId is a number") << rec(Json{{"type", "note"}, {"folderId", 7}})
                                              << L{1, 0, 0, 0, 1, 0, 0, 0, 1};
        QTest::newRow("folder gone") << rec(Json{{"type", "note"}, {"folderId", "f-gone"}})
                                     << L{1, 0, 0, 0, 1, 0, 0, 0, 1};
        QTest::newRow("folder id differs in case") << rec(Json{{"type", "note"}, {"folderId", "F-BANK"}})
                                                   << L{1, 0, 0, 0, 1, 0, 0, 0, 1};
        // The favorite member goes by whether the value is empty or zero, not by what it says: the
        // text "no" counts as set, while "" and 0 do not.
        QTest::newRow("favorite as text") << rec(Json{{"type", "login"}, {"favorite", "no"}})
                                          << L{1, 1, 1, 0, 0, 0, 0, 0, 1};
        QTest::newRow("favorite empty text") << rec(Json{{"type", "login"}, {"favorite", ""}})
                                             << L{1, 0, 1, 0, 0, 0, 0, 0, 1};
        QTest::newRow("favorite 0") << rec(Json{{"type", "login"}, {"favorite", 0}})
                                    << L{1, 0, 1, 0, 0, 0, 0, 0, 1};
        // The same kind of test for deleted: null, a missing member, false, 0 and 0.0 leave the
        // entry live; true, non-empty text or a time put it in the trash, where it no longer
        // counts anywhere else.
        QTest::newRow("deleted false") << rec(login_d, false) << L{1, 1, 1, 0, 0, 0, 1, 0, 0};
        QTest::newRow("deleted 0") << rec(login_d, 0) << L{1, 1, 1, 0, 0, 0, 1, 0, 0};
        QTest::newRow("deleted 0.0") << rec(login_d, 0.0) << L{1, 1, 1, 0, 0, 0, 1, 0, 0};
        QTest::newRow("deleted true") << rec(login_d, true) << L{0, 0, 0, 0, 0, 1, 0, 0, 0};
        QTest::newRow("deleted as text") << rec(login_d, "yes") << L{0, 0, 0, 0, 0, 1, 0, 0, 0};
        QTest::newRow("deleted time") << rec(login_d, 1700000000) << L{0, 0, 0, 0, 0, 1, 0, 0, 0};
    }
    void odd_entries()
    {
        QFETCH(Json, record);
        QFETCH(QList<long long>, want);
        auto v = std::make_shared<FakeVault>();
        v->add_folder_rec("f-bank", "Bank");
        v->add_folder_rec("f-work", "Work");
        // Put straight into the list as a whole record, so that shapes with members left out reach
        // the counting as they are.
        v->items().push_back(make_record(record));
        MainWindow& w = fx.open(v);
        // The counts must be right on a page too, not just when an entry list is the view.
        w.go("page:about");
        QCOMPARE(counts(w), want);
    }

    // Big lists are counted in batches: entries at every place of a batch,
    // the trash and the folders spread over them, give the same counts as
    // counting one by one.
    void counts_across_batches_data()
    {
        QTest::addColumn<int>("n");
        // The sizes sit just below, at and just above 32 and 64, where an error at the edge of a
        // batch would show, with 1 and 1000 for the extremes.
        for (int n : {1, 31, 32, 33, 63, 64, 65, 100, 1000})
            QTest::newRow(qPrintable(QString::number(n))) << n;
    }
    void counts_across_batches()
    {
        QFETCH(int, n);
        auto v = std::make_shared<FakeVault>();
        v->add_folder_rec("f-bank", "Bank");
        v->add_folder_rec("f-work", "Work");
        // The cycles of 5 kinds, 7 folders and 3 for the favourites share no factor, so the
        // combinations repeat only after 105 entries and don't line up with runs of 32. "wallet"
        // is a kind with no row of its own.
        const QString kinds[] = {"login", "card", "note", "login", "wallet"};
        const QString places[] = {"f-bank", "", "f-work", "f-gone", "f-bank", "f-work", "f-work"};
        QList<long long> want(9, 0); // all, fav, logins, cards, notes, trash, Bank, Work, No folder
        for (int i = 0; i < n; ++i) {
            const QString kind = kinds[i % 5];
            const QString folder = places[i % 7];
            const bool fav = i % 3 == 0;
            // Trashes entries 4, 15, 26 and so on, and also the last of every 32. With n = 32 that
            // is 4, 15, 26 and 31, so Trash is 4 and All is 28.
            const bool trashed = i % 11 == 4 || i % 32 == 31;
            v->add_entry(QString::number(i),
                         kind == "login" ? login("e", "", folder, fav) : other(kind, "e", folder, fav),
                         trashed ? Json(1700000000) : Json(nullptr));
            // A trashed entry goes into the trash count alone, so the rest of the tally is
            // skipped.
            if (trashed) {
                ++want[5];
                continue;
            }
            ++want[0];
            want[1] += fav;
            want[2] += kind == "login";
            want[3] += kind == "card";
            want[4] += kind == "note";
            want[6] += folder == "f-bank";
            want[7] += folder == "f-work";
            // A folder id without a folder counts the same as none at all.
            want[8] += folder.isEmpty() || folder == "f-gone";
        }
        MainWindow& w = fx.open(v);
        w.go("all");
        QCOMPARE(counts(w), want);
        // A change between rebuilds shows at the next one.
        v->trash("0");
        w.go("all");
        QCOMPARE(count_on(w, "trash"), want[5] + 1);
        QCOMPARE(count_on(w, "all"), want[0] - 1);
        QCOMPARE(count_on(w, "fav"), want[1] - 1);
    }

    // The counts are kept from one rebuild to the next while the vault is
    // unchanged; every kind of change shows at the next rebuild: one that
    // moves the vault's change number, and records added, removed or put
    // in another's place.
    void counts_follow_changes_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QList<long long>>("want"); // all, fav, trash
        QTest::newRow("trashed in place, change noted") << "trash" << QList<long long>{2, 1, 1};
        QTest::newRow("favourite set in place, change noted") << "fav" << QList<long long>{3, 2, 0};
        QTest::newRow("record appended") << "append" << QList<long long>{4, 2, 0};
        QTest::newRow("record removed") << "remove" << QList<long long>{2, 0, 0};
        QTest::newRow("record put in another's place") << "replace" << QList<long long>{3, 0, 0};
    }
    void counts_follow_changes()
    {
        QFETCH(QString, change);
        QFETCH(QList<long long>, want);
        // The starting point is three logins of which only "c" is a favourite: All 3, Favorites 1,
        // Trash 0.
        auto v = std::make_shared<FakeVault>();
        v->add_entry("a", login("A"));
        v->add_entry("b", login("B"));
        v->add_entry("c", login("C", "", "", true));
        MainWindow& w = fx.open(v);
        // This first build matters: it gives the window counts to keep, which the change below
        // must then make stale.
        w.go("all");
        QCOMPARE(count_on(w, "all"), 3LL);
        QCOMPARE(count_on(w, "fav"), 1LL);
        RecordList& items = v->items();
        // Edits inside a record leave the list with the same records and the same length, so
        // note_change() is what tells the window to count again.
        if (change == "trash") {
            (*items[0])["deleted"] = 1700000000;
            v->note_change();
        } else if (change == "fav") {
            (*items[1])["d"]["favorite"] = true;
            v->note_change();
        } else if (change == "append") {
            // From here on the list itself changes and note_change() is left out on purpose: the
            // window has to notice without it.
            items.push_back(make_record(Json{{"id", "d"}, {"deleted", nullptr}, {"d", login("D", "", "", true)}}));
        } else if (change == "remove") {
            items.pop_back();
        } else if (change == "replace") {
            // The hardest case to notice: the length and the id "c" stay the same, and only the
            // record itself is another one. Favorites must drop from 1 to 0.
            items[2] = make_record(Json{{"id", "c"}, {"deleted", nullptr}, {"d", login("C")}});
        }
        w.go("all");
        QCOMPARE((QList<long long>{count_on(w, "all"), count_on(w, "fav"), count_on(w, "trash")}), want);
    }

    // At the first window size a vault with three folders shows every row
    // of the side bar without scrolling (the rows close up a little); a
    // taller window keeps the look's padding; a window too short even for
    // the closed-up rows scrolls, with a bar that says so.
    void rows_fit_the_bar_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("fits");
        QTest::addColumn<bool>("closed");
        QTest::newRow("first size, 1240x800") << 800 << true << true;
        QTest::newRow("tall window") << 1060 << true << false;
        QTest::newRow("short window") << 640 << false << true;
    }
    void rows_fit_the_bar()
    {
        QFETCH(int, height);
        QFETCH(bool, fits);
        QFETCH(bool, closed);
        // The rows' padding comes from the program's look.
        apply_look(*qApp);
        // Puts the plain look back when the function ends. It has to be a destructor, because a
        // failed QCOMPARE returns at once and would otherwise leave the style sheet on for the
        // tests that follow.
        struct PlainAgain {
            ~PlainAgain()
            {
                qApp->setStyleSheet(QString());
                qApp->setStyle(QStringLiteral("Fusion"));
            }
        } plain_again;
        auto v = sample();
        // With this third folder the bar has 22 rows: Dashboard, 7 for VAULT, 6 for FOLDERS and 8
        // for TOOLS, headers included. Closing each up by 4 pixels gains 88.
        v->add_folder_rec("f-home", "Home");
        MainWindow& w = fx.open(v);
        auto row_height = [&] {
            QListWidgetItem* it = row_with_key(w, "all");
            return it ? w.nav->visualItemRect(it).height() : -1;
        };
        // The full row height is measured first, in a window tall enough to need no scroll bar; it
        // is the yardstick for the height under test.
        w.resize(1240, 1060);
        settle();
        QTRY_COMPARE(w.nav->verticalScrollBar()->isVisible(), false);
        const int roomy = row_height();
        QVERIFY(roomy > 0);

        w.resize(1240, height);
        settle();
        QTRY_COMPARE(w.nav->verticalScrollBar()->isVisible(), !fits);
        // Closed-up rows are exactly 4 pixels lower than roomy ones. The check is retried because
        // the new height may arrive only after further events.
        if (closed)
            QTRY_COMPARE(row_height(), roomy - 4);
        else
            QCOMPARE(row_height(), roomy);
        QListWidgetItem* last = w.nav->item(w.nav->count() - 1);
        QCOMPARE(last->data(Qt::UserRole).toString(), QString("page:about"));
        // bottom() is the last pixel row inside the rectangle, so it must be less than the
        // viewport's height for the row to be wholly visible.
        if (fits)
            QVERIFY(w.nav->visualItemRect(last).bottom() < w.nav->viewport()->height());
        else
            QVERIFY(w.nav->visualItemRect(last).bottom() >= w.nav->viewport()->height());
    }

    // A view switch that leaves every row as it was keeps the rows (and
    // about where the bar is scrolled to), and only moves the mark; a switch after
    // a change shows the change.
    void view_switch_keeps_the_rows_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("row");  // the row whose text must change
        QTest::addColumn<QString>("text"); // what it must read then
        QTest::newRow("nothing") << "" << "" << "";
        QTest::newRow("an entry trashed") << "trash" << "all"
                                          << QString::fromUtf8("\u25A6  All items   4");
        QTest::newRow("a folder renamed") << "rename" << "folder:f-bank"
                                          << QString::fromUtf8("\U0001F4C1  Savings   2");
        QTest::newRow("a group collapsed") << "collapse" << "grp:tools"
                                           << QString::fromUtf8("\u25B8  TOOLS   (7)");
    }
    void view_switch_keeps_the_rows()
    {
        QFETCH(QString, change);
        QFETCH(QString, row);
        QFETCH(QString, text);
        auto v = sample();
        // Enough folders to make the bar scroll in a 640 pixel window. The name is padded to two
        // digits but the id is not: 7 gives "f-7" and "Folder 07".
        for (int f = 0; f < 40; ++f)
            v->add_folder_rec(QString("f-%1").arg(f), QString("Folder %1").arg(f, 2, 10, QChar('0')));
        MainWindow& w = fx.open(v);
        w.resize(1240, 640);
        w.go("all");
        settle();
        QScrollBar* bar = w.nav->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        // Starts halfway down, so that a jump to either end would be noticed.
        bar->setValue(bar->maximum() / 2);
        const int scrolled = bar->value();
        // Kept only to compare addresses. A rebuild may delete these items, so don't read through
        // the pointers after the switch.
        std::vector<QListWidgetItem*> before;
        for (int i = 0; i < w.nav->count(); ++i)
            before.push_back(w.nav->item(i));

        if (change == "trash") {
            (*v->items()[0])["deleted"] = 1700000000;
            v->note_change();
        } else if (change == "rename") {
            (*v->folders()[0])["name"] = "Savings";
            v->note_change();
        } else if (change == "collapse") {
            // Changes the preference without a click and without note_change(), so the switch has
            // to compare the group states as well as the vault.
            fx.prefs().d["sideShut"]["tools"] = true;
        }
        w.go("folder:f-7");
        QCOMPARE(w.filter, QString("folder:f-7"));
        QCOMPARE(current_key(w), QString("folder:f-7"));
        QVERIFY(w.nav->currentItem()->isSelected());
        QCOMPARE(w.nav->selectedItems().size(), 1);
        // The same items in the same places show that the rows were kept, not made again with
        // equal text.
        if (change.isEmpty()) {
            QCOMPARE(int(before.size()), w.nav->count());
            for (int i = 0; i < w.nav->count(); ++i)
                QCOMPARE(w.nav->item(i), before[size_t(i)]);
            // The bar scrolls no further than to show the marked row.
            QVERIFY(std::abs(bar->value() - scrolled) <= w.nav->visualItemRect(w.nav->currentItem()).height() * 6);
        } else {
            QListWidgetItem* it = row_with_key(w, row);
            QVERIFY2(it, qPrintable(row));
            QCOMPARE(it->text(), text);
        }
        // Back to a view whose row is shown: the mark follows.
        w.go("fav");
        QCOMPARE(current_key(w), QString("fav"));
        QCOMPARE(w.nav->selectedItems().size(), 1);
    }

    void header_click_toggles_and_saves()
    {
        MainWindow& w = fx.open(sample());
        w.go("fav");
        click(w, "grp:vault");
        // The new state must be both in memory and in the saved settings, since a click on a
        // header is meant to outlast the session.
        QCOMPARE(fx.prefs().d["sideShut"]["vault"], Json(true));
        QCOMPARE(fx.saved_prefs()["sideShut"]["vault"], Json(true));
        QCOMPARE(w.filter, QString("fav")); // the view does not change
        QCOMPARE(current_key(w), QString("fav"));
        // Favorites stays as the current view's row, while the other rows of the group go.
        QVERIFY(!row_with_key(w, "all"));
        click(w, "grp:vault");
        QCOMPARE(fx.saved_prefs()["sideShut"]["vault"], Json(false)); // kept, not removed
        QVERIFY(row_with_key(w, "all"));
        QCOMPARE(current_key(w), QString("fav"));
    }

    void header_click_when_settings_cannot_be_written()
    {
        MainWindow& w = fx.open(sample());
        // No folder can be made under /proc, so saving fails. The path is changed after the window
        // has opened, so that only the click meets the failure.
        fx.prefs().path = QStringLiteral("/proc/no-such-folder/settings.json");
        click(w, "grp:tools");
        QVERIFY(w.toastw->isVisible());
        QVERIFY(w.toastw->text().startsWith("Can't save the settings"));
        QVERIFY(w.toastw->styleSheet().contains("#dc2626"));
        QVERIFY(!row_with_key(w, "page:about")); // collapsed for this session
    }

    void view_rows_switch_the_view()
    {
        MainWindow& w = fx.open(sample());
        click(w, "folder:f-work");
        QCOMPARE(w.filter, QString("folder:f-work"));
        QCOMPARE(w.pages->currentWidget(), w.p_vault);
        QCOMPARE(current_key(w), QString("folder:f-work"));
        click(w, "page:about");
        QCOMPARE(w.filter, QString("page:about"));
        QCOMPARE(current_key(w), QString("page:about"));
        // The logo is a second way to the Dashboard, and the mark in the list must follow although
        // no row was clicked.
        w.logo->click();
        QCOMPARE(w.filter, QString("page:home"));
        QCOMPARE(current_key(w), QString("page:home"));
    }

    void new_folder_data()
    {
        QTest::addColumn<QVariant>("answer"); // null: cancelled
        QTest::addColumn<QString>("stored");  // "" when nothing is made
        QTest::newRow("plain") << QVariant("Travel") << "Travel";
        // Fixes the order of the two steps. Trimming first leaves 120 letters, cut to 100; cutting
        // first would keep two spaces and 98 letters, and store only 98.
        QTest::newRow("trimmed and cut") << QVariant("  " + QString(120, 'x') + " ") << QString(100, 'x');
        QTest::newRow("blank") << QVariant("   ") << "";
        QTest::newRow("cancel") << QVariant() << "";
    }
    void new_folder()
    {
        QFETCH(QVariant, answer);
        QFETCH(QString, stored);
        auto v = sample();
        MainWindow& w = fx.open(v);
        w.go("fav");
        // The answer must be in place before the click, since the question is put while the click
        // is being handled. An empty optional stands for Cancel.
        fx.answer_text(answer.isNull() ? std::nullopt : std::optional<QString>(answer.toString()));
        click(w, "newfolder");
        QCOMPARE(fx.asked(), QStringList{"New folder|Folder name"});
        // Blank and cancelled end alike: still two folders, and the mark is on Favorites, because
        // the new folder row is an action and not a view.
        if (stored.isEmpty()) {
            QCOMPARE(int(v->folders().size()), 2);
            QCOMPARE(w.filter, QString("fav"));
            QCOMPARE(current_key(w), QString("fav"));
            return;
        }
        QCOMPARE(int(v->folders().size()), 3);
        // The id is not known beforehand, so it is looked up by the stored name; the window must
        // have switched to that new folder.
        QString id;
        for (const auto& f : v->folders())
            if (json_text((*f)["name"]) == stored)
                id = json_text((*f)["id"]);
        QVERIFY(!id.isEmpty());
        QCOMPARE(w.filter, "folder:" + id);
        QCOMPARE(w.pages->currentWidget(), w.p_vault);
        QCOMPARE(current_key(w), "folder:" + id);
        QCOMPARE(w.list_title->text(), stored);
    }

    void new_folder_failure_stops()
    {
        auto v = sample();
        MainWindow& w = fx.open(v);
        w.go("trash");
        fx.answer_text(QString("Travel"));
        // Set right before the click, so that making the folder is what fails.
        v->fail_next = QString("The vault file is busy (another computer is saving it). Try again.");
        click(w, "newfolder");
        QCOMPARE(fx.boxes().size(), 1);
        QVERIFY(fx.boxes()[0].startsWith("critical|Couldn't save|The vault file is busy"));
        // After the one error box the view stays where it was and the window stays open; there is
        // no switch to a folder that was not made.
        QCOMPARE(w.filter, QString("trash"));
        QVERIFY(w.isVisible());
    }
};

QTEST_MAIN(TestNav)
#include "test_nav.moc"
