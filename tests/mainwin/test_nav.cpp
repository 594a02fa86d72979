// The side navigation: labels and counts from vault fixtures, groups open
// and collapsed, header clicks saved per computer, the web rows and the new
// folder row, clicked for real.

#include <QtTest>

#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>

#include "tests/mainwin/fakevault.h"
#include "tests/mainwin/mwfixture.h"
#include "vellkeep/mainwin/mainwindow.h"

using namespace vk;
using namespace vk::test;

namespace {

QStringList nav_rows(MainWindow& w)
{
    QStringList out;
    for (int i = 0; i < w.nav->count(); ++i)
        out << w.nav->item(i)->text();
    return out;
}

QListWidgetItem* row_with_key(MainWindow& w, const QString& key)
{
    for (int i = 0; i < w.nav->count(); ++i)
        if (w.nav->item(i)->data(Qt::UserRole).toString() == key)
            return w.nav->item(i);
    return nullptr;
}

void click(MainWindow& w, const QString& key)
{
    QListWidgetItem* it = row_with_key(w, key);
    QVERIFY2(it, qPrintable(key));
    w.nav->scrollToItem(it);
    QTest::mouseClick(w.nav->viewport(), Qt::LeftButton, {}, w.nav->visualItemRect(it).center());
}

QString current_key(MainWindow& w)
{
    auto* it = w.nav->currentItem();
    return it ? it->data(Qt::UserRole).toString() : QString();
}

const QString DASH = QString::fromUtf8("\u25C9  Dashboard");
const QString TOOLS_OPEN = QString::fromUtf8("\u25BE  TOOLS");
QStringList tools_rows()
{
    return {QString::fromUtf8("\u23F1  Authenticator"),      QString::fromUtf8("\U0001F3B2  Generator"),
            QString::fromUtf8("\u2665  Password health"),    QString::fromUtf8("\u21C4  Import & export"),
            QString::fromUtf8("\u2699  Settings"),           QString::fromUtf8("\u27F3  Check for updates"),
            QString::fromUtf8("\u24D8  About")};
}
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
    auto v = std::make_shared<FakeVault>(kind == "cloud" ? "ann@example.com @ vault.example.com" : "/v/Home.vellkeep",
                                         kind);
    v->add_folder_rec("f-bank", "Bank");
    v->add_folder_rec("f-work", "<b>Work</b>");
    v->add_entry("1", login("a", "", "f-bank", true));
    v->add_entry("2", login("b", "", "f-bank"));
    v->add_entry("3", other("card", "c", "f-work", true));
    v->add_entry("4", other("note", "d"));
    v->add_entry("5", other("note", "e", "f-gone"));
    v->add_entry("6", login("f", "", "f-work", true), 1700000000); // trash only
    if (kind == "cloud") {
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
    void init() { fx.reset(); }
    void cleanup() { fx.reset(); }

    void rows_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<Json>("shut");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QStringList>("rows");

        const QString F = QString::fromUtf8("\U0001F4C1  ");
        const QString NEWF = QString::fromUtf8("\uFF0B  New folder");
        const QString FOLD_OPEN = QString::fromUtf8("\u25BE  FOLDERS");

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
        QTest::newRow("vault shut, favourites shown")
            << "" << false << Json{{"vault", true}} << "fav"
            << (QStringList{DASH, QString::fromUtf8("\u25B8  VAULT   (6)"), QString::fromUtf8("\u2605  Favorites   2"),
                            FOLD_OPEN, F + "Bank   2", F + "<b>Work</b>   1", F + "No folder   2", NEWF, TOOLS_OPEN} +
                tools_rows());
        QTest::newRow("vault shut on a page")
            << "" << false << Json{{"vault", true}, {"folders", false}} << "page:about"
            << (QStringList{DASH, QString::fromUtf8("\u25B8  VAULT   (6)"), FOLD_OPEN, F + "Bank   2",
                            F + "<b>Work</b>   1", F + "No folder   2", NEWF, TOOLS_OPEN} +
                tools_rows());
        QTest::newRow("everything shut")
            << "cloud" << false << Json{{"vault", true}, {"folders", true}, {"shared", true}, {"tools", true}}
            << "page:home"
            << QStringList{DASH, QString::fromUtf8("\u25B8  VAULT   (6)"), QString::fromUtf8("\u25B8  FOLDERS   (4)"),
                           QString::fromUtf8("\u25B8  SHARED   (3)"), QString::fromUtf8("\u25B8  TOOLS   (7)")};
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
        if (!shut.is_null())
            fx.prefs().d["sideShut"] = shut;
        auto v = empty ? std::make_shared<FakeVault>("/v/x.vellkeep", kind) : sample(kind);
        MainWindow& w = fx.open(v);
        w.go(view);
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
            QCOMPARE(it->flags(), Qt::ItemFlags(Qt::ItemIsEnabled));
            QCOMPARE(it->foreground().color(), QColor("#6f80a0"));
            QCOMPARE(it->font().pointSize(), 8);
            QVERIFY(it->font().bold());
            const bool collapsed = it->text().startsWith(QString::fromUtf8("\u25B8"));
            const QString g = key.mid(4);
            QCOMPARE(it->toolTip(), (collapsed ? "Show " : "Hide ") + g.left(1).toUpper() + g.mid(1));
        }
    }

    void header_click_toggles_and_saves()
    {
        MainWindow& w = fx.open(sample());
        w.go("fav");
        click(w, "grp:vault");
        QCOMPARE(fx.prefs().d["sideShut"]["vault"], Json(true));
        QCOMPARE(fx.saved_prefs()["sideShut"]["vault"], Json(true));
        QCOMPARE(w.filter, QString("fav")); // the view does not change
        QCOMPARE(current_key(w), QString("fav"));
        QVERIFY(!row_with_key(w, "all"));
        click(w, "grp:vault");
        QCOMPARE(fx.saved_prefs()["sideShut"]["vault"], Json(false)); // kept, not removed
        QVERIFY(row_with_key(w, "all"));
        QCOMPARE(current_key(w), QString("fav"));
    }

    void header_click_when_settings_cannot_be_written()
    {
        MainWindow& w = fx.open(sample());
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
        w.logo->click();
        QCOMPARE(w.filter, QString("page:home"));
        QCOMPARE(current_key(w), QString("page:home"));
    }

    void new_folder_data()
    {
        QTest::addColumn<QVariant>("answer"); // null: cancelled
        QTest::addColumn<QString>("stored");  // "" when nothing is made
        QTest::newRow("plain") << QVariant("Travel") << "Travel";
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
        fx.answer_text(answer.isNull() ? std::nullopt : std::optional<QString>(answer.toString()));
        click(w, "newfolder");
        QCOMPARE(fx.asked(), QStringList{"New folder|Folder name"});
        if (stored.isEmpty()) {
            QCOMPARE(int(v->folders().size()), 2);
            QCOMPARE(w.filter, QString("fav"));
            QCOMPARE(current_key(w), QString("fav"));
            return;
        }
        QCOMPARE(int(v->folders().size()), 3);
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
        v->fail_next = QString("The vault file is busy (another computer is saving it). Try again.");
        click(w, "newfolder");
        QCOMPARE(fx.boxes().size(), 1);
        QVERIFY(fx.boxes()[0].startsWith("critical|Couldn't save|The vault file is busy"));
        QCOMPARE(w.filter, QString("trash"));
        QVERIFY(w.isVisible());
    }
};

QTEST_MAIN(TestNav)
#include "test_nav.moc"
