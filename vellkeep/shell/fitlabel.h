#pragma once
// A label that never asks for more width than its column gives it. Word-
// wrapped text also breaks inside a word longer than a line (a pasted hash,
// a key, a long address) instead of pushing the column wider; a one-line
// label shows what fits, ends with "…" and offers the whole text as its
// tooltip. text() always holds the whole text, and a selectable label
// selects and copies it exactly.
//
//     body->addWidget(fit_lbl(value, "value", true, true));

#include <QLabel>

namespace vk {

class FitLabel : public QLabel {
public:
    explicit FitLabel(const QString& text = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int w) const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // The text control of a selectable label, or null.
    class QTextDocument* document() const;
    // Lets a selectable label break anywhere in a word.
    void break_anywhere() const;
    // Height of the text wrapped into `width` pixels (painted labels).
    int wrapped_height(int width) const;
    QString elided() const;

    // What the text control was last set up for, so it is set up again
    // only after QLabel itself laid the text out anew.
    mutable QString primed_text_;
    mutable QString primed_font_;
};

// lbl() with a FitLabel: plain text, role `name`, word wrap `wrap`,
// selectable with the mouse when `sel`.
QLabel* fit_lbl(const QString& text = {}, const QString& name = {}, bool wrap = false, bool sel = false);

} // namespace vk
