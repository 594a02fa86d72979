/*
 * Draws and measures text in one of two ways, chosen by whether QLabel currently has a text
 * document for it. With a document, QLabel keeps painting and measuring, and break_anywhere()
 * first adjusts the document's wrap mode. Without one, a one-line label is elided here and a
 * wrapped one goes through QTextLayout, in wrapped_height() and again in paintEvent(). Those two
 * need the same font and wrap option, or the height given to the column would not fit the lines
 * drawn.
 */
#include "vellkeep/shell/fitlabel.h"

#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>

#include "vellkeep/shell/widgets.h"

namespace vk {

namespace {

// The text as QTextLayout wants its line breaks.
QString layout_text(const QString& t)
{
    // QTextLayout does not start a new line at '\n'. Each replacement is one character for one, so
    // the length stays.
    QString s = t;
    for (QChar& c : s)
        if (c == u'\n' || c == u'\r')
            c = QChar::LineSeparator;
    return s;
}

QTextOption wrap_anywhere(Qt::Alignment align)
{
    QTextOption o(align);
    o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return o;
}

// The rectangle QLabel draws its text in: the contents less the margin,
// and less QLabel's own indent, which a label with a frame (a border from
// the style sheet) gets as half an "x" by default.
QRect text_rect(const QLabel& l)
{
    QRect r = l.contentsRect().adjusted(l.margin(), l.margin(), -l.margin(), -l.margin());
    int indent = l.indent();
    // A negative indent means none was set. With an "x" 7 pixels wide and no margin, the default
    // becomes 7 / 2 = 3. It is taken off only at the edge the text is aligned to, so centred text
    // is not shifted.
    if (indent < 0 && l.frameWidth())
        indent = l.fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - l.margin();
    if (indent > 0) {
        const Qt::Alignment a = QStyle::visualAlignment(l.layoutDirection(), l.alignment());
        if (a & Qt::AlignLeft)
            r.setLeft(r.left() + indent);
        if (a & Qt::AlignRight)
            r.setRight(r.right() - indent);
        if (a & Qt::AlignTop)
            r.setTop(r.top() + indent);
        if (a & Qt::AlignBottom)
            r.setBottom(r.bottom() - indent);
    }
    return r;
}

} // namespace

FitLabel::FitLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    // Width comes from the column, not from the longest word.
    QSizePolicy p = sizePolicy();
    p.setHorizontalPolicy(QSizePolicy::Ignored);
    p.setHeightForWidth(true);
    setSizePolicy(p);
}

QTextDocument* FitLabel::document() const
{
    // Looked up on each call and not cached, because QLabel creates and drops this object itself
    // as its text or interaction flags change.
    return findChild<QTextDocument*>();
}

void FitLabel::break_anywhere() const
{
    QTextDocument* doc = document();
    if (!doc || !wordWrap())
        return;
    const QString key = font().key();
    // Size hints and painting come through here often; while mode, text and font are unchanged,
    // the extra QLabel layout pass is skipped.
    if (doc->defaultTextOption().wrapMode() == QTextOption::WrapAtWordBoundaryOrAnywhere &&
        primed_text_ == text() && primed_font_ == key)
        return;
    // QLabel sets its own wrap mode whenever its text or font changed; let
    // it do that first, then allow breaks inside words.
    (void)QLabel::heightForWidth(qMax(1, width()));
    primed_text_ = text();
    primed_font_ = key;
    QTextOption o = doc->defaultTextOption();
    if (o.wrapMode() != QTextOption::WrapAtWordBoundaryOrAnywhere) {
        o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        doc->setDefaultTextOption(o);
    }
}

int FitLabel::wrapped_height(int width) const
{
    const QMargins m = contentsMargins();
    // At least 1, so a width smaller than the margins still gives a usable line width. With width
    // 200, a margin of 4 and no contents margins, lines get 192.
    const int w = qMax(1, width - m.left() - m.right() - 2 * qMax(0, margin()));
    QTextLayout lay(layout_text(text()), font());
    lay.setTextOption(wrap_anywhere(alignment()));
    lay.beginLayout();
    qreal h = 0;
    for (QTextLine line = lay.createLine(); line.isValid(); line = lay.createLine()) {
        line.setLineWidth(w);
        line.setPosition(QPointF(0, h));
        h += line.height();
    }
    lay.endLayout();
    return int(std::ceil(h)) + m.top() + m.bottom() + 2 * qMax(0, margin());
}

bool FitLabel::hasHeightForWidth() const
{
    return wordWrap();
}

int FitLabel::heightForWidth(int w) const
{
    if (!wordWrap())
        return QLabel::heightForWidth(w);
    if (document()) {
        break_anywhere();
        return QLabel::heightForWidth(w);
    }
    return wrapped_height(w);
}

QSize FitLabel::sizeHint() const
{
    break_anywhere();
    const QSize s = QLabel::sizeHint();
    if (!wordWrap() || document())
        return s;
    return QSize(s.width(), wrapped_height(s.width()));
}

QSize FitLabel::minimumSizeHint() const
{
    break_anywhere();
    const QSize s = QLabel::minimumSizeHint();
    const QMargins m = contentsMargins();
    // A few characters' width: enough for "…" and the start of the text.
    const int narrow = fontMetrics().horizontalAdvance(QStringLiteral("MMM")) + m.left() + m.right();
    if (!wordWrap())
        return QSize(qMin(s.width(), narrow), s.height());
    const int one_line = fontMetrics().height() + m.top() + m.bottom();
    // Only a floor of one line: the real height of wrapped text comes from heightForWidth(). A
    // hint of 300 by 51, with `narrow` 36 and a line of 17, becomes 36 by 17.
    return QSize(qMin(s.width(), narrow), qMin(s.height(), one_line));
}

QString FitLabel::elided() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, text_rect(*this).width());
}

void FitLabel::resizeEvent(QResizeEvent* e)
{
    QLabel::resizeEvent(e);
    if (!wordWrap() && !document())
        setToolTip(elided() == text() ? QString() : text());
}

void FitLabel::paintEvent(QPaintEvent* e)
{
    if (document()) {
        break_anywhere();
        QLabel::paintEvent(e);
        return;
    }
    QPainter p(this);
    // QLabel::paintEvent() is bypassed from here on, so the frame has to be drawn explicitly.
    drawFrame(&p);
    const QRect cr = text_rect(*this);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    p.setFont(font());
    if (!wordWrap()) {
        // A new text at the same width brings no resize: the tooltip
        // follows what is drawn.
        const QString shown = elided();
        const QString tip = shown == text() ? QString() : text();
        if (toolTip() != tip)
            setToolTip(tip);
        style()->drawItemText(&p, cr, int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                              isEnabled(), shown, foregroundRole());
        return;
    }
    QTextLayout lay(layout_text(text()), font());
    lay.setTextOption(wrap_anywhere(alignment()));
    lay.beginLayout();
    qreal h = 0;
    for (QTextLine line = lay.createLine(); line.isValid(); line = lay.createLine()) {
        line.setLineWidth(cr.width());
        line.setPosition(QPointF(0, h));
        h += line.height();
    }
    lay.endLayout();
    qreal top = cr.top();
    // Spare height moves the block down: 60 pixels for 40 of text adds 10 when centred and 20 at
    // the bottom. Text taller than the rectangle starts at its top, so the first lines stay
    // visible.
    if (alignment() & Qt::AlignVCenter)
        top += qMax<qreal>(0, (cr.height() - h) / 2);
    else if (alignment() & Qt::AlignBottom)
        top += qMax<qreal>(0, cr.height() - h);
    lay.draw(&p, QPointF(cr.left(), top));
}

QLabel* fit_lbl(const QString& text, const QString& name, bool wrap, bool sel)
{
    // Created without a parent; a layout or parent widget has to take it over.
    auto* l = new FitLabel;
    init_label(l, text, name, wrap, sel);
    return l;
}

} // namespace vk
