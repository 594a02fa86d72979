#pragma once
// A plain-text box that stays quick on huge text. A paragraph of hundreds
// of kilobytes (a pasted key dump, a hash list without line breaks) costs
// Qt's text layout seconds, and it lays such a paragraph out again on
// every resize. The box therefore holds a line longer than SPAN characters
// as several blocks, each marked as continuing the one before without a
// line break: the marks never reach text() or the clipboard, they survive
// undo and redo, and typing, pasting and deleting keep them right.
//
//     auto* b = new TextBox;
//     b->set_text(note);            // not setPlainText
//     ... b->text() ...             // not toPlainText

#include <QPlainTextEdit>

class QTextBlock;
class QTextCursor;

namespace vk {

class TextBox : public QPlainTextEdit {
public:
    // Longest run of a line kept in one block.
    static constexpr qsizetype SPAN = 4096;

    explicit TextBox(QWidget* parent = nullptr);

    // Replaces the text (no undo step), as setPlainText would.
    void set_text(const QString& t);
    // The text as toPlainText() gives it, without the breaks the box added.
    QString text() const;
    // How many blocks continue the one before without a line break.
    int joined_blocks() const;
    // Whether `b` continues the block before it without a line break.
    static bool continues(const QTextBlock& b);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool viewportEvent(QEvent* e) override;

private:
    // Inserts `t` at `c` (replacing its selection) as one undo step.
    void insert(QTextCursor& c, const QString& t);
    // Text of the document range [from, to) without the added breaks.
    QString range_text(int from, int to) const;
    // Whether an edit at `c` would copy or keep a continued block's mark.
    bool touches_joined(const QTextCursor& c) const;
    void fit_wrap(QStringView t);
    // Leaves the room below the last whole line empty.
    void fit_lines();

    // Whether the box ever split a line (only then can a block carry the
    // mark: undo and redo bring back only marks the box made).
    bool split_ = false;
    // What the box adds to the view's margins: the inset around the text
    // and the room left empty below the last whole line.
    QMargins added_;
    bool fitting_ = false;   // a fit is due once the view has settled
};

} // namespace vk
