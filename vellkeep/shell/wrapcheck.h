#pragma once
// A check box whose text wraps to the width its column gives it, instead of
// making the column (and the window) as wide as the whole sentence. text()
// stays the whole text, "&&" shows as "&" as on any check box, and a click
// anywhere on the box or its text toggles it.
//
//     auto* ack = new WrapCheck(QStringLiteral("I understand: if I forget ..."));

#include <QCheckBox>

namespace vk {

class WrapCheck : public QCheckBox {
public:
    explicit WrapCheck(const QString& text = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int w) const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    bool hitButton(const QPoint& pos) const override;

private:
    // The box at `width`, for a text of `text_width` pixels a line.
    QSize box_for(int text_width) const;
    // Where the text goes in a box of `r`.
    QRect text_rect(const QRect& r) const;
    int text_height(int width) const;
};

} // namespace vk
