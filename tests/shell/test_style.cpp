#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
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

#include "vellkeep/shell/style.h"
#include "vellkeep/shell/widgets.h"

using namespace vk;

namespace {

QStringList g_messages;
QtMessageHandler g_prev = nullptr;

void collect(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
{
    g_messages << msg;
    if (g_prev)
        g_prev(type, ctx, msg);
}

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
    void cleanupTestCase() { qInstallMessageHandler(g_prev); }

    void sheet_text()
    {
        QVERIFY(STYLE.startsWith('\n'));
        QVERIFY(STYLE.endsWith("}\n"));
        const QStringList lines = STYLE.mid(1, STYLE.size() - 2).split('\n');
        QCOMPARE(lines.size(), 71);
        QCOMPARE(lines[0], "* { font-family: 'Segoe UI', 'SF Pro Text', 'Inter', sans-serif; font-size: 10pt; color: #e8eef8; }");
        QCOMPARE(lines[1], "QMainWindow, QDialog, QWidget#page, QStackedWidget, QScrollArea > QWidget > QWidget { background: #0a1120; }");
        QCOMPARE(lines[27], "QPushButton#seg:checked { background: #3b82f6; border-color: #3b82f6; color: #ffffff; }");
        QCOMPARE(lines[47], "QPushButton#seclink { text-align: left; background: transparent; border: 0; border-left: 3px solid transparent; border-radius: 8px; padding: 8px 10px; color: #9fb0c9; font-weight: 650; }");
        QCOMPARE(lines[53], "QLabel#reckey { font-family: Consolas, Menlo, monospace; font-size: 13pt; border: 2px dashed #3b82f6; border-radius: 10px; padding: 12px; background: #0b1426; color: white; }");
        QCOMPARE(lines[70], "QMessageBox, QInputDialog { background: #0f192b; }");
        QCOMPARE(STYLE.count("#3b82f6"), 15);
        QCOMPARE(BLUE, "#3b82f6");
        for (const QString& l : lines)
            QVERIFY2(l.endsWith("; }") && l.count(" { ") == 1, qPrintable(l));
    }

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
        top.grab();
        QMenu menu;
        menu.addAction("a");
        menu.grab();
        QCoreApplication::processEvents();
        for (const QString& m : g_messages)
            QVERIFY2(!m.contains("Could not parse"), qPrintable(m));
    }

    void role_change_needs_repolish()
    {
        QWidget top;
        auto* v = new QVBoxLayout(&top);
        QPushButton* b = btn("Go");
        b->setMinimumSize(120, 40);
        v->addWidget(b);
        top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        const QPoint at(6, 20);
        QCOMPARE(pixel(b, at), QColor("#14213a"));
        b->setObjectName("primary");
        QCOMPARE(pixel(b, at), QColor("#14213a"));   // not matched again yet
        set_role(b, "primary");
        const QColor c = pixel(b, at);
        QVERIFY2(c.blue() > 200 && c.red() < 80, qPrintable(c.name()));
        set_role(b, "");
        QCOMPARE(pixel(b, at), QColor("#14213a"));
    }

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
            const QPoint inside = w->geometry().center() + QPoint(w->width() / 3, 0);
            // The card's vertical gradient at the same height, left of the child.
            const QPoint beside(8, inside.y());
            QCOMPARE(img.pixelColor(inside), img.pixelColor(beside));
            QVERIFY(img.pixelColor(inside) != QColor("#0a1120"));
        }
    }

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
};

QTEST_MAIN(TestStyle)
#include "test_style.moc"
