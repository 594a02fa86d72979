/*
 * Gathers the texts a widget tree can show, each with its font and a path telling where it was
 * found, and works out which characters of a text no available font can draw. collect_texts()
 * walks the widgets and appends to the caller's list; missing_glyphs() then takes one text and
 * font at a time. The verdict comes from laying the character out with Qt, so font fallback
 * counts, and is cached for the life of the process.
 */
#include "tests/look/glyphwalk.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGlyphRun>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRawFont>
#include <QTextLayout>
#include <QWidget>

namespace vk::test {

namespace {

// Blank texts are dropped here, so callers can pass on unset titles and tooltips without checking.
void add(std::vector<ShownText>& out, const QString& text, const QFont& font, const QString& where)
{
    if (!text.trimmed().isEmpty())
        out.push_back({text, font, where});
}

// Spaces, control and format characters draw nothing themselves, and non-spacing and enclosing
// marks attach to another character. Testing those alone would give false alarms.
bool needs_glyph(char32_t c)
{
    if (QChar::isSpace(c))
        return false;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
        return false;
    default:
        return true;
    }
}

// Whether the font Qt falls back to for `c`, starting from `font`, has it.
bool drawable(const QFont& font, char32_t c)
{
    static QHash<QString, bool> seen;
    // The answer depends on font and character together, so both form the key: é ends in "|233".
    const QString key = font.key() + QLatin1Char('|') + QString::number(uint(c));
    const auto it = seen.constFind(key);
    if (it != seen.constEnd())
        return *it;
    const QString s = QString::fromUcs4(&c, 1);
    QTextLayout lay(s, font);
    lay.beginLayout();
    lay.createLine();
    lay.endLayout();
    // Stays false if the layout yields no glyph run at all.
    bool ok = false;
    for (const QGlyphRun& run : lay.glyphRuns()) {
        const QList<quint32> glyphs = run.glyphIndexes();
        ok = !glyphs.isEmpty() && run.rawFont().supportsCharacter(c);
        // Glyph index 0 is the font's "missing" box, so a run that contains it doesn't count as
        // drawn.
        for (quint32 g : glyphs)
            ok = ok && g != 0;
        if (!ok)
            break;
    }
    seen.insert(key, ok);
    return ok;
}

} // namespace

void collect_texts(QWidget* root, const QString& where, std::vector<ShownText>& out)
{
    QList<QWidget*> all = root->findChildren<QWidget*>();
    // findChildren() goes down through all levels but leaves out the root itself.
    all.prepend(root);
    for (QWidget* w : all) {
        // Gives paths such as "start/QLabel#status"; the # part is left out for unnamed widgets.
        const QString at = where + QLatin1Char('/') + QString::fromLatin1(w->metaObject()->className()) +
                           (w->objectName().isEmpty() ? QString() : QLatin1Char('#') + w->objectName());
        const QFont f = w->font();
        if (w->isWindow())
            add(out, w->windowTitle(), f, at + QStringLiteral(" title"));
        add(out, w->toolTip(), f, at + QStringLiteral(" tooltip"));
        if (auto* l = qobject_cast<QLabel*>(w))
            add(out, l->text(), f, at);
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            add(out, b->text(), f, at);
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            add(out, e->text(), f, at);
            add(out, e->placeholderText(), f, at + QStringLiteral(" placeholder"));
        }
        if (auto* e = qobject_cast<QPlainTextEdit*>(w))
            add(out, e->placeholderText(), f, at + QStringLiteral(" placeholder"));
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i)
                add(out, c->itemText(i), f, at + QStringLiteral(" row"));
        // Every list's rows as its model hands them to the view (list
        // widgets and the entry list alike).
        if (auto* lv = qobject_cast<QListView*>(w); lv && lv->model())
            for (int i = 0; i < lv->model()->rowCount(lv->rootIndex()); ++i)
                add(out, lv->model()->index(i, lv->modelColumn(), lv->rootIndex()).data(Qt::DisplayRole).toString(), f,
                    at + QStringLiteral(" row"));
        for (QAction* a : w->actions()) {
            add(out, a->text(), f, at + QStringLiteral(" action"));
            add(out, a->toolTip(), f, at + QStringLiteral(" action tooltip"));
        }
    }
}

// Works on whole code points, so a surrogate pair is one character. Each missing one is listed
// once, in order of first appearance.
std::vector<char32_t> missing_glyphs(const QString& t, const QFont& font)
{
    std::vector<char32_t> out;
    for (char32_t c : t.toUcs4())
        if (needs_glyph(c) && !drawable(font, c) &&
            std::find(out.begin(), out.end(), c) == out.end())
            out.push_back(c);
    return out;
}

} // namespace vk::test
