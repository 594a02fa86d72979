/*
 * Builds small pages of cards in a QVBoxLayout, hands them to section_menu() and checks the
 * header, link index and scrolled body that come back. Tests share build(), which shows the menu
 * and collects its links, cards and scroll area in a Built. Clicks and scroll bar moves are then
 * compared with the checked link. Page and layout are declared before the Built, so the menu is
 * destroyed first.
 */
#include <QtTest>

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "vellkeep/core/clock.h"
#include "vellkeep/shell/pageinfo.h"
#include "vellkeep/shell/sectionmenu.h"
#include "vellkeep/shell/style.h"
#include "vellkeep/shell/widgets.h"

using namespace vk;

namespace {

// The default height makes a few cards overflow the 600 px window that build() sets. An empty
// title leaves out the h2 label, and such a card gets no link.
QFrame* tall_card(const QString& title, int h = 320)
{
    QLabel* filler = lbl("body text");
    filler->setMinimumHeight(h);
    if (title.isEmpty())
        return card({filler});
    return card({lbl(title, "h2"), filler});
}

// The menu is owned here; the other pointers refer to widgets in its tree and die with it. Links
// and cards need not share indexes, since an untitled card has no link.
struct Built {
    std::unique_ptr<QWidget> menu;
    QList<QPushButton*> links;
    QList<QFrame*> cards;   // all cards in body order
    QScrollArea* sc = nullptr;
    QWidget* body = nullptr;
};

// The source layout must be filled before this call, as the menu is made from what it holds at
// that moment.
Built build(QVBoxLayout* lay, QWidget* page)
{
    Built b;
    b.menu.reset(section_menu(page, lay));
    b.sc = b.menu->findChild<QScrollArea*>();
    b.body = b.sc->widget();
    for (QPushButton* p : b.menu->findChildren<QPushButton*>())
        if (p->objectName() == "seclink")
            b.links << p;
    // A spacer has no widget, so the cast gives null and skips it. QLabel derives from QFrame, so
    // a label left in the body would land in this list and fail the comparisons.
    for (int i = 0; i < b.body->layout()->count(); ++i)
        if (auto* f = qobject_cast<QFrame*>(b.body->layout()->itemAt(i)->widget()))
            b.cards << f;
    b.menu->resize(900, 600);
    b.menu->show();
    return b;
}

// Gives the index of the checked link, -1 for none and -2 for several. With links 0 and 3 both
// checked, count is 2 and the result is -2, so comparing with an index also proves that no other
// link is lit.
int checked(const Built& b)
{
    int n = -1, count = 0;
    for (int i = 0; i < b.links.size(); ++i)
        if (b.links[i]->isChecked()) {
            n = i;
            ++count;
        }
    return count > 1 ? -2 : n;
}

// Measured in body coordinates, which equals the scroll bar value that brings the card to the top
// of the view.
int top_of(const Built& b, QFrame* c) { return c->mapTo(b.body, QPoint(0, 0)).y(); }

} // namespace

class TestSectionMenu : public QObject {
    Q_OBJECT
private slots:
    void builds_header_index_and_body()
    {
        QWidget page;
        auto* lay = new QVBoxLayout(&page);
        QWidget* head = page_head("x", "#f97316", "Settings", "line");
        lay->addWidget(head);
        QFrame* c1 = tall_card("Vault file");
        QFrame* untitled = tall_card("");
        // Two headings in one card: the first names the link and the second adds none.
        QFrame* two = card({lbl("First title", "h2"), lbl("Second title", "h2")});
        auto* stray = lbl("not carried over");
        lay->addWidget(c1);
        lay->addWidget(untitled);
        lay->addWidget(stray);
        lay->addSpacing(20);
        lay->addWidget(two);
        Built b = build(lay, &page);
        // Widths are final once the window has been laid out and shown, so the geometry checks
        // wait for it.
        QVERIFY(QTest::qWaitForWindowExposed(b.menu.get()));

        QCOMPARE(b.menu->objectName(), "page");
        auto* ov = b.menu->layout();
        QCOMPARE(ov->contentsMargins(), QMargins(28, 22, 28, 0));
        QCOMPARE(ov->itemAt(0)->widget(), head);
        QCOMPARE(head->parentWidget(), b.menu.get());
        QVERIFY(!head->isAncestorOf(b.sc));

        auto* index = b.menu->findChild<QFrame*>("secindex");
        QVERIFY(index);
        QCOMPARE(index->width(), 210);

        // Compares pointers: the original frames have moved over in their old order, while the
        // label and the spacing are gone.
        QCOMPARE(b.cards, QList<QFrame*>({c1, untitled, two}));
        QCOMPARE(b.links.size(), 2);
        QCOMPARE(b.links[0]->text(), "Vault file");
        QCOMPARE(b.links[1]->text(), "First title");
        for (QPushButton* l : b.links) {
            QVERIFY(l->isCheckable());
            QCOMPARE(l->cursor().shape(), Qt::PointingHandCursor);
        }
        QCOMPARE(checked(b), 0);
        QVERIFY(!b.menu->isAncestorOf(stray));
        QCOMPARE(b.sc->frameShape(), QFrame::NoFrame);
        QVERIFY(b.sc->widgetResizable());
        QCOMPARE(b.body->objectName(), "page");
    }

    void first_card_is_no_header()
    {
        QWidget page;
        auto* lay = new QVBoxLayout(&page);
        QFrame* c1 = tall_card("One");
        lay->addWidget(c1);
        Built b = build(lay, &page);
        QCOMPARE(b.cards, QList<QFrame*>({c1}));
        // layout() is null for an item that holds a widget, so this fails if the card was taken
        // for a header.
        QVERIFY(b.menu->layout()->itemAt(0)->layout());   // the row, no header first
        QCOMPARE(b.links.size(), 1);

        // A first widget named "card" is no header, even when it is no frame
        // (and so no section either).
        QWidget page2;
        auto* lay2 = new QVBoxLayout(&page2);
        auto* odd = new QWidget;
        odd->setObjectName("card");
        lay2->addWidget(odd);
        QFrame* c2 = tall_card("Two");
        lay2->addWidget(c2);
        Built b2 = build(lay2, &page2);
        QVERIFY(b2.menu->layout()->itemAt(0)->layout());
        QVERIFY(!b2.menu->isAncestorOf(odd));
        QCOMPARE(b2.cards, QList<QFrame*>({c2}));
    }

    void no_cards()
    {
        QWidget page;
        auto* lay = new QVBoxLayout(&page);
        Built b = build(lay, &page);
        QVERIFY(b.links.isEmpty());
        QVERIFY(b.cards.isEmpty());
        b.sc->verticalScrollBar()->setValue(10);   // nothing to do
    }

    void jumps_and_follows()
    {
        // The hold after a click is measured on this clock, so the test moves time itself instead
        // of sleeping.
        FakeClock clock(1000.0);
        QWidget page;
        auto* lay = new QVBoxLayout(&page);
        lay->addWidget(page_head("x", "#f97316", "Settings", "line"));
        const QStringList titles = {"Vault file", "Cloud sync", "Master password", "Recovery key", "YubiKeys"};
        for (const QString& t : titles)
            lay->addWidget(tall_card(t));
        // Item 0 is the header and item 1 the first card, so this one becomes cards[1]. It is
        // taken out of `titled` below to make links[i] belong to titled[i].
        lay->insertWidget(2, tall_card(""));   // an untitled card after the first
        Built b = build(lay, &page);
        QVERIFY(QTest::qWaitForWindowExposed(b.menu.get()));
        QScrollBar* sb = b.sc->verticalScrollBar();
        QVERIFY(sb->maximum() > 0);
        QCOMPARE(b.links.size(), 5);
        QCOMPARE(b.cards.size(), 6);
        QList<QFrame*> titled = b.cards;
        titled.removeAt(1);

        // Jump to the third section.
        b.links[2]->click();
        // Nothing runs the event loop after the click, so both the highlight and the jump must be
        // done when click() returns.
        QCOMPARE(checked(b), 2);
        QCOMPARE(sb->value(), top_of(b, titled[2]));

        // During the hold scrolling keeps the clicked highlight.
        sb->setValue(0);
        QCOMPARE(checked(b), 2);
        clock.advance(0.59);
        // Uses 5 because setting 0 again would not count as a change and would signal nothing.
        sb->setValue(5);
        QCOMPARE(checked(b), 2);

        // After it, position decides: exactly 60 px below the top counts.
        clock.advance(0.02);
        // With y3 at 1000, a value of 940 puts the card 60 px below the top and picks link 3; at
        // 939 it is 61 px below and link 2 stays.
        const int y3 = top_of(b, titled[3]);
        sb->setValue(y3 - 60);
        QCOMPARE(checked(b), 3);
        sb->setValue(y3 - 61);
        QCOMPARE(checked(b), 2);
        sb->setValue(0);
        QCOMPARE(checked(b), 0);

        // The last card near the end: the jump stops at the end of the range,
        // and follow then highlights the last link.
        b.links[4]->click();
        QCOMPARE(sb->value(), qMin(top_of(b, titled[4]), sb->maximum()));
        QCOMPARE(checked(b), 4);
        clock.advance(1);
        sb->setValue(sb->maximum() - 2);
        QCOMPARE(checked(b), 4);

        // Clicking the highlighted link keeps it highlighted.
        clock.advance(1);
        // A checkable button by itself toggles on a click, which would leave no link lit.
        b.links[4]->click();
        QCOMPARE(checked(b), 4);
    }

    // With a range of 0 the bar is at its start and its end at once; the rule that lights the last
    // link at the end must not win here.
    void fitting_content_keeps_first_link()
    {
        QWidget page;
        auto* lay = new QVBoxLayout(&page);
        lay->addWidget(card({lbl("A", "h2")}));
        lay->addWidget(card({lbl("B", "h2")}));
        Built b = build(lay, &page);
        QVERIFY(QTest::qWaitForWindowExposed(b.menu.get()));
        QCOMPARE(b.sc->verticalScrollBar()->maximum(), 0);
        QCOMPARE(checked(b), 0);
    }

    // The index is 210 px wide unless a link needs more: under the program's
    // style sheet and a wide font no link is cut short.
    void index_fits_every_link_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("point_size");
        QTest::addColumn<bool>("wider");
        QTest::newRow("short") << "Vault file" << 0 << false;
        QTest::newRow("wide font") << "Change master password" << 16 << true;
        QTest::newRow("long title") << "Change master password and recovery key of this vault" << 0 << true;
    }
    void index_fits_every_link()
    {
        QFETCH(QString, title);
        QFETCH(int, point_size);
        QFETCH(bool, wider);
        const QFont old_font = qApp->font();
        if (point_size)
            qApp->setFont(QFont(old_font.family(), point_size));
        qApp->setStyleSheet(STYLE);
        // Font and sheet belong to the whole application. The guard also runs when a failed check
        // returns early, and being declared before the page and menu it runs after they are gone.
        auto restore = qScopeGuard([&] {
            qApp->setStyleSheet(QString());
            qApp->setFont(old_font);
        });
        QWidget page;
        auto* lay = new QVBoxLayout(&page);
        lay->addWidget(page_head("x", "#f97316", "Settings", "line"));
        lay->addWidget(tall_card("Vault file"));
        lay->addWidget(tall_card(title));
        Built b = build(lay, &page);
        QVERIFY(QTest::qWaitForWindowExposed(b.menu.get()));
        auto* index = b.menu->findChild<QFrame*>("secindex");
        QVERIFY(index);
        if (wider)
            QVERIFY(index->width() > 210);
        else
            QCOMPARE(index->width(), 210);
        for (QPushButton* l : b.links) {
            // The size hint is the width the whole text needs. The next check then makes sure the
            // index frame does not cut the link off.
            QVERIFY2(l->width() >= l->sizeHint().width(), qPrintable(l->text()));
            QVERIFY(index->rect().contains(l->geometry()));
        }
    }
};

QTEST_MAIN(TestSectionMenu)
#include "test_sectionmenu.moc"
