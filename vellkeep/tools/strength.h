#pragma once
// A quick strength estimate of a password: score 0 to 4, a label and a
// rough entropy in bits. The website rates passwords with the same
// heuristic, so both sides agree.

#include <QString>

namespace vk {

struct Strength {
    int score;     // 0 to 4
    QString label; // "Empty", "Very weak", "Weak", "Fair", "Strong", "Very strong"
    int bits;      // the estimate, rounded half to even
};

// Rates `pw` (a null text counts as empty). Never throws.
Strength strength(const QString& pw);

} // namespace vk
