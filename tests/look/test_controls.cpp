// The program's controls as a user sees them under the real style sheet, in
// a real X window where there is one: button and check-box texts that hold
// "&", the import preview's ticks and columns, combo boxes, the standard
// dialog buttons, the file dialogs and the sign-in pages' security-key PIN
// field. The pictures are kept in $VK_SCREENSHOT_DIR (or a temporary
// folder, named in the output) for a person to look at.

#include <QtTest>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

#include "tests/items/itemsfixture.h"
#include "tests/support/modal.h"
#include "tests/support/pixels.h"
#include "tests/support/temphome.h"
#include "tests/support/xvfb.h"
#include "vellkeep/cloud/api.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/platform/webauthn.h"
#include "vellkeep/shell/prompter.h"
#include "vellkeep/shell/ui.h"
#include "vellkeep/start/startwindow.h"

using namespace vk;
using test::ItemsWindow;

namespace {

// What a button shows for its text: Qt drops a single "&" (the shortcut
// mark) and shows "&&" as one "&".
QString shown(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (++i == text.size())
                break;
        }
        out += text[i];
    }
    return out;
}

// The buttons and check boxes below `w` that take a shortcut mark from
// their text, as "text" lines.
QStringList marked(QWidget* w)
{
    QStringList out;
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (!QKeySequence::mnemonic(b->text()).isEmpty())
            out << b->text();
    return out;
}

QColor at(const QImage& img, QPoint p) { return img.pixelColor(p); }

} // namespace

class TestControls : public QObject {
    Q_OBJECT
public:
    explicit TestControls(bool have_x) : have_x_(have_x) {}

private:
    bool have_x_;
    QDir shots_;

    // What the window shows: from the X server when there is one, else
    // the widget's own painting.
    QImage look(QWidget* w)
    {
        if (have_x_) {
            test::settle();
            return test::on_screen(w);
        }
        return w->grab().toImage();
    }
    void keep(const QImage& img, const QString& name)
    {
        QVERIFY(!img.isNull());
        QVERIFY(img.save(shots_.filePath(name + QStringLiteral(".png"))));
    }

private slots:
    void initTestCase()
    {
        apply_look(*qApp);
        shots_ = test::screenshot_dir(QStringLiteral("vellkeep-controls"));
    }

    // Every text with "&" shows it, also entry names on buttons; no button
    // or check box of a page takes a shortcut mark from its text.
    void ampersands_show_data()
    {
        QTest::addColumn<QString>("key");    // the page
        QTest::addColumn<QString>("mode");   // genMode, or ""
        QTest::addColumn<QString>("text");   // what one control shows (at its start)
        QTest::newRow("generator's symbols") << "page:gen" << "random" << "!@#$%^&*";
        QTest::newRow("sentence swaps") << "page:gen" << "sentence"
                                        << QString::fromUtf8("Swap and \u2192 &, at \u2192 @, to \u2192 2, for \u2192 4");
        QTest::newRow("recently changed entry") << "page:home" << "" << "Fish & Chips     \u00B7     ";
        QTest::newRow("reused passwords") << "page:health" << "" << "Tom & Jerry  \u00B7  Salt & Pepper";
    }
    void ampersands_show()
    {
        QFETCH(QString, key);
        QFETCH(QString, mode);
        QFETCH(QString, text);
        ItemsWindow f;
        f.v.add(Json::parse(R"({"type":"login","name":"Fish & Chips","login":{"username":"a","password":"fish-and-chips-pw"}})"));
        f.v.add(Json::parse(R"({"type":"login","name":"Tom & Jerry","login":{"username":"t","password":"same-old-pass"}})"));
        f.v.add(Json::parse(R"({"type":"login","name":"Salt & Pepper","login":{"username":"s","password":"same-old-pass"}})"));
        if (!mode.isEmpty())
            f.v.settings()["genMode"] = u8(mode);
        MainWindow& w = f.w();
        w.go(key);
        test::settle();
        QStringList texts;
        bool found = false;
        for (QAbstractButton* b : w.findChildren<QAbstractButton*>()) {
            texts << shown(b->text());
            found = found || shown(b->text()).startsWith(text);
        }
        QVERIFY2(found, qPrintable(texts.join(" | ")));
        QCOMPARE(marked(&w), QStringList());
    }

    // The start window's pages and every page of the main window: no text
    // of a button or check box loses a character to a shortcut mark.
    void no_control_takes_a_shortcut_mark()
    {
        {
            test::TempHome home;
            Prefs prefs;
            StartWindow s(prefs);
            QCOMPARE(marked(&s), QStringList());
        }
        ItemsWindow f;
        f.v.add(Json::parse(R"({"type":"login","name":"R&D","login":{"username":"a&b","password":"x"}})"));
        MainWindow& w = f.w();
        for (const char* key : {"page:home", "all", "page:auth", "page:gen", "page:health", "page:transfer",
                                "page:settings", "page:updates", "page:about"}) {
            w.go(QString::fromLatin1(key));
            QVERIFY2(marked(&w).isEmpty(), qPrintable(QString::fromLatin1(key) + ": " + marked(&w).join(" | ")));
        }
    }

    // The import preview: a tick is a tick mark in the box, the same box as
    // every check box, with nothing beside it; the columns fit their texts.
    void import_preview_ticks_and_columns()
    {
        ItemsWindow f;
        f.v.add(Json::parse(R"({"type":"login","name":"GitHub","login":{"username":"user1"}})"));
        MainWindow& w = f.w();
        std::vector<ImportEntry> items;
        auto login = [](const char* name, const char* user, const char* uri, const char* folder) {
            return Json{{"type", "login"}, {"name", name}, {"_folder", folder},
                        {"login", {{"username", user}, {"uris", Json::array({uri})}}}};
        };
        items.push_back(login("GitHub", "user1", "https:" "//github.com/login", ""));
        items.push_back(login("Electricity and gas", "customer-4471@example.org",
                              "https:" "//account.northern-power.example.co.uk/sign-in", "Home bills"));
        items.push_back(Json::parse(R"({"type":"note","name":"Wi-Fi","_folder":"Home"})"));
        QImage shot;
        QList<int> widths;
        QList<int> wants;
        int room = 0;
        QRect ticked, unticked;
        QCheckBox reference(QStringLiteral("x"));
        reference.setChecked(true);
        reference.show();
        // Read from the screen only once it is there: on a busy machine the
        // server may not have shown it yet, and its pixels would be those of
        // the window behind.
        QVERIFY(QTest::qWaitForWindowExposed(&reference));
        QImage ref = look(&reference);
        QStyleOptionButton opt;
        opt.initFrom(&reference);
        const QRect ref_box = reference.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, &reference);
        f.prompter.on_dialog = [&](QDialog& d) {
            d.show();
            if (!QTest::qWaitForWindowExposed(&d))
                return int(QDialog::Rejected);
            auto* t = d.findChild<QTableView*>();
            shot = look(t);
            keep(look(&d), QStringLiteral("import-preview"));
            for (int c = 1; c <= 4; ++c) {
                widths << t->columnWidth(c);
                wants << std::max(t->horizontalHeader()->sectionSizeHint(c), static_cast<QAbstractItemView*>(t)->sizeHintForColumn(c));
            }
            room = t->viewport()->width() - t->columnWidth(0);
            const QPoint off = t->viewport()->mapTo(t, QPoint(0, 0));
            ticked = t->visualRect(t->model()->index(1, 0)).translated(off);
            unticked = t->visualRect(t->model()->index(0, 0)).translated(off);
            return int(QDialog::Rejected);
        };
        QVERIFY(!w.pick_import(items, QStringLiteral("/x/export.csv")));
        QVERIFY(!shot.isNull());
        // Every column gets what it asks for, and they fill the table.
        QCOMPARE(widths[0] + widths[1] + widths[2] + widths[3], room);
        for (int c = 0; c < 4; ++c)
            QVERIFY2(widths[c] >= wants[c], qPrintable(QStringLiteral("column %1: %2 < %3").arg(c + 1).arg(widths[c]).arg(wants[c])));
        // The ticked box: filled like a check box, with the white tick
        // inside; the un-ticked one: the empty box. Left of the box, only
        // the cell's background.
        auto box_of = [](const QImage& img, QRect cell, const QColor& fill) {
            QRect r;
            for (int y = cell.top(); y <= cell.bottom(); ++y)
                for (int x = cell.left(); x <= cell.right(); ++x)
                    if (img.pixelColor(x, y) == fill)
                        r |= QRect(x, y, 1, 1);
            return r;
        };
        const QColor fill = at(ref, ref_box.topLeft() + QPoint(4, 4));
        QCOMPARE(fill, QColor("#2563eb"));
        const QRect box = box_of(shot, ticked, fill);
        QVERIFY2(box.width() >= 12 && box.width() <= 18, qPrintable(QString::number(box.width())));
        int white = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                white += test::luminance(shot.pixelColor(x, y)) > 0.8;
        QVERIFY2(white >= 6, qPrintable(QString::number(white)));
        const QColor ground = at(shot, QPoint(ticked.left() + 2, ticked.center().y()));
        for (int x = ticked.left() + 1; x < box.left() - 1; ++x)
            QCOMPARE(at(shot, QPoint(x, box.center().y())), ground);
        QVERIFY(box_of(shot, unticked, QColor("#0b1320")).width() >= 12);
    }

    // A combo box's drop-down button lies inside the rounded field: the
    // field's background and its border run on to the right end.
    void combo_box_button_inside_the_field()
    {
        QWidget top;
        top.setObjectName(QStringLiteral("page"));
        auto* lay = new QVBoxLayout(&top);
        auto* combo = new QComboBox;
        combo->addItems({QStringLiteral("Personal.vellkeep"), QStringLiteral("Work.vellkeep")});
        lay->addWidget(combo);
        top.resize(360, 80);
        top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        const QImage img = look(combo);
        keep(look(&top), QStringLiteral("combo-box"));
        const int y = img.height() / 2;
        // Inside the field, near its right end, above and below the arrow.
        for (int x = img.width() - 24; x < img.width() - 4; ++x) {
            QCOMPARE(at(img, QPoint(x, 5)), QColor("#0b1426"));
            QCOMPARE(at(img, QPoint(x, img.height() - 6)), QColor("#0b1426"));
        }
        // The top border is unbroken up to the rounded corner.
        for (int x = img.width() / 2; x < img.width() - 10; ++x)
            QCOMPARE(at(img, QPoint(x, 0)), QColor("#22324d"));
        // The chevron is there, in the muted text colour's family.
        double best = 1;
        for (int x = img.width() - 22; x < img.width() - 6; ++x)
            best = std::max(best, test::contrast(at(img, QPoint(x, y)), QColor("#0b1426")));
        QVERIFY2(best > 3, qPrintable(QString::number(best)));
    }

    // Standard dialog buttons have no pictures, like every other button.
    void dialog_buttons_have_no_icons()
    {
        QCOMPARE(qApp->style()->styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons), 0);
        QMessageBox mb(QMessageBox::Question, QStringLiteral("Delete"), QStringLiteral("Delete this entry?"),
                       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        mb.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mb));
        keep(look(&mb), QStringLiteral("message-box"));
        QDialogButtonBox bb(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Save);
        QList<QAbstractButton*> all = mb.buttons() + bb.buttons();
        QCOMPARE(all.size(), 6);
        for (QAbstractButton* b : all)
            QVERIFY2(b->icon().isNull(), qPrintable(b->text()));
    }

    // The file dialogs open large enough to read, within the screen, in a
    // folder that exists, with a name only where one is proposed.
    void file_dialogs_data()
    {
        QTest::addColumn<QString>("kind");     // "open", "save", "dir"
        QTest::addColumn<QString>("dir");      // below the home folder
        QTest::addColumn<QString>("folder");   // where it opens, below the home folder
        QTest::addColumn<QString>("name");     // the name box
        QTest::newRow("open in a missing Downloads") << "open" << "Downloads" << "" << "";
        QTest::newRow("open in a missing Pictures") << "open" << "Pictures" << "" << "";
        QTest::newRow("open in a folder") << "open" << "vaults" << "vaults" << "";
        QTest::newRow("open a file") << "open" << "vaults/Work.vellkeep" << "vaults" << "Work.vellkeep";
        QTest::newRow("save into a missing Desktop") << "save" << "Desktop/Keystead recovery key.txt" << ""
                                                     << "Keystead recovery key.txt";
        QTest::newRow("save two missing levels down") << "save" << "Documents/Vellicorde Tessary/My Vault.vellkeep"
                                                      << "" << "My Vault.vellkeep";
        QTest::newRow("save into a folder") << "save" << "vaults/new.json" << "vaults" << "new.json";
        QTest::newRow("save with a folder given") << "save" << "vaults" << "vaults" << "";
        QTest::newRow("folder, missing") << "dir" << "Backups" << "" << "";
    }
    void file_dialogs()
    {
        QFETCH(QString, kind);
        QFETCH(QString, dir);
        QFETCH(QString, folder);
        QFETCH(QString, name);
        test::TempHome home;
        QVERIFY(QDir().mkpath(home.path(QStringLiteral("vaults"))));
        QFile file(home.path(QStringLiteral("vaults/Work.vellkeep")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QWidget parent;
        parent.resize(400, 300);
        parent.show();
        QSize size;
        QString opened_in, name_box;
        int cut_columns = 0;
        test::on_modal([&](QWidget* m) {
            auto* d = qobject_cast<QFileDialog*>(m);
            QVERIFY(d);
            size = d->size();
            opened_in = d->directory().absolutePath();
            if (auto* e = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name_box = e->text();
            // Every column header reads whole.
            if (auto* files = d->findChild<QTreeView*>(QStringLiteral("treeView"))) {
                QHeaderView* head = files->header();
                for (int c = 0; c < head->count(); ++c)
                    if (!head->isSectionHidden(c))
                        cut_columns += head->sectionSize(c) < head->sectionSizeHint(c);
            }
            if (QTest::currentDataTag() == QByteArray("open in a missing Downloads"))
                keep(look(d), QStringLiteral("file-dialog-open"));
            d->reject();
        });
        const QString given = home.path(dir);
        QString r;
        if (kind == "open")
            r = prompter().open_file_name(&parent, QStringLiteral("Import"), given, QStringLiteral("All files (*)"));
        else if (kind == "save")
            r = prompter().save_file_name(&parent, QStringLiteral("Save"), given, QStringLiteral("All files (*)"));
        else
            r = prompter().existing_directory(&parent, QStringLiteral("Folder"), given);
        QVERIFY(r.isEmpty());
        QCOMPARE(opened_in, QDir(folder.isEmpty() ? home.root() : home.path(folder)).absolutePath());
        QCOMPARE(name_box, name);
        QCOMPARE(cut_columns, 0);
        const QSize room = parent.screen()->availableGeometry().size();
        QVERIFY2(size.width() <= room.width() && size.height() <= room.height(), qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
        QVERIFY2(size.width() >= std::min(860, room.width()) && size.height() >= std::min(540, room.height()),
                 qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
    }

    // The sign-in pages at 1024x640 with the PIN field where the system has
    // no security-key window, and without it where it has one.
    void pin_field_on_the_sign_in_pages_data()
    {
        QTest::addColumn<int>("api");    // the system's WebAuthn version
        QTest::newRow("no key window") << 0;
        QTest::newRow("system key window") << 4;
    }
    void pin_field_on_the_sign_in_pages()
    {
        QFETCH(int, api);
        platform::set_webauthn_api_version(api);
        test::TempHome home;
        Prefs prefs;
        {
            StartWindow s(prefs);
            s.resize(s.width(), 640);
            s.show();
            QVERIFY(QTest::qWaitForWindowExposed(&s));
            s.show_cloud();
            test::settle();
            const bool field = api == 0;
            QCOMPARE(s.c_pin->isVisible(), field);
            QCOMPARE(s.c_pin->echoMode(), QLineEdit::Password);
            QCOMPARE(s.c_pin->placeholderText(), QStringLiteral("Security key PIN"));
            // The field sits left of the key button, on its line, and the
            // page still fits: every field as tall as it asks to be.
            auto fits = [](QWidget* page) {
                QStringList low;
                for (QLineEdit* e : page->findChildren<QLineEdit*>())
                    if (e->isVisible() && e->height() < e->sizeHint().height())
                        low << e->placeholderText() + e->text();
                for (QPushButton* b : page->findChildren<QPushButton*>())
                    if (b->isVisible() && b->height() < b->sizeHint().height())
                        low << b->text();
                return low;
            };
            if (field) {
                QCOMPARE(s.c_pin->geometry().center().y(), s.c_key->geometry().center().y());
                QVERIFY(s.c_pin->geometry().right() < s.c_key->geometry().left());
                keep(look(&s), QStringLiteral("sign-in-pin"));
            }
            QCOMPARE(fits(s.p_cloud), QStringList());
            auto info = std::make_shared<TwoStepInfo>();
            info->offers = Json{{"webauthn", {{"challenge", "abc"}}}, {"totp", true}};
            s.show_twostep(info);
            test::settle();
            QCOMPARE(s.t_pin->isVisible(), field);
            if (field) {
                QCOMPARE(s.t_pin->geometry().center().y(), s.t_keybtn->geometry().center().y());
                keep(look(&s), QStringLiteral("two-step-pin"));
            }
            QCOMPARE(fits(s.p_twostep), QStringList());
            // Only codes offered: no PIN field.
            info->offers = Json{{"totp", true}};
            s.show_twostep(info);
            QVERIFY(!s.t_pin->isVisible());
        }
        platform::set_webauthn_api_version(-1);
    }
};

int main(int argc, char** argv)
{
    const bool have_x = vk::test::start_xvfb();
    int rc = 0;
    {
        QApplication app(argc, argv);
        TestControls t(have_x);
        rc = QTest::qExec(&t, argc, argv);
    }
    vk::test::stop_xvfb();
    return rc;
}

#include "test_controls.moc"
