/*
 * Shows password strength as a coloured bar and a caption. Text typed in the field reaches
 * update_for(), which takes the score from strength(), while show_bits() derives it from a bit
 * count. Both draw through paint() and set the caption, so whichever ran last is what is seen.
 */
#include "vellkeep/shell/meter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include "vellkeep/shell/widgets.h"
#include "vellkeep/tools/strength.h"

namespace vk {

namespace {
const char* const COLOURS[5] = {"#c62f2f", "#e0662a", "#b26a00", "#5aa63c", "#1a8a4a"};

void paint(QProgressBar* bar, int value, int score)
{
    bar->setValue(value);
    bar->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: ") + meter_colour(score) +
                       QStringLiteral("; }"));
}
} // namespace

QString meter_colour(int score)
{
    // Clamped so that no score reads past the table: 7 gives the last colour, -1 the first.
    return QString::fromLatin1(COLOURS[qBound(0, score, 4)]);
}

int score_of_bits(int bits)
{
    if (bits < 28)
        return 0;
    if (bits < 45)
        return 1;
    if (bits < 60)
        return 2;
    if (bits < 80)
        return 3;
    return 4;
}

Meter::Meter(QLineEdit* field)
{
    bar = new QProgressBar;
    // Six positions for five scores: 0 is the empty bar, and score 0 still fills one step.
    bar->setRange(0, 5);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setFixedWidth(180);
    txt = lbl(QString(), QStringLiteral("muted"));
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(bar);
    h->addWidget(txt);
    h->addStretch(0);
    connect(field, &QLineEdit::textChanged, this, &Meter::update_for);
}

void Meter::update_for(const QString& pw)
{
    const Strength s = strength(pw);
    const int score = qBound(0, s.score, 4);
    paint(bar, pw.isEmpty() ? 0 : score + 1, score);
    txt->setText(pw.isEmpty() ? QString()
                              : s.label + QStringLiteral(" \u00B7 ~") + QString::number(s.bits) +
                                    QStringLiteral(" bits"));
}

void Meter::show_bits(int bits, const QString& text)
{
    // 50 bits is not below 45 but below 60: score 2, bar value 3.
    const int score = score_of_bits(bits);
    paint(bar, bits != 0 ? score + 1 : 0, score);
    txt->setText(text);
}

} // namespace vk
