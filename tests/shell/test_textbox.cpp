// The text box that holds a huge line as several blocks: its text, what it
// copies, and every edit through real keys and pastes come out as a plain
// QPlainTextEdit's would, the added breaks never reach the text, and undo
// and redo keep them right.

#include <QtTest>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTextBlock>

#include "vellkeep/shell/textbox.h"

using namespace vk;

namespace {

const QString HEX = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

// What a plain text box makes of `t` (it turns CR LF and separators into
// line feeds): what the box's text() must give.
QString plain_of(const QString& t)
{
    QPlainTextEdit ref;
    ref.setPlainText(t);
    return ref.toPlainText();
}

// The index in text() of a document position.
int text_index(const TextBox& b, int pos)
{
    int joined = 0;
    for (QTextBlock k = b.document()->begin().next(); k.isValid() && k.position() <= pos; k = k.next())
        joined += TextBox::continues(k);
    return pos - joined;
}

// The first block that continues the one before it.
QTextBlock first_joined(const TextBox& b)
{
    for (QTextBlock k = b.document()->begin().next(); k.isValid(); k = k.next())
        if (TextBox::continues(k))
            return k;
    return {};
}

void put_cursor(TextBox& b, int pos, int anchor = -1)
{
    QTextCursor c(b.document());
    c.setPosition(anchor < 0 ? pos : anchor);
    if (anchor >= 0)
        c.setPosition(pos, QTextCursor::KeepAnchor);
    b.setTextCursor(c);
}

void paste(TextBox& b, const QString& t)
{
    QGuiApplication::clipboard()->setText(t);
    b.paste();
}

} // namespace

class TestTextBox : public QObject {
    Q_OBJECT
private slots:
    void text_comes_back_whole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("split");
        QTest::newRow("short") << QStringLiteral("a note\nwith lines") << false;
        QTest::newRow("just under a block") << QString(TextBox::SPAN, u'x') << false;
        QTest::newRow("one over") << QString(TextBox::SPAN + 1, u'x') << true;
        QTest::newRow("2 MB unbroken") << HEX.repeated(2 * 1024 * 1024 / HEX.size()) << true;
        QTest::newRow("long prose line") << QStringLiteral("word ").repeated(20000) << true;
        QTest::newRow("lines and a long one")
            << QStringLiteral("start\r\nx\r") + HEX.repeated(300) + QStringLiteral("\nend\u2029 \u00a0tail") << true;
        QTest::newRow("emoji") << QStringLiteral("\U0001F511").repeated(10000) << true;
        QTest::newRow("marks") << QStringLiteral("e\u0301").repeated(5000) << true;
        QTest::newRow("only marks") << QString(9000, QChar(0x0301)) << true;
        QTest::newRow("empty") << QString() << false;
    }
    void text_comes_back_whole()
    {
        QFETCH(QString, text);
        QFETCH(bool, split);
        TextBox b;
        b.set_text(text);
        QCOMPARE(b.text(), plain_of(text));
        QCOMPARE(b.joined_blocks() > 0, split);
        QVERIFY(!b.document()->isUndoAvailable());
        QCOMPARE(b.textCursor().position(), 0);
        // No block is much longer than a span, and none starts inside a
        // surrogate pair or with a mark split from its letter.
        for (QTextBlock k = b.document()->begin(); k.isValid(); k = k.next()) {
            QVERIFY2(k.length() <= TextBox::SPAN + 2, qPrintable(QString::number(k.length())));
            const QString t = k.text();
            if (!t.isEmpty() && TextBox::continues(k)) {
                QVERIFY(!t[0].isLowSurrogate());
                if (QTest::currentDataTag() != QByteArray("only marks"))
                    QVERIFY(!t[0].isMark());
            }
        }
        // Select all and copy: the clipboard gets the text itself.
        QGuiApplication::clipboard()->clear();
        b.selectAll();
        b.copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), plain_of(text));
    }

    // Each edit at the seam of two blocks of one line, by real keys or a
    // paste, compared with the same edit on the plain text; undo gives the
    // text back and redo the edit again.
    void edits_at_a_seam_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("offset"); // from the seam, in text characters
        QTest::addColumn<int>("select"); // characters selected to the right
        QTest::newRow("enter in a continued block") << "enter" << 10 << 0;
        QTest::newRow("enter at the seam") << "enter" << 0 << 0;
        QTest::newRow("enter replacing a selection over the seam") << "enter" << -3 << 6;
        QTest::newRow("backspace at the seam") << "backspace" << 0 << 0;
        QTest::newRow("delete at the seam") << "delete" << 0 << 0;
        QTest::newRow("delete a selection over the seam") << "delete" << -5 << 10;
        QTest::newRow("type at the seam") << "type" << 0 << 0;
        QTest::newRow("paste lines into a continued block") << "paste" << 7 << 0;
        QTest::newRow("paste lines over the seam") << "paste" << -2 << 4;
        QTest::newRow("paste CR LF lines") << "paste crlf" << 3 << 0;
    }
    void edits_at_a_seam()
    {
        QFETCH(QString, action);
        QFETCH(int, offset);
        QFETCH(int, select);
        const QString start = QStringLiteral("first line\n") + HEX.repeated(200) + QStringLiteral("\nlast line");
        TextBox b;
        b.set_text(start);
        b.show();
        const QTextBlock seam_block = first_joined(b);
        QVERIFY(seam_block.isValid());
        // Document position of a text index near the seam.
        const int seam_text = text_index(b, seam_block.position());
        auto doc_pos = [&](int text_at) {
            int pos = text_at;
            while (text_index(b, pos) < text_at)
                ++pos;
            return pos;
        };
        const int at = seam_text + offset;
        QString want = start;
        if (select > 0) {
            put_cursor(b, doc_pos(at + select), doc_pos(at));
            want.remove(at, select);
        } else if (offset == 0 && action == "backspace") {
            put_cursor(b, seam_block.position());
        } else {
            put_cursor(b, doc_pos(at));
        }
        if (action == "enter") {
            QTest::keyClick(&b, Qt::Key_Return);
            want.insert(at, u'\n');
        } else if (action == "backspace") {
            QTest::keyClick(&b, Qt::Key_Backspace);
            want.remove(at - 1, 1);
        } else if (action == "delete") {
            if (select == 0) {
                // The cursor at the end of the block before the seam.
                put_cursor(b, seam_block.position() - 1);
                want.remove(at, 1);
            }
            QTest::keyClick(&b, Qt::Key_Delete);
        } else if (action == "type") {
            QTest::keyClicks(&b, "Zq");
            want.insert(at, QStringLiteral("Zq"));
        } else if (action == "paste") {
            paste(b, QStringLiteral("one\ntwo\nthree"));
            want.insert(at, QStringLiteral("one\ntwo\nthree"));
        } else {
            paste(b, QStringLiteral("one\r\ntwo\r\n"));
            want.insert(at, QStringLiteral("one\ntwo\n"));
        }
        const QString got = b.text();
        int diff = 0;
        while (diff < got.size() && diff < want.size() && got[diff] == want[diff])
            ++diff;
        QVERIFY2(got == want, qPrintable(QStringLiteral("seam at %1, differs at %2: %3 | %4").arg(seam_text).arg(diff)
                                             .arg(got.mid(diff - 5, 20), want.mid(diff - 5, 20))));
        b.undo();
        QCOMPARE(b.text(), start);
        b.redo();
        QCOMPARE(b.text(), want);
    }

    void pasting_a_huge_line_splits_it()
    {
        TextBox b;
        b.set_text(QStringLiteral("key: \nend"));
        b.setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        put_cursor(b, 5);
        const QString dump = HEX.repeated(20000);
        paste(b, dump);
        QCOMPARE(b.text(), QStringLiteral("key: ") + dump + QStringLiteral("\nend"));
        QVERIFY(b.joined_blocks() >= dump.size() / TextBox::SPAN);
        // The box breaks anywhere, so the layout never hunts for a word end.
        QCOMPARE(b.wordWrapMode(), QTextOption::WrapAnywhere);
        b.undo();
        QCOMPARE(b.text(), QStringLiteral("key: \nend"));
        QCOMPARE(b.joined_blocks(), 0);
    }

    void copy_and_cut_leave_out_the_added_breaks()
    {
        TextBox b;
        const QString start = HEX.repeated(300);
        b.set_text(start);
        const QTextBlock seam = first_joined(b);
        put_cursor(b, seam.position() + 20, seam.position() - 20);
        b.copy();
        const int from = text_index(b, seam.position() - 20);
        QCOMPARE(QGuiApplication::clipboard()->text(), start.mid(from, 39));
        b.cut();
        QCOMPARE(QGuiApplication::clipboard()->text(), start.mid(from, 39));
        QCOMPARE(b.text(), QString(start).remove(from, 39));
    }
};

QTEST_MAIN(TestTextBox)
#include "test_textbox.moc"
