/*
 * Checks the application's style sheet as text and by the pixels of real widgets. initTestCase()
 * sets the sheet on qApp once and routes Qt's messages through collect(); the tests that follow
 * rely on both. Most build a few widgets, wait until they are exposed, grab them and compare
 * colours, either exactly or by contrast and luminance. The last test goes through apply_look()
 * and checks the icons of message boxes.
 */
#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <QComboBox>
#include <QFrame>
#include <QListView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "tests/support/pixels.h"
#include "vellkeep/shell/style.h"
#include "vellkeep/shell/widgets.h"

using namespace vk;
using test::contrast;
using test::difference;
using test::ground_and_ink;
using test::luminance;

namespace {

// Global because a Qt message handler is a plain function with no user data. It grows over the
// run, so a test that reads it clears it first.
QStringList g_messages;
QtMessageHandler g_prev = nullptr;

// Passes each message on after storing it, so the usual log output is kept. The null check covers
// a message that arrives before g_prev has been assigned.
void collect(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
{
    g_messages << msg;
    if (g_prev)
        g_prev(type, ctx, msg);
}

// Renders the widget afresh on each call, so a state change shows up without waiting for a
// repaint. The point indexes image pixels, which match widget coordinates at a device pixel ratio
// of 1.
QColor pixel(QWidget* w, QPoint p)
{
    return w->grab().toImage().pixelColor(p);
}

} // namespace

class TestStyle : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        g_prev = qInstallMessageHandler(collect);
        qApp->setStyleSheet(STYLE);
    }
    // Puts the earlier handler back, so messages after the tests no longer reach collect().
    void cleanupTestCase() { qInstallMessageHandler(g_prev); }

    void sheet_text()
    {
        QVERIFY(STYLE.startsWith('\n'));
        QVERIFY(STYLE.endsWith("}\n"));
        // Drops the first and last line feed so that split() yields no empty entries. For "\nA
        // }\nB }\n", 9 characters long, mid(1, 7) leaves "A }\nB }" and so two rules.
        const QStringList all = STYLE.mid(1, STYLE.size() - 2).split('\n');
        // The 71 rules of the dark look come first; the rules after them
        // only fill in what those leave to the platform.
        QVERIFY(all.size() > 71);
        // Indexes count from 0, so lines[70] is the last of the 71. A rule inserted among them
        // shifts the indexes below; new rules belong after them.
        const QStringList lines = all.mid(0, 71);
        QCOMPARE(lines[0], "* { font-family: 'Segoe UI', 'SF Pro Text', 'Inter', sans-serif; font-size: 10pt; color: #e8eef8; }");
        QCOMPARE(lines[1], "QMainWindow, QDialog, QWidget#page, QStackedWidget, QScrollArea > QWidget > QWidget { background: #0a1120; }");
        QCOMPARE(lines[27], "QPushButton#seg:checked { background: #3b82f6; border-color: #3b82f6; color: #ffffff; }");
        QCOMPARE(lines[47], "QPushButton#seclink { text-align: left; background: transparent; border: 0; border-left: 3px solid transparent; border-radius: 8px; padding: 8px 10px; color: #9fb0c9; font-weight: 650; }");
        QCOMPARE(lines[53], "QLabel#reckey { font-family: Consolas, Menlo, monospace; font-size: 13pt; border: 2px dashed #3b82f6; border-radius: 10px; padding: 12px; background: #0b1426; color: white; }");
        QCOMPARE(lines[70], "QMessageBox, QInputDialog { background: #0f192b; }");
        // Counts occurrences, not rules: lines[27] alone has two. Changing the accent colour in
        // one of these rules means changing this number.
        QCOMPARE(lines.join('\n').count("#3b82f6"), 15);
        QCOMPARE(BLUE, "#3b82f6");
        // Holds for the added rules too: one rule to a line, a single opening brace with a space
        // on both sides, and a semicolon after the last declaration. "a { b: c }" would fail for
        // want of that semicolon.
        for (const QString& l : all)
            QVERIFY2(l.endsWith("; }") && l.count(" { ") == 1, qPrintable(l));
    }

    // Qt reports a bad sheet as a warning when it is applied to a widget, not as an error to the
    // caller. So this puts many kinds of widget and object name on show and then searches the
    // collected messages.
    void every_widget_parses_cleanly()
    {
        g_messages.clear();
        QWidget top;
        top.setObjectName("page");
        auto* v = new QVBoxLayout(&top);
        const QStringList label_roles = {"sidefoot", "h1", "h2", "muted", "warn", "code", "reckey",
                                         "fieldlabel", "value", "tilelabel", "tilevalue", ""};
        for (const QString& r : label_roles)
            v->addWidget(lbl("text", r));
        for (const QString& r : QStringList{"sidelogo", "seg", "primary", "danger", "lock", "seclink", ""}) {
            QPushButton* b = btn("b", {}, r);
            b->setCheckable(true);
            // Checked, so that the rules for the checked state come into play as well as those for
            // the role.
            b->setChecked(true);
            v->addWidget(b);
        }
        auto* disabled = btn("off");
        disabled->setEnabled(false);
        v->addWidget(disabled);
        for (const QString& r : QStringList{"side", "bar", "listhead", "page"}) {
            auto* w = new QWidget;
            w->setObjectName(r);
            w->setAttribute(Qt::WA_StyledBackground);
            v->addWidget(w);
        }
        v->addWidget(card({lbl("Heading", "h2"), new QCheckBox("c")}));
        auto* idx = new QFrame;
        idx->setObjectName("secindex");
        v->addWidget(idx);
        for (const QString& r : QStringList{"nav", "items"}) {
            auto* lw = new QListWidget;
            lw->setObjectName(r);
            lw->addItems({"one", "two"});
            // A current row is also selected, which brings in the look of a selected item.
            lw->setCurrentRow(0);
            v->addWidget(lw);
        }
        v->addWidget(new QLineEdit("x"));
        v->addWidget(new QPlainTextEdit("x"));
        auto* combo = new QComboBox;
        combo->addItems({"a", "b"});
        v->addWidget(combo);
        v->addWidget(new QSpinBox);
        auto* table = new QTableWidget(2, 2);
        auto* it = new QTableWidgetItem("x");
        it->setCheckState(Qt::Checked);
        table->setItem(0, 0, it);
        v->addWidget(table);
        v->addWidget(new QToolButton);
        auto* bar = new QProgressBar;
        // Half of the default range of 0 to 100, so both the filled and the empty part are drawn.
        bar->setValue(50);
        v->addWidget(bar);
        v->addWidget(new QSlider(Qt::Horizontal));
        auto* stack = new QStackedWidget;
        stack->addWidget(new QLabel("s"));
        v->addWidget(stack);
        auto* sc = new QScrollArea;
        sc->setWidget(new QLabel("inside"));
        v->addWidget(sc);
        top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        // Grabbing forces a full paint of the tree. The menu below is grabbed without being popped
        // up, which would need a window of its own.
        top.grab();
        QMenu menu;
        menu.addAction("a");
        menu.grab();
        QCoreApplication::processEvents();
        for (const QString& m : g_messages)
            QVERIFY2(!m.contains("Could not parse"), qPrintable(m));
    }

    // Qt matches `#name` selectors when a widget is polished, and a later setObjectName() does not
    // repeat that. The test shows the old colour surviving a bare rename, then set_role() bringing
    // in the new look and, with an empty role, the plain one again.
    void role_change_needs_repolish()
    {
        QWidget top;
        auto* v = new QVBoxLayout(&top);
        QPushButton* b = btn("Go");
        b->setMinimumSize(120, 40);
        v->addWidget(b);
        top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        // Near the left edge at mid-height: inside the border but clear of the centred label.
        const QPoint at(6, 20);
        QCOMPARE(pixel(b, at), QColor("#14213a"));
        b->setObjectName("primary");
        QCOMPARE(pixel(b, at), QColor("#14213a"));   // not matched again yet
        set_role(b, "primary");
        const QColor c = pixel(b, at);
        // A range instead of an exact colour, so the test asks for a strong blue and leaves its
        // precise shade open.
        QVERIFY2(c.blue() > 200 && c.red() < 80, qPrintable(c.name()));
        set_role(b, "");
        QCOMPARE(pixel(b, at), QColor("#14213a"));
    }

    // Both labels have the same role and differ just in having a card around them. The gap between
    // rect() and contentsRect() is the space the sheet reserves below the text, so it is 0 where
    // the underline rule does not match.
    void h2_underline_only_inside_card()
    {
        QWidget top;
        auto* v = new QVBoxLayout(&top);
        QLabel* inside = lbl("In card", "h2");
        QLabel* outside = lbl("Outside", "h2");
        v->addWidget(card({inside}));
        v->addWidget(outside);
        top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        // 1px border + 8px padding below the text, 4px margin.
        QCOMPARE(inside->rect().bottom() - inside->contentsRect().bottom(), 13);
        QCOMPARE(outside->rect().bottom() - outside->contentsRect().bottom(), 0);
    }

    void card_content_is_transparent()
    {
        QWidget top;
        auto* v = new QVBoxLayout(&top);
        QLabel* l = lbl("");
        l->setMinimumSize(120, 60);
        auto* cb = new QCheckBox("");
        cb->setMinimumSize(120, 30);
        QFrame* c = card({l, cb});
        v->addWidget(c);
        top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        const QImage img = c->grab().toImage();
        for (QWidget* w : {static_cast<QWidget*>(l), static_cast<QWidget*>(cb)}) {
            // Five sixths of the way across the child, well clear of the check box's indicator at
            // the left. geometry() is in the card's coordinates, as is the grabbed image.
            const QPoint inside = w->geometry().center() + QPoint(w->width() / 3, 0);
            // The card's vertical gradient at the same height, left of the child.
            const QPoint beside(8, inside.y());
            QCOMPARE(img.pixelColor(inside), img.pixelColor(beside));
            // The first comparison would also pass if the card painted nothing and the window
            // colour showed at both points; this rules that out.
            QVERIFY(img.pixelColor(inside) != QColor("#0a1120"));
        }
    }

    // The body has no object name, so it gets its colour through `QScrollArea > QWidget >
    // QWidget`: the viewport is the first QWidget and the body the second.
    void scroll_content_has_window_background()
    {
        QScrollArea sc;
        auto* body = new QWidget;
        body->setMinimumSize(200, 200);
        sc.setWidget(body);
        sc.resize(200, 200);
        sc.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sc));
        QCOMPARE(pixel(body, QPoint(50, 50)), QColor("#0a1120"));
    }

    void disabled_buttons_look_disabled_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("checked");
        // The plain button has an empty role, which would make an empty row name, so it is listed
        // as "plain".
        for (const char* r : {"", "primary", "danger", "lock", "seg", "seclink", "sidelogo"})
            QTest::newRow(*r ? r : "plain") << QString(r) << false;
        QTest::newRow("seg checked") << "seg" << true;
    }
    void disabled_buttons_look_disabled()
    {
        QFETCH(QString, role);
        QFETCH(bool, checked);
        QWidget top;
        top.setObjectName("page");
        auto* v = new QVBoxLayout(&top);
        QPushButton* on = btn("Create vault", {}, role);
        QPushButton* off = btn("Create vault", {}, role);
        for (QPushButton* b : {on, off}) {
            // Setting the checked state has no effect on a button that is not checkable, so the
            // order matters. Rows with checked false keep an ordinary button.
            b->setCheckable(checked);
            b->setChecked(checked);
            // Equal sizes let difference() compare the two images point by point.
            b->setFixedSize(160, 40);
            v->addWidget(b);
        }
        off->setEnabled(false);
        top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        const QImage a = on->grab().toImage(), b = off->grab().toImage();
        // Not a shade apart: plainly another look (the text alone moves the
        // mean by about 3).
        const double d = difference(a, b);
        QVERIFY2(d > 6, qPrintable(QString::number(d)));
        // The label of a disabled button stays readable but is dimmer.
        const auto [ground_on, ink_on] = ground_and_ink(a);
        const auto [ground_off, ink_off] = ground_and_ink(b);
        QVERIFY2(contrast(ink_off, ground_off) >= 2, qPrintable(ink_off.name() + " on " + ground_off.name()));
        // Relative to the same role when enabled, as the roles start from different contrasts.
        // Together with the floor of 2 this bounds the dimming on both sides.
        QVERIFY(contrast(ink_off, ground_off) < contrast(ink_on, ground_on));
    }

    // The entry list paints its rows itself: switched off, its text must dim
    // like every other disabled control, and stay readable.
    void disabled_entry_list_looks_disabled()
    {
        QStandardItemModel model;
        for (const char* t : {"Bank of Example", "Mail", "Work VPN"})
            model.appendRow(new QStandardItem(t));
        QListView on, off;
        // Both views show one model, so the rows are the same and the enabled state is what
        // differs. The model is declared first and outlives them.
        for (QListView* l : {&on, &off}) {
            l->setObjectName("items");
            l->setModel(&model);
            l->resize(260, 160);
            l->show();
            QVERIFY(QTest::qWaitForWindowExposed(l));
        }
        off.setEnabled(false);
        // The rows are painted on the viewport; grabbing that leaves the view's own frame out of
        // the colours.
        const QImage a = on.viewport()->grab().toImage(), b = off.viewport()->grab().toImage();
        const auto [ground_on, ink_on] = ground_and_ink(a);
        const auto [ground_off, ink_off] = ground_and_ink(b);
        QVERIFY2(contrast(ink_off, ground_off) >= 2, qPrintable(ink_off.name() + " on " + ground_off.name()));
        // If the enabled list has a contrast of 12, the disabled one must stay below 9.
        QVERIFY2(contrast(ink_off, ground_off) < 0.75 * contrast(ink_on, ground_on),
                 qPrintable(ink_off.name() + " vs " + ink_on.name()));
    }

    void item_views_and_file_dialog_are_readable()
    {
        QTemporaryDir dir;
        for (const char* f : {"Personal.vellkeep", "Work.vellkeep", "notes.txt"}) {
            QFile file(dir.filePath(f));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QFileDialog dlg(nullptr, "Open vault", dir.path(), "Keystead vault (*.vellkeep)");
        // A native dialog is not made of Qt widgets, so findChild() would find no views in it and
        // the sheet would not apply.
        dlg.setOption(QFileDialog::DontUseNativeDialog);
        dlg.resize(720, 420);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // The file list (detail or list mode, whichever shows) and the side
        // panel: dark, with light text on it.
        auto* files = dlg.findChild<QAbstractItemView*>("treeView");
        if (!files || !files->isVisible())
            files = dlg.findChild<QAbstractItemView*>("listView");
        QVERIFY(files && files->isVisible());
        // The file model reads the folder in the background, so the rows are polled for. The two
        // vault files match the filter and are enough to go on.
        QTRY_VERIFY(files->model()->rowCount(files->rootIndex()) >= 2);
        // "files" stands for the view chosen above, whichever mode is on; "sidebar" is a real
        // object name and is looked up.
        for (const char* name : {"files", "sidebar"}) {
            auto* view = QByteArray(name) == "files" ? files : dlg.findChild<QAbstractItemView*>(name);
            QVERIFY2(view, name);
            const QImage img = view->viewport()->grab().toImage();
            const auto [ground, ink] = ground_and_ink(img);
            QVERIFY2(luminance(ground) < 0.05, qPrintable(QString(name) + " " + ground.name()));
            QVERIFY2(contrast(ink, ground) >= 7, qPrintable(QString(name) + " " + ink.name() + " on " + ground.name()));
        }
        // A plain tree view too, with its selected row marked.
        QStandardItemModel model;
        for (const char* t : {"One", "Two", "Three"})
            model.appendRow(new QStandardItem(t));
        QTreeView tree;
        tree.setModel(&model);
        tree.resize(300, 200);
        tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree));
        tree.setCurrentIndex(model.index(1, 0));
        const QImage img = tree.viewport()->grab().toImage();
        const QRect r = tree.visualRect(model.index(1, 0));
        // Close to the right edge, past the short text, so the pixel shows the selection's fill.
        const QColor sel = img.pixelColor(r.right() - 4, r.center().y());
        QCOMPARE(sel, QColor("#1d3a6e"));
        QVERIFY(luminance(img.pixelColor(r.right() - 4, r.bottom() + 30)) < 0.05);
    }

    void one_check_box_look()
    {
        QWidget top;
        top.setObjectName("page");
        auto* v = new QVBoxLayout(&top);
        auto* plain = new QCheckBox("Plain");
        auto* inside = new QCheckBox("In a card");
        auto* own = new QCheckBox("With its own sheet");
        // A widget's own sheet is combined with the application's. This one sets padding and
        // colour but nothing for the indicator, which must therefore keep the common look.
        own->setStyleSheet("QCheckBox { padding: 8px; color: #fbbf24; }");
        v->addWidget(plain);
        v->addWidget(card({inside}));
        v->addWidget(own);
        top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        QList<QColor> boxes, ticked;
        for (QCheckBox* cb : {plain, inside, own}) {
            QStyleOptionButton opt;
            opt.initFrom(cb);
            // Asks the style where the indicator lies, because the padding of the third box moves
            // it.
            const QRect ind = cb->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, cb);
            QCOMPARE(ind.size(), QSize(18, 18));
            // Off the middle of the box: an 18 px square at the origin has its centre at (8, 8),
            // so the sample is taken at (4, 4). The same point is read again after ticking.
            boxes << pixel(cb, ind.center() + QPoint(-4, -4));
            cb->setChecked(true);
            ticked << pixel(cb, ind.center() + QPoint(-4, -4));
        }
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(boxes[i], QColor("#0b1320"));
            QCOMPARE(ticked[i], QColor("#2563eb"));
        }
    }

    void message_boxes_show_the_painted_icons()
    {
        for (auto sp : {QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxWarning,
                        QStyle::SP_MessageBoxCritical, QStyle::SP_MessageBoxQuestion})
            QVERIFY(!message_icon(sp).isNull());
        // A standard icon that is not one of the four message kinds gives a null icon.
        QVERIFY(message_icon(QStyle::SP_DirIcon).isNull());
        // Must come before the boxes are made, since a QMessageBox takes its icon from the style
        // in force. The sheet has to be the same one the other tests use.
        apply_look(*qApp);
        QCOMPARE(qApp->styleSheet(), STYLE);
        const QList<std::pair<QMessageBox::Icon, QColor>> kinds = {
            {QMessageBox::Critical, QColor("#ef4444")},
            {QMessageBox::Warning, QColor("#f59e0b")},
            {QMessageBox::Question, QColor("#8b5cf6")},
            {QMessageBox::Information, QColor("#2563eb")},
        };
        for (const auto& [icon, colour] : kinds) {
            QMessageBox mb(icon, "Couldn't save", "The disk is full.");
            const QImage img = mb.iconPixmap().toImage();
            QVERIFY(!img.isNull());
            // The badge's colour, left of its mark.
            QCOMPARE(img.pixelColor(img.width() / 4, img.height() * 3 / 4 - (icon == QMessageBox::Warning ? 2 : img.height() / 8)), colour);
        }
    }
};

QTEST_MAIN(TestStyle)
#include "test_style.moc"
