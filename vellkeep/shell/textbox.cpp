#include "vellkeep/shell/textbox.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <vector>

namespace vk {

namespace {

// The block property that marks a block continuing the one before it.
constexpr int JOINED = QTextFormat::UserProperty + 0x4b31;

bool joined(const QTextBlock& b) { return b.blockFormat().boolProperty(JOINED); }

// The characters QTextCursor::insertText starts a new block at.
bool breaks_block(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == 0xfdd0 || c == 0xfdd1;
}

// Longer runs without a space than this are broken anywhere: looking for a
// word boundary in a pasted megabyte-long key takes minutes.
constexpr qsizetype LONG_RUN = 2000;

bool has_long_run(QStringView t)
{
    qsizetype run = 0;
    for (QChar c : t) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > LONG_RUN)
            return true;
    }
    return false;
}

// Where `t`, inserted after `run` characters of a line, gets a break of its
// own so that no block holds more than `span` characters of one line:
// after a blank among the last 256 characters when there is one (the break
// then falls where word wrap would put it), and never inside a surrogate
// pair or before a combining mark.
std::vector<qsizetype> cut_points(QStringView t, qsizetype run, qsizetype span)
{
    std::vector<qsizetype> cuts;
    qsizetype seg = 0; // where the current run starts in t (or 0)
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (breaks_block(t[i].unicode())) {
            run = 0;
            seg = i + 1;
            continue;
        }
        if (run >= span) {
            qsizetype k = i;
            for (qsizetype j = i; j > seg && j > i - 256; --j)
                if (t[j - 1].isSpace()) {
                    k = j;
                    break;
                }
            auto inside = [&](qsizetype at) { return t[at].isLowSurrogate() || t[at].isMark(); };
            qsizetype m = k;
            while (m > std::max(seg + 1, k - 16) && inside(m))
                --m;
            if (!inside(m)) {
                k = m;
            } else if (t[k].isLowSurrogate()) {
                // Keep the pair whole: cut at the next character.
                ++run;
                continue;
            }
            cuts.push_back(k);
            seg = k;
            run = i - k;
        }
        ++run;
    }
    return cuts;
}

bool needs_cuts(QStringView t, qsizetype run, qsizetype span)
{
    for (QChar c : t) {
        run = breaks_block(c.unicode()) ? 0 : run + 1;
        if (run > span)
            return true;
    }
    return false;
}

} // namespace

TextBox::TextBox(QWidget* parent) : QPlainTextEdit(parent)
{
    document()->setDocumentMargin(0);
}

bool TextBox::continues(const QTextBlock& b) { return joined(b); }

void TextBox::resizeEvent(QResizeEvent* e)
{
    QPlainTextEdit::resizeEvent(e);
    fit_lines();
}

bool TextBox::viewportEvent(QEvent* e)
{
    // The view also changes without the box (a scroll bar comes or goes):
    // the lines are fitted again once that has settled.
    if (e->type() == QEvent::Resize && !fitting_) {
        fitting_ = true;
        QTimer::singleShot(0, this, [this] {
            fitting_ = false;
            fit_lines();
        });
    }
    return QPlainTextEdit::viewportEvent(e);
}

void TextBox::changeEvent(QEvent* e)
{
    QPlainTextEdit::changeEvent(e);
    // The style sheet's padding and font come after the first resize.
    if (e->type() == QEvent::StyleChange || e->type() == QEvent::FontChange)
        fit_lines();
}

void TextBox::fit_lines()
{
    // Only whole lines show: the room below the last line that fits stays
    // empty, so no line is cut through its letters. The inset around the
    // text is kept outside the view rather than as the document's margin,
    // so the lines start at the view's top edge however far it scrolled.
    const int inset = 4;
    const QMargins base = viewportMargins() - added_;
    const int room = viewport()->height() + added_.top() + added_.bottom() - 2 * inset;
    // A line as high as the text layout makes it.
    QTextLayout probe(QStringLiteral("x"), font());
    probe.beginLayout();
    QTextLine first = probe.createLine();
    first.setLeadingIncluded(true);
    first.setLineWidth(1000);
    const qreal line = std::max<qreal>(1, first.height());
    probe.endLayout();
    const int below = room >= line ? int(room - std::floor(room / line) * line) : 0;
    const QMargins want(inset, inset, inset, inset + below);
    if (want != added_) {
        added_ = want;
        setViewportMargins(base + added_);
    }
}

void TextBox::fit_wrap(QStringView t)
{
    if (has_long_run(t))
        setWordWrapMode(QTextOption::WrapAnywhere);
}

void TextBox::set_text(const QString& t)
{
    fit_wrap(t);
    if (!needs_cuts(t, 0, SPAN)) {
        setPlainText(t);
        return;
    }
    setPlainText(QString());
    QTextDocument* doc = document();
    doc->setUndoRedoEnabled(false);
    QTextCursor c(doc);
    insert(c, t);
    doc->setUndoRedoEnabled(true);
    doc->setModified(false);
    setTextCursor(QTextCursor(doc));
}

void TextBox::insert(QTextCursor& c, const QString& t)
{
    c.beginEditBlock();
    c.removeSelectedText();
    QTextBlockFormat plain = c.blockFormat();
    plain.clearProperty(JOINED);
    QTextBlockFormat cont = plain;
    cont.setProperty(JOINED, true);
    // A new block copies the format of the block it splits, so text with
    // line breaks typed into a continued block would make continued blocks.
    auto put = [&](QStringView s) {
        if (s.isEmpty())
            return;
        if (joined(c.block())) {
            qsizetype j = 0;
            while (j < s.size() && !breaks_block(s[j].unicode()))
                ++j;
            if (j < s.size()) {
                c.insertText(s.left(j).toString());
                j += s[j] == u'\r' && j + 1 < s.size() && s[j + 1] == u'\n' ? 2 : 1;
                c.insertBlock(plain);
                s = s.mid(j);
            }
        }
        c.insertText(s.toString());
    };
    qsizetype from = 0;
    for (qsizetype k : cut_points(t, c.positionInBlock(), SPAN)) {
        put(QStringView(t).mid(from, k - from));
        c.insertBlock(cont);
        split_ = true;
        from = k;
    }
    put(QStringView(t).mid(from));
    c.endEditBlock();
}

bool TextBox::touches_joined(const QTextCursor& c) const
{
    // Qt's own insertion copies the format of the block at the cursor's
    // position; after the selection goes, the first block's counts.
    return joined(document()->findBlock(c.selectionStart())) || joined(document()->findBlock(c.selectionEnd()));
}

int TextBox::joined_blocks() const
{
    int n = 0;
    for (QTextBlock b = document()->begin().next(); b.isValid(); b = b.next())
        n += joined(b);
    return n;
}

QString TextBox::range_text(int from, int to) const
{
    const QString all = toPlainText();
    to = std::min<int>(to, all.size());
    if (from >= to)
        return QString();
    QString out;
    out.reserve(to - from);
    int at = from;
    for (QTextBlock b = document()->findBlock(from).next(); b.isValid() && b.position() <= to; b = b.next()) {
        const int sep = b.position() - 1;
        if (joined(b) && sep >= from && sep < to) {
            out += QStringView(all).mid(at, sep - at);
            at = sep + 1;
        }
    }
    out += QStringView(all).mid(at, to - at);
    return out;
}

QString TextBox::text() const
{
    if (!split_)
        return toPlainText();
    return range_text(0, document()->characterCount() - 1);
}

void TextBox::keyPressEvent(QKeyEvent* e)
{
    if (!isReadOnly()) {
        QTextCursor c = textCursor();
        if (e == QKeySequence::InsertParagraphSeparator && touches_joined(c)) {
            insert(c, QStringLiteral("\n"));
            setTextCursor(c);
            ensureCursorVisible();
            e->accept();
            return;
        }
        // A continued block starts where the one before it ends: the key
        // deletes the character on the far side of the added break.
        if (!c.hasSelection()) {
            const bool back = e->key() == Qt::Key_Backspace && !(e->modifiers() & ~Qt::ShiftModifier);
            const bool del = e == QKeySequence::Delete;
            bool moved = false;
            while (back && c.atBlockStart() && c.block().previous().isValid() && joined(c.block()))
                moved = c.movePosition(QTextCursor::PreviousCharacter);
            while (del && c.atBlockEnd() && joined(c.block().next()))
                moved = c.movePosition(QTextCursor::NextCharacter);
            if (moved)
                setTextCursor(c);
        }
    }
    QPlainTextEdit::keyPressEvent(e);
}

void TextBox::insertFromMimeData(const QMimeData* source)
{
    if (!source || !source->hasText() || isReadOnly()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    const QString t = source->text();
    fit_wrap(t);
    QTextCursor c = textCursor();
    const bool cuts = needs_cuts(t, document()->findBlock(c.selectionStart()).length(), SPAN);
    if (!cuts && !touches_joined(c)) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    insert(c, t);
    setTextCursor(c);
    ensureCursorVisible();
}

QMimeData* TextBox::createMimeDataFromSelection() const
{
    if (!split_)
        return QPlainTextEdit::createMimeDataFromSelection();
    const QTextCursor c = textCursor();
    auto* m = new QMimeData;
    m->setText(range_text(c.selectionStart(), c.selectionEnd()));
    return m;
}

} // namespace vk
