// The import and export page and the import preview, driven offscreen on a
// real vault file: pick, preview, search, tick, commit, the toasts and box,
// what the vault file holds afterwards, and both exports.

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QtTest>
#include <sys/stat.h>

#include "tests/mainwin/mwfixture.h"
#include "tests/support/findwidget.h"
#include "tests/support/importdata.h"
#include "tests/support/notafile.h"
#include "tests/support/vaultfixture.h"
#include "vellkeep/core/clock.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vault.h"
#include "vellkeep/platform/fileops.h"
#include "vellkeep/shell/runbg.h"
#include "vellkeep/transfer/transfer.h"

using namespace vk;
using namespace vk::test;

namespace {

// The lambda a caller passes does not let the compiler deduce W, so each call names the widget
// type. The first match in findChildren order wins, and null comes back when nothing matches.
template <class W> W* find_by(QWidget* root, const std::function<bool(W*)>& pred)
{
    for (W* w : root->findChildren<W*>())
        if (pred(w))
            return w;
    return nullptr;
}

// Fields are told apart by their exact placeholder text, so rewording a placeholder on the page
// means rewording it in these tests too.
QLineEdit* field(QWidget* root, const QString& placeholder)
{
    return find_by<QLineEdit>(root, [&](QLineEdit* e) { return e->placeholderText() == placeholder; });
}

// Replaces what the file held and writes the bytes as given, with no line-end conversion, so a BOM
// or CRLF in test data reaches the importer. It returns the path so that the call can be queued
// directly as the picked file. A failed open aborts the whole run.
QString write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
    return path;
}

// A file that can't be opened reads as empty, so a missing export shows up as a failed comparison
// in the caller.
QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the preview showed, for the checks after it closed.
struct Seen {
    // Copies, not pointers into the dialog, so they stay valid once it is gone. A text that look()
    // doesn't find stays empty.
    QString label, counter, import_text;
    bool import_enabled = false;
    QStringList rows;   // "ticked|name|user|host|folder|grey"
};

// Reads the dialog as it stands at the moment of the call, so on_dialog handlers take one snapshot
// after each action and compare them later.
Seen look(QDialog& d)
{
    Seen s;
    auto* t = d.findChild<QTableView*>();
    // The labels are recognised by a piece of their wording; if several match, the last one found
    // is kept.
    for (QLabel* l : d.findChildren<QLabel*>()) {
        if (l->text().contains(QLatin1String(" entries.")))
            s.label = l->text();
        if (l->text().contains(QLatin1String(" picked")))
            s.counter = l->text();
    }
    // Matched by prefix because the caption carries the count: "Import 3" with three rows ticked,
    // plain "Import" with none.
    QPushButton* imp = find_by<QPushButton>(&d, [](QPushButton* b) { return b->text().startsWith("Import"); });
    s.import_text = imp->text();
    s.import_enabled = imp->isEnabled();
    const QAbstractItemModel* m = t->model();
    // Walks the model and not the view, so rows hidden by the search are listed as well.
    for (int r = 0; r < m->rowCount(); ++r) {
        // Column 0 carries the tick as a check state; columns 1 to 4 are text.
        QStringList cells{m->index(r, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked ? "x" : " "};
        for (int c = 1; c < 5; ++c)
            cells << m->index(r, c).data().toString();
        // A row with no colour of its own yields a default brush, which is black, and so gets an
        // empty last cell. The final "|" in the expected rows comes from that.
        cells << (m->index(r, 1).data(Qt::ForegroundRole).value<QBrush>().color() == QColor("#8a9ab3") ? "grey" : "");
        s.rows << cells.join('|');
    }
    return s;
}

} // namespace

// Each test, and each data row of one, begins with open_page(), which replaces the vault and path
// kept here. Dialogs are answered by fx.prompter(): answers are queued, or on_dialog is set,
// before the click that leads to them.
class TestTransferPage : public QObject {
    Q_OBJECT
    MwFixture fx;
    // The same object the window works on, so a test can add items or folders after the page is
    // open and the page's actions see them.
    std::shared_ptr<Vault> vault;
    // Kept so that tests can reopen the saved file and compare it with the vault in memory.
    QString vpath;

    MainWindow& open_page()
    {
        fx.reset();
        vpath = QDir::home().filePath("Vault.vellkeep");
        vault = make_vault(vpath).first;
        MainWindow& w = fx.open(vault);
        w.go("page:transfer");
        return w;
    }

    // Waits for the page's background job and whatever it opened.
    void settle()
    {
        // Spins the event loop while it waits, so the work that follows a job, including the
        // preview and its on_dialog handler, runs inside this call. The extra round afterwards
        // handles events still queued when the count reached zero.
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
        QCoreApplication::processEvents();
    }

private slots:
    void page_layout()
    {
        MainWindow& w = open_page();
        QWidget* page = w.p_other->widget();
        for (const char* text : {"Choose file and import…", "Save encrypted backup…", "Save unencrypted .json…"})
            QVERIFY2(button(page, text), text);
        QCOMPARE(button(page, "Choose file and import…")->objectName(), QString("primary"));
        QCOMPARE(button(page, "Save unencrypted .json…")->objectName(), QString("danger"));
        for (const char* ph : {"Only for encrypted Keystead (Tessary/Morrowick) backups",
                               "Backup password (12+ characters)", "Again"}) {
            QLineEdit* e = field(page, ph);
            // Checked before use, since field() returns null for a placeholder that isn't on the
            // page.
            QVERIFY2(e, ph);
            QCOMPARE(e->echoMode(), QLineEdit::Password);
        }
    }

    void import_with_preview()
    {
        MainWindow& w = open_page();
        vault->add_folder("Work");
        // Differs in case from the file's "GitHub" and "user1", yet must be recognised as the same
        // entry, so that row starts un-ticked.
        Json gh = login_data("github");
        gh["login"]["username"] = "USER1";
        vault->put_item(gh);
        Json old = login_data("Old site");
        // Matches the file's "Old site" in both name and empty username, but is in the trash.
        // Trashed items must not count as already present, so that row starts ticked.
        old["login"]["username"] = "";
        const QString old_id = vault->put_item(old);
        vault->trash(old_id);

        // The data mixes several cases: a BOM before the header, CRLF line ends, a host in mixed
        // case, empty usernames, a folder "work" that exists as "Work", a note, and rows with no
        // type, which are taken as logins.
        const QString file = write(QDir::home().filePath("Downloads-export.csv"),
                                   "\xEF\xBB\xBF" "name,url,username,password,folder,type\r\n"
                                   "GitHub,https://GitHub.com/login,user1,pw1,work,login\r\n"
                                   "Old site,https://old.example,,pw2,,\r\n"
                                   "Home Wi-Fi,,,,Home,note\r\n"
                                   "Bank,https://bank.example,jane,pw3,Money,\r\n");
        fx.prompter().files << file;
        // Not needed for a CSV file; it is there to show that a successful import empties the
        // field.
        field(w.p_other->widget(), "Only for encrypted Keystead (Tessary/Morrowick) backups")->setText("typed");

        Seen first, searched, none, after;
        bool filtered = false;
        // Runs while settle() waits, and fills the locals captured by reference. They must
        // therefore outlive settle() and are checked after it.
        fx.prompter().on_dialog = [&](QDialog& d) {
            first = look(d);
            auto* search = d.findChild<QLineEdit*>();
            search->setText("GIT");
            auto* t = d.findChild<QTableView*>();
            // Row 0 is the one with "git" in it, so an upper-case search must leave that row and
            // hide the other three.
            filtered = !t->isRowHidden(0) && t->isRowHidden(1) && t->isRowHidden(2) && t->isRowHidden(3);
            // Rows 1 to 3 are hidden but already ticked, so adding row 0 makes 4 of 4. Ticking
            // what is shown must not untick what is hidden.
            button(&d, "Tick all shown")->click();
            searched = look(d);
            // The search is cleared first so that "shown" means all four rows; otherwise only
            // GitHub would be un-ticked and the count would be 3, not 0.
            search->setText("");
            button(&d, "Untick all shown")->click();
            none = look(d);
            // Starts again from four ticks. The text cell click below takes out row 1, Old site,
            // and the tick column signal changes nothing, which leaves 3 of 4.
            button(&d, "Tick all shown")->click();
            // A click on a text cell toggles its row; on the tick column it does nothing here.
            emit t->clicked(t->model()->index(1, 2));
            emit t->clicked(t->model()->index(2, 0));
            after = look(d);
            // The button is looked up by the caption just read, since that caption changes with
            // the count.
            button(&d, after.import_text)->click();
            return d.result();
        };
        button(w.p_other->widget(), "Choose file and import…")->click();
        QCOMPARE(bg_jobs_pending(), 1);   // read and parsed on a worker
        settle();

        QCOMPARE(first.label, QString("Downloads-export.csv: 4 entries. Entries that look like ones already in your "
                                      "vault (same name and username) start un-ticked."));
        QCOMPARE(first.rows, (QStringList{" |GitHub   - already in vault|user1|github.com|work|grey",
                                          "x|Old site||old.example||", "x|Home Wi-Fi  [note]|||Home|",
                                          "x|Bank|jane|bank.example|Money|"}));
        QCOMPARE(first.counter, QString("3 of 4 picked"));
        QCOMPARE(first.import_text, QString("Import 3"));
        QVERIFY(filtered);
        QCOMPARE(searched.counter, QString("4 of 4 picked"));
        QCOMPARE(none.counter, QString("0 of 4 picked"));
        QCOMPARE(none.import_text, QString("Import"));
        QVERIFY(!none.import_enabled);
        QCOMPARE(after.counter, QString("3 of 4 picked"));

        // The two folders are Home and Money; "work" goes into the existing Work folder.
        QCOMPARE(w.toastw->text(), QString("Imported 3 items and 2 folders"));
        QVERIFY(w.toastw->styleSheet().startsWith("background:#16243d;"));
        QCOMPARE(fx.boxes().last(), "information|Import done|Imported 3 items.\n\nDelete the export file now - it "
                                    "may contain readable passwords:\n" + file);
        QVERIFY(field(w.p_other->widget(), "Only for encrypted Keystead (Tessary/Morrowick) backups")->text().isEmpty());
        const PromptCall pick = fx.prompter().last("open_file");
        QCOMPARE(pick.title, QString("Import"));
        QCOMPARE(pick.text, QDir::home().filePath("Downloads"));
        QCOMPARE(pick.filter, QString("Exports (*.json *.csv);;All files (*)"));

        // Opens the file afresh with the password, so the checks cover what was saved and not just
        // what is in memory.
        auto disk = Vault::open(vpath, PASSWORD);
        // The two earlier items come first, with the trashed one still listed, then the picks in
        // file order. GitHub was ticked by hand and so is added beside github instead of replacing
        // it.
        QCOMPARE(names(*disk), (QStringList{"github", "Old site", "GitHub", "Home Wi-Fi", "Bank"}));
        QStringList folders;
        for (const auto& f : disk->folders())
            folders << json_text((*f)["name"]);
        // Work was added before the import but is expected last, in name order.
        QCOMPARE(folders, (QStringList{"Home", "Money", "Work"}));
    }

    // Real clicks on the shown table: on a tick box it flips that tick (and
    // a click beside the box in the tick column does nothing), on a text
    // cell it flips its row; the count and what is returned follow.
    void preview_clicks_data()
    {
        QTest::addColumn<QList<QPoint>>("clicks");   // (row, column); column 0 hits the box, -1 beside it
        QTest::addColumn<QString>("counter");
        QTest::addColumn<QStringList>("picked");
        using Clicks = QList<QPoint>;
        QTest::newRow("none") << Clicks{} << "3 of 3 picked" << QStringList{"A", "B", "C"};
        QTest::newRow("box") << Clicks{{1, 0}} << "2 of 3 picked" << QStringList{"A", "C"};
        QTest::newRow("box twice") << Clicks{{1, 0}, {1, 0}} << "3 of 3 picked" << QStringList{"A", "B", "C"};
        QTest::newRow("text cell") << Clicks{{0, 3}} << "2 of 3 picked" << QStringList{"B", "C"};
        // The box click un-ticks C and the text click un-ticks A, so B alone is left: 1 of 3.
        QTest::newRow("box and text") << Clicks{{2, 0}, {0, 1}} << "1 of 3 picked" << QStringList{"B"};
        QTest::newRow("beside the box") << Clicks{{1, -1}} << "3 of 3 picked" << QStringList{"A", "B", "C"};
    }

    void preview_clicks()
    {
        QFETCH(QList<QPoint>, clicks);
        QFETCH(QString, counter);
        QFETCH(QStringList, picked);
        MainWindow& w = open_page();
        std::vector<ImportEntry> items;
        // The vault is empty, so none of the three looks like a duplicate and all start ticked.
        // That is where the "3 of 3" in the data rows comes from.
        for (const char* name : {"A", "B", "C"})
            items.push_back(Json{{"type", "login"}, {"name", name}, {"login", {{"username", "u"}}}});
        Seen seen;
        fx.prompter().on_dialog = [&](QDialog& d) {
            // Real clicks need a laid-out, visible table, otherwise the cell positions mean
            // nothing. If the window never appears, the dialog is rejected and the counter check
            // fails on an empty text.
            d.show();
            if (!QTest::qWaitForWindowExposed(&d))
                return int(QDialog::Rejected);
            auto* t = d.findChild<QTableView*>();
            for (const QPoint& rc : clicks) {
                const int r = rc.x(), c = rc.y();
                // Column -1 is a marker from the data rows and not a real column, so it is mapped
                // to column 0 before the cell is looked up.
                const QRect cell = t->visualRect(t->model()->index(r, std::max(c, 0)));
                // The box sits at the cell's left; its far right is beside it.
                const QPoint at = c < 0 ? QPoint(cell.right() - 1, cell.center().y())
                                        : c == 0 ? QPoint(cell.left() + 12, cell.center().y())
                                                 : cell.center();
                // visualRect() gives viewport coordinates, so the click is sent to the viewport
                // and not to the table itself.
                QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, at);
            }
            seen = look(d);
            button(&d, seen.import_text)->click();
            return d.result();
        };
        // Called directly with ready-made entries, so there is no file to read and no job to wait
        // for; the result is there when the call returns.
        const std::optional<std::vector<ImportEntry>> got = w.pick_import(items, QStringLiteral("/x/export.csv"));
        QCOMPARE(seen.counter, counter);
        QVERIFY(got);
        QStringList names;
        for (const Json& e : entry_data(*got))
            names << QString::fromStdString(e["name"].get<std::string>());
        QCOMPARE(names, picked);
    }

    void import_refusals_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<bool>("red");
        QTest::addColumn<QString>("node");   // something other than a file picked
        QTest::newRow("own backup without password")
            << QByteArray(R"({"format": "v7q2-morrowick-backup-v1", "salt": "x", "iterations": 1, "data": "y"})")
            << "This backup is encrypted. Enter its backup password." << true << "";
        // The byte E9 is an accented e in Latin-1, but followed by a comma it is not valid UTF-8.
        QTest::newRow("not utf-8") << QByteArray("name,password\nCaf\xE9,x\n")
                                   << "That file isn't UTF-8 text. Export it again as UTF-8 (or save it as UTF-8) "
                                      "and import that file."
                                   << true << "";
        // No on_dialog is set for this row, so the preview is dismissed. Cancelling is not an
        // error, hence a toast that isn't red.
        QTest::newRow("preview cancelled") << QByteArray("name,password\nA,b\n") << "Import cancelled - nothing was added"
                                           << false << "";
        for (const char* node : {"fifo", "device", "folder"})
            QTest::newRow(QByteArray("a ") + node) << QByteArray() << "That isn't a file that can be read." << true
                                                   << node;
        // The %1 stands for the picked path, which is known only once the test runs. Null content
        // with no node leaves nothing at that path.
        QTest::newRow("file gone") << QByteArray() << "Couldn't import that file: No such file or directory: %1" << true << "";
    }
    void import_refusals()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, toast);
        QFETCH(bool, red);
        QFETCH(QString, node);
        MainWindow& w = open_page();
        const Json before = disk_doc(vpath);
        const QString picked = QDir::home().filePath("pick.json");
        // No content: picked, then gone before it is read.
        QFile::remove(picked);
        QDir().rmdir(picked);
        if (!node.isEmpty())
            QVERIFY(make_not_a_file(picked, node));
        else if (!content.isNull())
            write(picked, content);
        fx.prompter().files << picked;
        button(w.p_other->widget(), "Choose file and import…")->click();
        settle();
        QCOMPARE(w.toastw->text(), toast.contains("%1") ? toast.arg(picked) : toast);
        QCOMPARE(w.toastw->styleSheet().startsWith("background:#dc2626;"), red);
        // A red toast means that the file was refused before any preview opened; the cancelled row
        // must have shown it once.
        QCOMPARE(fx.prompter().kinds().count("dialog"), red ? 0 : 1);
        // Neither a refusal nor a cancel may change the vault file.
        QCOMPARE(disk_doc(vpath), before);
    }

    // A save that fails: the save guard's box, nothing else, nothing kept.
    void import_save_fails()
    {
        MainWindow& w = open_page();
        const Json before = disk_doc(vpath);
        fx.prompter().files << write(QDir::home().filePath("pick.csv"), "name,password\nA,b\n");
        // Accepts the preview with its starting ticks, so the one entry goes on to be saved.
        fx.prompter().on_dialog = [](QDialog& d) {
            d.accept();
            return d.result();
        };
        QLineEdit* bpw = field(w.p_other->widget(), "Only for encrypted Keystead (Tessary/Morrowick) backups");
        bpw->setText("kept");
        const QString path = vpath;
        // Fails just the rename that involves the vault's own path; other file operations go
        // through. The path is a local copy so that the lambda holds it by value.
        fileops::set_fault_hook([path](fileops::Op op, const QString& p) {
            if (op == fileops::Op::Rename && p == path)
                throw FileError(EIO, "Input/output error: " + p.toStdString());
        });
        button(w.p_other->widget(), "Choose file and import…")->click();
        settle();
        // Taken off before the checks, because a failed QCOMPARE returns from the test at once and
        // would leave the hook in place for the tests that follow.
        fileops::set_fault_hook(nullptr);
        QCOMPARE(fx.boxes().size(), 1);
        QVERIFY(fx.boxes()[0].startsWith("critical|Couldn't save|"));
        QVERIFY(!w.toastw->text().startsWith("Imported"));
        QCOMPARE(bpw->text(), QString("kept"));
        QCOMPARE(disk_doc(vpath), before);
        // The import must be undone in memory too, otherwise a later save would write the entry
        // the user was told could not be saved.
        QVERIFY(vault->items().empty());
    }

    void backup_rule_data()
    {
        QTest::addColumn<QString>("e1");
        QTest::addColumn<QString>("e2");
        QTest::addColumn<bool>("ok");
        QTest::newRow("11 characters") << "abcdefghijk" << "abcdefghijk" << false;
        QTest::newRow("12 characters") << "abcdefghijkl" << "abcdefghijkl" << true;
        QTest::newRow("repetition differs in case") << "abcdefghijkl" << "abcdefghijkL" << false;
        // The emoji is one character but two UTF-16 units, so the text has 12 characters and a
        // QString size of 13.
        const QString astral = QString("abcdefghijk") + QString::fromUtf8("\xF0\x9F\x98\x80");
        QTest::newRow("11 letters and an emoji") << astral << astral << true;
    }
    void backup_rule()
    {
        QFETCH(QString, e1);
        QFETCH(QString, e2);
        QFETCH(bool, ok);
        MainWindow& w = open_page();
        QWidget* page = w.p_other->widget();
        field(page, "Backup password (12+ characters)")->setText(e1);
        field(page, "Again")->setText(e2);
        // No file path is queued, so an accepted password gets as far as the save dialog and stops
        // there. The typed fields must survive this as well as a refusal.
        button(page, "Save encrypted backup…")->click();   // the save dialog is cancelled
        if (ok) {
            const PromptCall c = fx.prompter().last("save_file");
            QCOMPARE(c.title, QString("Save encrypted backup"));
            QCOMPARE(c.text, QDir::home().filePath("Documents/tessary-backup-" +
                                                   now_local().toString("yyyy-MM-dd") + ".json"));
            QCOMPARE(c.filter, QString("JSON (*.json)"));
        } else {
            QCOMPARE(w.toastw->text(), QString("Backup passwords must match and be 12+ characters"));
            QVERIFY(!fx.prompter().kinds().contains("save_file"));
        }
        QCOMPARE(field(page, "Backup password (12+ characters)")->text(), e1);
        QCOMPARE(field(page, "Again")->text(), e2);
    }

    void backup_written_and_read_back()
    {
        MainWindow& w = open_page();
        // The accent and the emoji take two and four bytes in UTF-8, so the round trip below also
        // covers text outside ASCII.
        vault->put_item(login_data(QString::fromUtf8("Caf\xC3\xA9 \xF0\x9F\x98\x80"), "pw"));
        QWidget* page = w.p_other->widget();
        const QString pw = "twelve chars!";
        field(page, "Backup password (12+ characters)")->setText(pw);
        field(page, "Again")->setText(pw);
        const QString out = QDir::home().filePath("backup.json");
        fx.prompter().files << out;
        button(page, "Save encrypted backup…")->click();
        // The key derivation runs on a worker: the click returns at once and
        // the button waits, disabled, for the job.
        QCOMPARE(bg_jobs_pending(), 1);
        QVERIFY(!button(page, "Save encrypted backup…")->isEnabled());
        settle();
        QVERIFY(button(page, "Save encrypted backup…")->isEnabled());
        QCOMPARE(w.toastw->text(), QString("Encrypted backup saved"));
        QVERIFY(field(page, "Again")->text().isEmpty());
        const QByteArray text = read(out);
        // The backup is written as one line of JSON.
        QVERIFY(!text.contains('\n'));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(out).constData(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for group or others.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        // Feeds the saved text back through the importer with the same password, which shows that
        // the backup can be restored and not merely that a file was written.
        const std::vector<Json> back = entry_data(parse_import(QString::fromUtf8(text), pw));
        QCOMPARE(back.size(), size_t(1));
        QCOMPARE(json_text(back[0]["name"]), QString::fromUtf8("Caf\xC3\xA9 \xF0\x9F\x98\x80"));

        // A write that fails keeps the fields and says so in red.
        field(page, "Backup password (12+ characters)")->setText(pw);
        field(page, "Again")->setText(pw);
        // The parent folders don't exist, so the write fails after the password rule has passed.
        fx.prompter().files << QDir::home().filePath("no/such/folder/backup.json");
        button(page, "Save encrypted backup…")->click();
        settle();
        QVERIFY(w.toastw->text().startsWith("Couldn't save the backup: "));
        QVERIFY(w.toastw->styleSheet().startsWith("background:#dc2626;"));
        QCOMPARE(field(page, "Again")->text(), pw);
    }

    void plain_export()
    {
        MainWindow& w = open_page();
        vault->put_item(login_data("Site", "secret"));
        QWidget* page = w.p_other->widget();
        QPushButton* b = button(page, "Save unencrypted .json…");

        b->click();   // confirmation cancelled
        settle();
        // With no answer queued the password prompt is cancelled, and nothing may be asked after
        // it.
        QCOMPARE(fx.prompter().kinds(), QStringList{"password"});
        QCOMPARE(fx.prompter().last("password").title, QString("Confirm master password"));
        QCOMPARE(fx.prompter().last("password").text, QString("The export will contain every password in plain text."));

        // An empty answer is not a cancel: it is checked like any other password and refused with
        // the same toast.
        for (const QString& wrong : {QString(""), QString("nope")}) {
            fx.prompter().texts << wrong;
            b->click();
            settle();
            QCOMPARE(w.toastw->text(), QString("Wrong master password"));
            QVERIFY(!fx.prompter().kinds().contains("save_file"));
        }

        // Removes the "Wrong master password" text, so that the empty toast checked below shows
        // that cancelling the save dialog says nothing.
        w.toastw->clear();
        fx.prompter().texts << QString(PASSWORD);   // right password, dialog cancelled
        b->click();
        settle();
        QCOMPARE(fx.prompter().last("save_file").title, QString("Save UNENCRYPTED export"));
        QCOMPARE(fx.prompter().last("save_file").text,
                 QDir::home().filePath("Documents/tessary-export-" + now_local().toString("yyyy-MM-dd") + ".json"));
        QCOMPARE(w.toastw->text(), QString());

        const QString out = QDir::home().filePath("plain.json");
        // Both answers are queued before the click: the password for the confirmation, then the
        // path for the save dialog.
        fx.prompter().texts << QString(PASSWORD);
        fx.prompter().files << out;
        b->click();
        settle();
        QCOMPARE(w.toastw->text(), QString("Plain-text export saved - delete it after use"));
        // The file must hold exactly what the exporter gives for this vault, with nothing added
        // around it.
        QCOMPARE(QString::fromUtf8(read(out)), export_bitwarden_json(*vault));
    }

    void plain_export_needs_the_yubikey()
    {
        MainWindow& w = open_page();
        // The key is enrolled first and then made compulsory. After that the correct password
        // alone must be refused, with the same toast as a wrong one and before a file name is
        // asked for.
        enroll(*vault, SoftYubiKey::make(1234));
        vault->set_require_yubikey(true);
        fx.prompter().texts << QString(PASSWORD);
        button(w.p_other->widget(), "Save unencrypted .json…")->click();
        settle();
        QCOMPARE(w.toastw->text(), QString("Wrong master password"));
        QVERIFY(!fx.prompter().kinds().contains("save_file"));
    }
};

// Supplies main() with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestTransferPage)
#include "test_transferpage.moc"
