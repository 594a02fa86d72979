#pragma once
// The strength meter under a password field: a five-step bar from red to
// green and the caption "<label> · ~<bits> bits". It follows its field by
// itself; show_bits() shows an estimate the caller worked out (sentence
// passwords) until the field's text changes again.

#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;

namespace vk {

class Meter : public QWidget {
    Q_OBJECT
public:
    explicit Meter(QLineEdit* field);

    // The slot for the field's textChanged.
    void update_for(const QString& pw);
    // Shows `bits` on the bar (same thresholds as the estimate) and `text`
    // as the caption. show_bits(0, "") resets the meter.
    void show_bits(int bits, const QString& text);

    QProgressBar* bar = nullptr;
    QLabel* txt = nullptr;
};

// The chunk colour of a score 0..4.
QString meter_colour(int score);
// The score of a number of bits: 0 below 28, 1 below 45, 2 below 60, 3 below 80, else 4.
int score_of_bits(int bits);

} // namespace vk
