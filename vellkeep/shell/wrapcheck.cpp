#include "vellkeep/shell/wrapcheck.h"

#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>
#include <climits>

namespace vk {

namespace {

constexpr int TEXT_FLAGS = Qt::TextWordWrap | Qt::TextShowMnemonic;

} // namespace

WrapCheck::WrapCheck(const QString& text, QWidget* parent) : QCheckBox(text, parent)
{
    // A plain check box never gets narrower than its text, nor higher than
    // one line.
    QSizePolicy p = sizePolicy();
    p.setHorizontalPolicy(QSizePolicy::Preferred);
    p.setVerticalPolicy(QSizePolicy::Preferred);
    p.setHeightForWidth(true);
    setSizePolicy(p);
}

int WrapCheck::text_height(int width) const
{
    if (text().isEmpty())
        return fontMetrics().height();
    return fontMetrics().boundingRect(QRect(0, 0, std::max(1, width), INT_MAX / 4), TEXT_FLAGS, text()).height();
}

QSize WrapCheck::box_for(int text_width) const
{
    QStyleOptionButton opt;
    initStyleOption(&opt);
    return style()->sizeFromContents(QStyle::CT_CheckBox, &opt, QSize(text_width, text_height(text_width)), this);
}

QRect WrapCheck::text_rect(const QRect& r) const
{
    QStyleOptionButton opt;
    initStyleOption(&opt);
    opt.rect = r;
    return style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, this);
}

QSize WrapCheck::sizeHint() const
{
    // One line when there is room for it.
    const QSize one = QCheckBox::sizeHint();
    return {one.width(), heightForWidth(one.width())};
}

QSize WrapCheck::minimumSizeHint() const
{
    // A few words a line at the narrowest, and one line high: the layout
    // asks heightForWidth() for the height at the width it gives.
    const int natural = fontMetrics().horizontalAdvance(text());
    const int narrow = std::min(natural, fontMetrics().horizontalAdvance(QLatin1Char('M')) * 12);
    return {box_for(narrow).width(), box_for(natural).height()};
}

bool WrapCheck::hasHeightForWidth() const
{
    return true;
}

int WrapCheck::heightForWidth(int w) const
{
    const QRect tr = text_rect(QRect(0, 0, w, 1000));
    return box_for(std::max(1, tr.width())).height();
}

void WrapCheck::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    // The frame and the box as any check box draws them, then the text.
    QStyleOptionButton box = opt;
    box.text.clear();
    p.drawControl(QStyle::CE_CheckBox, box);
    const QRect tr = text_rect(rect());
    const int h = text_height(tr.width());
    const QRect at(tr.left(), tr.top() + std::max(0, (tr.height() - h) / 2), tr.width(), h);
    style()->drawItemText(&p, at, int(QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft | Qt::AlignTop)) | TEXT_FLAGS,
                          palette(), isEnabled(), text(), QPalette::WindowText);
}

bool WrapCheck::hitButton(const QPoint& pos) const
{
    return rect().contains(pos);
}

} // namespace vk
