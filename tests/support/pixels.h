#pragma once
// Reading screenshots: how light a colour is, how far two colours stand
// apart (the contrast ratio of the web's accessibility rules), the
// background and the most distinct colour of a picture, and how far two
// pictures differ.

#include <QColor>
#include <QImage>
#include <utility>

namespace vk::test {

// Relative luminance, 0 (black) to 1 (white).
double luminance(const QColor& c);
// Contrast ratio, 1 (same) to 21 (black on white).
double contrast(const QColor& a, const QColor& b);
// The most common colour of `img` and the colour that stands out most from it.
std::pair<QColor, QColor> ground_and_ink(const QImage& img);
// Mean RGB distance of the pixels of two equally sized pictures (0 when the
// sizes differ or the pictures are empty).
double difference(const QImage& a, const QImage& b);

} // namespace vk::test
