#pragma once
// A push button for a user's text (an entry's name): it never asks for more
// width than its column gives it. What doesn't fit ends in "…", and the
// whole text is its tooltip. A `tail` (a date after the name) always shows
// whole after the cut text. The text keeps its own direction inside the
// row, so a right-to-left name does not turn the tail around. text() is
// the whole text, with "&&" for each "&" as on any button.
//
//     rows->addWidget(new FitButton(name, QStringLiteral("     ·     ") + when));

#include <QPushButton>

namespace vk {

class FitButton : public QPushButton {
public:
    explicit FitButton(const QString& head, const QString& tail = {}, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    // What the button shows at its present width, "&" as it is seen.
    QString shown() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QString head_, tail_;   // as the user sees them ("&" unescaped)
    void update_tip();
};

} // namespace vk
