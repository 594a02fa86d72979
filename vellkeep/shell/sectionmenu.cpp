/*
 * Rebuilds a page of cards as an index of links beside a scroll area. section_menu moves the
 * header and cards into a new widget and hangs a MenuState under it, which pairs each titled card
 * with its link. A link click goes through jump, which scrolls the body; the scroll bar reports
 * back to follow, which lights the link that fits the position. open_section and current_section
 * get only the outer widget and find the same state among its children.
 */
#include "vellkeep/shell/sectionmenu.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>
#include <vector>

#include "vellkeep/core/clock.h"
#include "vellkeep/shell/widgets.h"

namespace vk {

namespace {

bool is_card(QWidget* w)
{
    return w && qobject_cast<QFrame*>(w) && w->objectName() == QLatin1String("card");
}

QLabel* title_label(QFrame* c)
{
    for (QLabel* l : c->findChildren<QLabel*>())
        if (l->objectName() == QLatin1String("h2"))
            return l;
    return nullptr;
}

// What the two slots share; owned by the returned widget.
struct MenuState : QObject {
    // Index i in cards and in btns means the same section, so both must grow together.
    std::vector<QFrame*> cards;    // titled cards, paired with btns
    std::vector<QPushButton*> btns;
    double until = 0;              // no highlight by position before this time
    QScrollArea* sc = nullptr;
    QWidget* body = nullptr;

    void highlight(int cur)
    {
        for (int i = 0; i < int(btns.size()); ++i)
            btns[size_t(i)]->setChecked(i == cur);
    }

    void jump(QFrame* c, QPushButton* b)
    {
        // setValue below fires valueChanged at once, and follow would light another link when the
        // card is too near the end to reach the top. The 0.6 s hold keeps the clicked one lit.
        until = now() + 0.6;
        // The click has already toggled the checkable button, so setting its state again keeps a
        // link lit when it is clicked twice.
        for (QPushButton* x : btns)
            x->setChecked(x == b);
        sc->verticalScrollBar()->setValue(c->mapTo(body, QPoint(0, 0)).y());
    }

    void follow(int v)
    {
        if (now() < until)
            return;
        int cur = 0;
        // The last card starting at or above v + 60 wins. With cards at 0, 300 and 700 and v =
        // 250, the limit is 310 and the second is lit.
        for (int i = 0; i < int(cards.size()); ++i)
            if (cards[size_t(i)]->mapTo(body, QPoint(0, 0)).y() <= v + 60)
                cur = i;
        // A short last card may never get within 60 px of the top, so the end of the scroll range
        // selects it.
        if (v >= sc->verticalScrollBar()->maximum() - 2 && !btns.empty())
            cur = int(btns.size()) - 1;
        highlight(cur);
    }
};

MenuState* state_of(QWidget* menu)
{
    if (!menu)
        return nullptr;
    // MenuState has no Q_OBJECT macro, so qobject_cast cannot find it.
    for (QObject* o : menu->children())
        if (auto* st = dynamic_cast<MenuState*>(o))
            return st;
    return nullptr;
}

} // namespace

QString current_section(QWidget* menu)
{
    if (MenuState* st = state_of(menu))
        for (QPushButton* b : st->btns)
            if (b->isChecked())
                return b->text();
    return QString();
}

void open_section(QWidget* menu, const QString& title)
{
    MenuState* st = state_of(menu);
    if (!st)
        return;
    for (size_t i = 0; i < st->btns.size(); ++i) {
        if (st->btns[i]->text() != title)
            continue;
        QFrame* c = st->cards[i];
        QPushButton* b = st->btns[i];
        st->highlight(int(i));
        // The cards have their places only once the page is laid out.
        QTimer::singleShot(0, st, [st, menu, c, b] {
            for (QWidget* w : {menu, st->body})
                if (QLayout* l = w->layout())
                    l->activate();
            st->jump(c, b);
        });
        return;
    }
}

QWidget* section_menu(QWidget* page, QVBoxLayout* lay)
{
    Q_UNUSED(page);
    QWidget* header = nullptr;
    std::vector<QFrame*> all_cards;
    if (lay->count() > 0) {
        QWidget* first = lay->itemAt(0)->widget();
        if (first && first->objectName() != QLatin1String("card"))
            header = first;
    }
    // Cards are collected before any is moved, because adding a widget to another layout takes it
    // out of this one and would shift the indices.
    for (int i = 0; i < lay->count(); ++i) {
        QWidget* w = lay->itemAt(i)->widget();
        if (is_card(w))
            all_cards.push_back(static_cast<QFrame*>(w));
    }

    auto* outer = new QWidget;
    outer->setObjectName(QStringLiteral("page"));
    auto* ov = new QVBoxLayout(outer);
    ov->setContentsMargins(28, 22, 28, 0);
    ov->setSpacing(12);
    if (header)
        ov->addWidget(header);

    auto* h = new QHBoxLayout;
    h->setSpacing(18);
    ov->addLayout(h, 1);

    auto* index = new QFrame;
    index->setObjectName(QStringLiteral("secindex"));
    // 210 px wide, or as wide as its longest link needs: a wider font
    // must not cut a title short.
    index->setMinimumWidth(210);
    index->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* iv = new QVBoxLayout(index);
    iv->setContentsMargins(6, 6, 6, 6);
    iv->setSpacing(2);

    auto* sc = new QScrollArea;
    sc->setWidgetResizable(true);
    sc->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("page"));
    auto* bv = new QVBoxLayout(body);
    bv->setContentsMargins(0, 0, 6, 22);
    bv->setSpacing(14);

    auto* st = new MenuState;
    st->setParent(outer);
    st->sc = sc;
    st->body = body;

    for (QFrame* c : all_cards) {
        bv->addWidget(c);
        QLabel* t = title_label(c);
        // An untitled card still shows in the body but gets no link and no entry in the state.
        if (!t)
            continue;
        auto* b = new QPushButton(amp_text(t->text()));
        b->setObjectName(QStringLiteral("seclink"));
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        QObject::connect(b, &QPushButton::clicked, st, [st, c, b](bool) { st->jump(c, b); });
        iv->addWidget(b);
        st->cards.push_back(c);
        st->btns.push_back(b);
    }
    bv->addStretch(1);
    iv->addStretch(1);
    if (!st->btns.empty())
        st->highlight(0);
    QObject::connect(sc->verticalScrollBar(), &QScrollBar::valueChanged, st,
                     [st](int v) { st->follow(v); });
    sc->setWidget(body);

    h->addWidget(index, 0, Qt::AlignTop);
    h->addWidget(sc, 1);
    return outer;
}

} // namespace vk
