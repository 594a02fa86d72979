/*
 * Shows a head text that is shortened to the button's width and a tail that is kept in full.
 * shown() does the measuring on unescaped text; painting and the tooltip both use its result, so
 * they agree on whether something was cut.
 */
#include "vellkeep/shell/fitbutton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

namespace vk {

namespace {

QString escaped(QString s)
{
    return s.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Keeps a text's own direction inside a left-to-right row.
QString isolated(const QString& s)
{
    return QChar(0x2068) + s + QChar(0x2069);
}

} // namespace

FitButton::FitButton(const QString& head, const QString& tail, QWidget* parent)
    : QPushButton(escaped(head) + escaped(tail), parent), head_(head), tail_(tail)
{
    setCursor(Qt::PointingHandCursor);
    QSizePolicy p = sizePolicy();
    p.setHorizontalPolicy(QSizePolicy::Preferred);
    setSizePolicy(p);
}

QSize FitButton::minimumSizeHint() const
{
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QFontMetrics fm = fontMetrics();
    // Room for three wide letters, an ellipsis and the tail; the style then adds its own frame and
    // padding.
    const int w = fm.horizontalAdvance(QStringLiteral("MMM\u2026")) + fm.horizontalAdvance(tail_);
    return style()->sizeFromContents(QStyle::CT_PushButton, &opt, QSize(w, fm.height()), this);
}

QString FitButton::shown() const
{
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QRect r = style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this);
    const QFontMetrics fm = fontMetrics();
    const int room = std::max(0, r.width() - fm.horizontalAdvance(tail_));
    return fm.elidedText(head_, Qt::ElideRight, room) + tail_;
}

void FitButton::update_tip()
{
    const QString tip = shown() == head_ + tail_ ? QString() : head_;
    if (toolTip() != tip)
        setToolTip(tip);
}

void FitButton::resizeEvent(QResizeEvent* e)
{
    QPushButton::resizeEvent(e);
    update_tip();
}

void FitButton::paintEvent(QPaintEvent*)
{
    // A new font or style can change what fits without a resize, so the tooltip is refreshed here
    // as well.
    update_tip();
    QStylePainter p(this);
    p.setLayoutDirection(Qt::LeftToRight);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QString s = shown();
    // With the tail " - May", a shown "Bank… - May" loses its last 6 characters and leaves
    // "Bank…", so only the head is isolated.
    const QString head = s.left(s.size() - tail_.size());
    opt.text = escaped(isolated(head) + tail_);
    p.drawControl(QStyle::CE_PushButton, opt);
}

} // namespace vk
