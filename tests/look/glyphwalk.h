#pragma once
// Every text the program puts on screen, gathered from real widget trees,
// and whether the fonts Qt picks for it hold a glyph for each symbol.

#include <QFont>
#include <QString>
#include <QStringList>
#include <vector>

class QWidget;

namespace vk::test {

// One text as a widget shows it, with the font it is drawn in and where it
// was found (for the failure message).
struct ShownText {
    QString text;
    QFont font;
    QString where;
};

// The texts of `root` and every widget below it: labels, buttons, actions,
// line edits and their placeholders, combo and list rows, tooltips and
// window titles.
void collect_texts(QWidget* root, const QString& where, std::vector<ShownText>& out);

// The code points of `t` that no font Qt resolves for `font` can draw.
// Spaces, controls and invisible format characters (joiners, variation
// selectors) need no glyph and are skipped.
std::vector<char32_t> missing_glyphs(const QString& t, const QFont& font);

} // namespace vk::test
