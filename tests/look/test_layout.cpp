// Long and foreign text in the entry list and the detail pane: the pane is
// never wider than its column whatever the entry holds, a long note shows
// its start at once and still copies whole, list rows keep both lines in
// every script, the side bar never scrolls sideways, and the editor's text
// boxes break a megabyte-long word without stalling.

#include <QtTest>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include "tests/items/itemsfixture.h"
#include "vellkeep/items/entrylist.h"
#include "vellkeep/core/vaultcore.h"
#include "vellkeep/items/listrules.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/fitlabel.h"
#include "vellkeep/shell/textbox.h"
#include "vellkeep/shell/ui.h"

using namespace vk;
using test::texts;
using test::tools;

namespace {

void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

const QString WORD = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08").repeated(8);

} // namespace

class TestLayout : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { apply_look(*qApp); }

    void long_text_never_widens_the_pane_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("shown");
        QTest::newRow("note") << "note" << "sha256:" + WORD;
        QTest::newRow("name") << "name" << WORD;
        QTest::newRow("username") << "username" << WORD;
        QTest::newRow("website") << "website" << "https://x.example/" + WORD;
        QTest::newRow("field") << "field" << WORD;
        QTest::newRow("revealed secret") << "password" << WORD;
    }
    void long_text_never_widens_the_pane()
    {
        QFETCH(QString, where);
        QFETCH(QString, shown);
        Json d = new_item("login");
        d["name"] = "L";
        const std::string text = u8(shown);
        if (where == "note")
            d["notes"] = text;
        else if (where == "name")
            d["name"] = text;
        else if (where == "username")
            d["login"]["username"] = text;
        else if (where == "website")
            d["login"]["uris"] = Json::array({text});
        else if (where == "field")
            d["fields"] = Json::array({Json{{"name", "Token"}, {"value", text}, {"hidden", false}}});
        else
            d["login"]["password"] = text;
        test::ItemsWindow h;
        h.w().selected = h.v.add(d);
        h.w().go("all");
        for (QToolButton* eye : tools(h.pane(), "Show / hide"))
            eye->click();
        settle();
        QScrollArea* pane = h.w().detail;
        QVERIFY(!pane->horizontalScrollBar()->isVisible());
        QVERIFY(pane->widget()->width() <= pane->viewport()->width());
        // The whole text stays in its label, and every button of its row
        // is inside the pane.
        QStringList all = texts(h.pane(), "value") + texts(h.pane(), "h1");
        QVERIFY2(all.contains(shown), qPrintable(all.join('|').left(200)));
        for (QToolButton* b : h.pane()->findChildren<QToolButton*>()) {
            const QRect r(b->mapTo(pane->viewport(), QPoint(0, 0)), b->size());
            QVERIFY2(pane->viewport()->rect().contains(r), qPrintable(b->toolTip()));
        }
        // A label that holds the word is no wider than the card it sits in.
        for (QLabel* l : h.pane()->findChildren<QLabel*>())
            if (l->text().contains(WORD))
                QVERIFY(l->width() <= 760);
    }

    // A 300-character name, a 200-character web address, a long folder name
    // and names in Arabic and Japanese: no page grows wider than the window,
    // and where a name is cut, its tooltip holds it whole.
    void long_names_fit_every_page_data()
    {
        QTest::addColumn<QString>("view");
        QTest::newRow("dashboard") << "page:home";
        QTest::newRow("health") << "page:health";
        QTest::newRow("authenticator") << "page:auth";
        QTest::newRow("list and detail") << "all";
        QTest::newRow("folder") << "folder";
        QTest::newRow("editor") << "editor";
    }
    void long_names_fit_every_page()
    {
        QFETCH(QString, view);
        test::ItemsWindow h;
        const QString folder = h.v.add_folder(QStringLiteral("Shared documents of the extended family ").repeated(3));
        const QString name = QStringLiteral("Quarterly supplier portal for the northern region ").repeated(6).left(300);
        Json d = new_item("login", folder);
        d["name"] = u8(name);
        d["login"]["password"] = "x";
        d["login"]["totp"] = "JBSWY3DPEHPK3PXP";
        d["login"]["uris"] = Json::array({u8(QStringLiteral("http://portal.example.com/") + QString("a/").repeated(87))});
        const QString id = h.v.add(d);
        for (const char* other : {"\u0627\u0644\u0628\u0646\u0643 \u0627\u0644\u0623\u0647\u0644\u064a",
                                  "\u4e09\u83f1UFJ\u9280\u884c \u30a4\u30f3\u30bf\u30fc\u30cd\u30c3\u30c8"}) {
            Json o = new_item("login");
            o["name"] = other;
            o["login"]["password"] = "x";
            h.v.add(o);
        }
        MainWindow& w = h.w();
        if (view == "editor") {
            w.go("all");
            w.edit(id);
        } else if (view == "folder") {
            w.go("folder:" + folder);
        } else {
            w.selected = id;
            w.go(view);
        }
        settle();
        for (QScrollArea* a : {w.p_other, w.detail}) {
            if (!a->isVisible() || !a->widget())
                continue;
            QVERIFY2(!a->horizontalScrollBar()->isVisible() && a->widget()->width() <= a->viewport()->width(),
                     qPrintable(QStringLiteral("%1 > %2").arg(a->widget()->width()).arg(a->viewport()->width())));
        }
        // Each cut name, wherever it shows, is whole in its tooltip.
        QWidget* shown = w.pages->currentWidget() == w.p_other ? w.p_other->widget() : w.p_vault;
        int cut = 0;
        for (QWidget* x : shown->findChildren<QWidget*>()) {
            if (!x->isVisible())
                continue;
            QString text;
            if (auto* b = qobject_cast<QPushButton*>(x))
                text = b->text();
            else if (auto* l = qobject_cast<QLabel*>(x); l && !l->wordWrap())
                text = l->text();
            if (!text.contains(name.left(60)))
                continue;
            ++cut;
            QVERIFY2(x->toolTip().contains(name), qPrintable(x->metaObject()->className() + (": " + x->toolTip().left(40))));
        }
        if (view != "editor" && view != "all" && view != "folder")
            QVERIFY(cut > 0);
    }

    // A username in a right-to-left script starts at the left, under its
    // caption, as any other value does.
    void right_to_left_value_lines_up_with_its_label_data()
    {
        QTest::addColumn<QString>("username");
        QTest::newRow("arabic") << QString::fromUtf8("\u0645\u062d\u0645\u062f.\u0627\u0644\u0639\u0644\u064a");
        QTest::newRow("hebrew") << QString::fromUtf8("\u05d3\u05d5\u05d3 \u05db\u05d4\u05df");
        QTest::newRow("latin") << "alice@example.com";
    }
    void right_to_left_value_lines_up_with_its_label()
    {
        QFETCH(QString, username);
        test::ItemsWindow h;
        Json d = new_item("login");
        d["name"] = "Bank";
        d["login"]["username"] = u8(username);
        h.w().selected = h.v.add(d);
        h.w().go("all");
        settle();
        QLabel* value = nullptr;
        for (QLabel* l : h.pane()->findChildren<QLabel*>())
            if (l->objectName() == "value" && l->text() == username)
                value = l;
        QVERIFY(value);
        // The first column with text in it.
        const QImage img = value->grab().toImage();
        int first = img.width();
        for (int x = 0; x < img.width() && first == img.width(); ++x)
            for (int y = 0; y < img.height(); ++y)
                if (qGray(img.pixel(x, y)) > 150) {
                    first = x;
                    break;
                }
        QVERIFY2(first < 12, qPrintable(QStringLiteral("text starts at %1 of %2").arg(first).arg(img.width())));
    }

    // The editor's fixed-height boxes show whole lines: the last line that
    // fits is not cut through its letters.
    void text_boxes_show_whole_lines_data()
    {
        QTest::addColumn<int>("height");
        QTest::newRow("websites") << 60;
        QTest::newRow("notes of a login") << 90;
        QTest::newRow("notes of a note") << 220;
        QTest::newRow("odd") << 73;
    }
    void text_boxes_show_whole_lines()
    {
        QFETCH(int, height);
        QWidget top;
        auto* lay = new QVBoxLayout(&top);
        auto* box = new TextBox;
        box->setFixedHeight(height);
        // A long address first: while it is laid out, a scroll bar comes
        // and goes.
        box->set_text(QStringLiteral("https://portal.northern-region.example.com/") +
                      QStringLiteral("account/settings/").repeated(10) + QLatin1Char('\n') +
                      QStringLiteral("https://portal.example.com/account\n").repeated(20));
        lay->addWidget(box);
        top.resize(400, 300);
        top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        settle();
        const int line = box->fontMetrics().lineSpacing();
        for (int scrolled : {0, 3}) {
            box->verticalScrollBar()->setValue(scrolled);
            settle();
            // Where the lines lie in the view, and where the view ends.
            const int view = box->viewport()->height();
            const QRect r = box->cursorRect(box->cursorForPosition(QPoint(4, view - 1)));
            // (The cursor's box reaches one pixel into the line's leading.)
            QVERIFY2(r.bottom() <= view || r.top() >= view,
                     qPrintable(QStringLiteral("line %1..%2 in a view of %3 (line %4)")
                                    .arg(r.top()).arg(r.bottom()).arg(view).arg(line)));
        }
    }

    void long_note_shows_its_start_and_copies_whole_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("whole");
        QTest::newRow("short") << 1500 << true;
        QTest::newRow("at the limit") << 2000 << true;
        QTest::newRow("long") << 200000 << false;
    }
    void long_note_shows_its_start_and_copies_whole()
    {
        QFETCH(int, length);
        QFETCH(bool, whole);
        // Lines with Windows line ends and characters beyond the BMP, so a
        // copy must give back exactly these bytes.
        QString note;
        int n = 0;
        while (note.size() < length)
            note += QStringLiteral("Line %1 \U0001F511 with words that make it about as long as a line of a letter\r\n").arg(n++);
        note.truncate(length);
        Json d = new_item("note");
        d["name"] = "Long";
        d["notes"] = u8(note);
        test::ItemsWindow h;
        h.w().selected = h.v.add(d);
        h.w().go("all");
        const QStringList values = texts(h.pane(), "value");
        QCOMPARE(values.size(), 1);
        const QList<QToolButton*> copy_all = [&] {
            QList<QToolButton*> out;
            for (QToolButton* b : tools(h.pane(), "Copy"))
                if (b->text().contains("whole note"))
                    out << b;
            return out;
        }();
        if (whole) {
            QCOMPARE(values[0], note);
            QVERIFY(copy_all.isEmpty());
            return;
        }
        QVERIFY(values[0].size() <= 2000);
        QVERIFY(note.startsWith(values[0]));
        QVERIFY(!values[0].back().isHighSurrogate());
        QVERIFY(texts(h.pane(), "muted").join('\n').contains("This note is long"));
        QCOMPARE(copy_all.size(), 1);
        copy_all[0]->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), note);
    }

    void rows_keep_both_lines_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("latin") << "Bank";
        QTest::newRow("cjk") << "銀行口座 東京";
        QTest::newRow("cjk second") << "東";
        QTest::newRow("emoji") << "\U0001F511 Keys";
        QTest::newRow("cyrillic") << "Банк";
        QTest::newRow("arabic") << "بنك";
    }
    void rows_keep_both_lines()
    {
        QFETCH(QString, name);
        test::ItemsWindow h;
        Json d = new_item("login");
        d["name"] = u8(name);
        d["login"]["username"] = "tanaka@example.jp";
        h.v.add(d);
        h.w().go("all");
        settle();
        EntryList* list = h.w().items;
        const QRect r = list->visualRect(list->model()->index(0, 0));
        QVERIFY(r.height() >= 50);
        // The username is drawn: light pixels in the row's lower half.
        const QImage img = list->viewport()->grab().toImage();
        int light = 0;
        for (int y = r.top() + r.height() / 2 + 2; y < r.bottom(); ++y)
            for (int x = r.left(); x < r.right(); ++x)
                if (qGray(img.pixel(x, y)) > 150)
                    ++light;
        QVERIFY2(light > 150, qPrintable(QStringLiteral("%1 light pixels in a %2 px row").arg(light).arg(r.height())));
    }

    void side_bar_never_scrolls_sideways()
    {
        test::ItemsWindow h;
        h.v.add_folder(QStringLiteral("A folder with a very long name that does not fit into the side bar at all"));
        h.w().go("page:home");
        settle();
        QCOMPARE(h.w().nav->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(!h.w().nav->horizontalScrollBar()->isVisible());
    }

    // A one-line FitLabel draws a text that fits exactly where a QLabel
    // would, also with a frame from the style sheet (the authenticator
    // tiles' headings have a bottom border, which gives QLabel an indent).
    void fit_label_draws_like_a_label_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::newRow("plain") << "QLabel { color: white; background: black; }";
        QTest::newRow("tile heading") << "QLabel { color: white; background: black; border-bottom: 1px solid red; padding-bottom: 8px; margin-bottom: 4px; }";
        QTest::newRow("padding") << "QLabel { color: white; background: black; border: 2px solid red; padding: 3px; }";
    }
    void fit_label_draws_like_a_label()
    {
        QFETCH(QString, sheet);
        QLabel plain("Heading");
        QLabel* fit = fit_lbl("Heading");
        for (QLabel* l : {&plain, fit}) {
            l->setStyleSheet(sheet);
            l->resize(200, 36);
        }
        const QImage a = plain.grab().toImage(), b = fit->grab().toImage();
        delete fit;
        QCOMPARE(b, a);
    }

    void editor_breaks_a_megabyte_word()
    {
        test::ItemsWindow h;
        Json d = new_item("note");
        d["name"] = "Dump";
        d["notes"] = std::string(1 << 20, 'a');
        const QString big = h.v.add(d);
        const QString small = h.v.add(Json{{"type", "note"}, {"name", "Plain"}, {"notes", "short words"}});
        h.w().go("all");
        h.w().edit(big);
        auto notes_box = [&] { return static_cast<TextBox*>(h.pane()->findChildren<QPlainTextEdit*>().value(0)); };
        QCOMPARE(notes_box()->wordWrapMode(), QTextOption::WrapAnywhere);
        QCOMPARE(notes_box()->text().size(), 1 << 20);
        h.w().edit(small);
        QCOMPARE(notes_box()->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
        // Pasting such a word switches the box before the text goes in.
        QGuiApplication::clipboard()->setText(QString(5000, 'k'));
        notes_box()->paste();
        QCOMPARE(notes_box()->wordWrapMode(), QTextOption::WrapAnywhere);
        QVERIFY(notes_box()->text().contains(QString(5000, 'k')));
    }

    // A 2 MB note on one line, edited by keys in the middle and at its end
    // and saved: the vault gets exactly the note with those edits, and a
    // note left alone keeps its own line ends.
    void editor_saves_a_huge_line_exactly_data()
    {
        QTest::addColumn<bool>("touch");
        QTest::newRow("edited") << true;
        QTest::newRow("left alone") << false;
    }
    void editor_saves_a_huge_line_exactly()
    {
        QFETCH(bool, touch);
        test::ItemsWindow h;
        const QString hex = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
        const QString line = hex.repeated(2 * 1024 * 1024 / hex.size());
        const QString note = QStringLiteral("dump:\r\n") + line + QStringLiteral("\r\nend");
        Json d = new_item("note");
        d["name"] = "Dump";
        d["notes"] = u8(note);
        const QString id = h.v.add(d);
        h.w().go("all");
        h.w().edit(id);
        auto* box = static_cast<TextBox*>(h.pane()->findChildren<QPlainTextEdit*>().value(0));
        QVERIFY(box->joined_blocks() > 100);
        QString want = note;
        if (touch) {
            // Into the middle of the line, then a line break after its end.
            QTextCursor c(box->document());
            const QTextBlock mid = box->document()->findBlockByNumber(200);
            c.setPosition(mid.position());
            box->setTextCursor(c);
            int at = mid.position();
            for (QTextBlock b = box->document()->begin(); b != mid.next(); b = b.next())
                at -= TextBox::continues(b);
            QTest::keyClicks(box, "XY");
            QTest::keyClick(box, Qt::Key_Backspace);
            box->moveCursor(QTextCursor::End);
            QTest::keyClick(box, Qt::Key_Return);
            QTest::keyClicks(box, "!");
            want = QStringLiteral("dump:\n") + line + QStringLiteral("\nend\n!");
            want.insert(at, u'X');
        }
        QPushButton* save = nullptr;
        for (QPushButton* b : h.pane()->findChildren<QPushButton*>())
            if (b->text() == "Save")
                save = b;
        QVERIFY(save);
        save->click();
        QCOMPARE(member_text(member(*h.v.get(id), "d"), "notes"), want);
    }
};

QTEST_MAIN(TestLayout)
#include "test_layout.moc"
