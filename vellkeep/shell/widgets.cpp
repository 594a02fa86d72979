/*
 * Builds the shell's small widgets and layouts, and supplies the program's pictures and a window's
 * first size. The two card() and two row() overloads feed shared templates, which hand each item
 * to place(). Button and check box text passes through amp_text() on its way in, while label text
 * goes in unchanged as plain text. The picture functions look in asset_dir() first; the icon then
 * falls back to painted_logo(), the banner to a null pixmap. Widgets and pixmaps need the
 * application object to exist first.
 */
#include "vellkeep/shell/widgets.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace vk {

namespace {

void place(QBoxLayout* lay, const KitItem& it)
{
    // The first match wins, and an item made from nullptr matches none, so callers can leave out
    // an optional entry in place. is_gap tells a gap of 0 from such an empty item.
    if (it.widget)
        lay->addWidget(it.widget);
    else if (it.layout)
        lay->addLayout(it.layout);
    else if (it.is_gap)
        lay->addSpacing(it.gap);
}

// A template because an initializer_list and a vector share no base type; the loop needs only
// iteration.
template <class Items>
QFrame* make_card(const Items& items, int margins)
{
    auto* f = new QFrame;
    f->setObjectName(QStringLiteral("card"));
    auto* v = new QVBoxLayout(f);
    v->setContentsMargins(margins, margins, margins, margins);
    v->setSpacing(8);
    for (const KitItem& it : items)
        place(v, it);
    return f;
}

template <class Items>
QHBoxLayout* make_row(const Items& items, bool stretch_end)
{
    auto* h = new QHBoxLayout;
    h->setSpacing(8);
    for (const KitItem& it : items)
        place(h, it);
    // The stretch takes up the spare width, so the items stay packed at the leading edge.
    if (stretch_end)
        h->addStretch(1);
    return h;
}

} // namespace

QString amp_text(const QString& text)
{
    // "R&D" becomes "R&&D". A second pass would give "R&&&&D", so the helpers that call this
    // expect text that has not been doubled yet.
    QString out = text;
    out.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return out;
}

void set_button_text(QAbstractButton* b, const QString& text)
{
    b->setText(amp_text(text));
}

QCheckBox* check(const QString& text, bool on)
{
    auto* c = new QCheckBox(amp_text(text));
    c->setChecked(on);
    return c;
}

QPushButton* btn(const QString& text, std::function<void()> slot, const QString& kind,
                 const QString& tip)
{
    auto* b = new QPushButton(amp_text(text));
    if (!kind.isEmpty())
        b->setObjectName(kind);
    // An empty std::function throws when called, so it is never connected. The lambda drops the
    // checked flag of clicked, and the button as context ends the connection with it.
    if (slot)
        QObject::connect(b, &QPushButton::clicked, b, [slot = std::move(slot)] { slot(); });
    if (!tip.isEmpty())
        b->setToolTip(tip);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QPushButton* btn_checked(const QString& text, std::function<void(bool)> slot, const QString& kind,
                         const QString& tip)
{
    // The empty slot keeps btn() from connecting anything, so a click runs only the connection
    // made below.
    QPushButton* b = btn(text, {}, kind, tip);
    if (slot)
        QObject::connect(b, &QPushButton::clicked, b, [slot = std::move(slot)](bool c) { slot(c); });
    return b;
}

void init_label(QLabel* l, const QString& text, const QString& name, bool wrap, bool sel)
{
    // Labels often show user data: never interpret it as rich text.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    if (!name.isEmpty())
        l->setObjectName(name);
    l->setWordWrap(wrap);
    if (sel)
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

QLabel* lbl(const QString& text, const QString& name, bool wrap, bool sel)
{
    auto* l = new QLabel;
    init_label(l, text, name, wrap, sel);
    return l;
}

QFrame* card(std::initializer_list<KitItem> items, int margins) { return make_card(items, margins); }
QFrame* card(const std::vector<KitItem>& items, int margins) { return make_card(items, margins); }

QHBoxLayout* row(std::initializer_list<KitItem> items, bool stretch_end)
{
    return make_row(items, stretch_end);
}
QHBoxLayout* row(const std::vector<KitItem>& items, bool stretch_end)
{
    return make_row(items, stretch_end);
}

QLineEdit* pw_field(const QString& placeholder)
{
    auto* e = new QLineEdit;
    e->setEchoMode(QLineEdit::Password);
    e->setPlaceholderText(placeholder);
    // A line edit draws only the icon of its actions, so the eye symbol is
    // painted into one.
    const QString eye = QString::fromUcs4(U"\U0001F441");
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is copied into the icon.
        QPainter p(&pm);
        QFont f = p.font();
        f.setPixelSize(22);
        p.setFont(f);
        p.setPen(QColor(QStringLiteral("#e8eef8")));
        p.drawText(pm.rect(), Qt::AlignCenter, eye);
    }
    QAction* a = e->addAction(QIcon(pm), QLineEdit::TrailingPosition);
    a->setText(eye);
    a->setToolTip(QStringLiteral("Show / hide"));
    // Any mode other than Password switches back to Password, so the text is hidden again by the
    // second click.
    QObject::connect(a, &QAction::triggered, e, [e] {
        e->setEchoMode(e->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
    });
    return e;
}

QString asset_dir()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("vellkeep"));
}

void first_size(QWidget* window, const QSize& wanted)
{
    QSize size = wanted;
    QScreen* screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        // Zero until the window has been framed. With a free area of 1366x728 and a frame of
        // 16x39, a wanted 1400x700 becomes 1350x689: each dimension is bounded separately, so the
        // proportions may change.
        const QSize frame = window->frameGeometry().size() - window->geometry().size();
        size = size.boundedTo(screen->availableGeometry().size() - frame);
    }
    window->resize(size);
}

QPixmap painted_logo(int size)
{
    QPixmap pm(size, size);
    // A new pixmap's content is undefined; the fill also leaves the area outside the rounded
    // corners see-through.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(QPointF(0, 0), QPointF(size, size));
    g.setColorAt(0, QColor(QStringLiteral("#22c55e")));
    g.setColorAt(0.45, QColor(QStringLiteral("#3b82f6")));
    g.setColorAt(0.75, QColor(QStringLiteral("#a855f7")));
    g.setColorAt(1, QColor(QStringLiteral("#ec4899")));
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    // Radius and font scale with the size, the 2 pixel inset does not: 64 gives a 60 pixel square,
    // radius 15.36 and a 14 point font.
    const double r = size * 0.24;
    p.drawRoundedRect(QRectF(2, 2, size - 4, size - 4), r, r);
    p.setPen(QColor(QStringLiteral("white")));
    QFont f(QStringLiteral("Segoe UI"));
    // Sizes below 5 would round down to 0 points, which Qt rejects, hence the minimum of 1.
    f.setPointSize(qMax(1, int(size * 0.22)));
    f.setWeight(QFont::Black);
    p.setFont(f);
    p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("V7Q2"));
    p.end();
    return pm;
}

QIcon logo_icon(int size)
{
    const QString f = QDir(asset_dir()).filePath(QStringLiteral("tessary.png"));
    // The file's existence alone decides; `size` affects only the painted icon.
    if (QFileInfo::exists(f))
        return QIcon(f);
    return QIcon(painted_logo(size));
}

QPixmap logo_banner(int width)
{
    const QString f = QDir(asset_dir()).filePath(QStringLiteral("keystead-logo.png"));
    QPixmap pm;
    if (QFileInfo::exists(f))
        pm.load(f);
    // Catches both a missing file and a failed load before scaling. The height follows the width:
    // 800x200 at width 400 gives 400x100.
    if (pm.isNull())
        return pm;
    return pm.scaledToWidth(width, Qt::SmoothTransformation);
}

} // namespace vk
