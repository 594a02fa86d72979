/*
 * Computes colour and picture measures pixel by pixel. contrast builds on luminance, and
 * ground_and_ink uses contrast to rank the colours of a histogram against the most frequent one.
 */
#include "tests/support/pixels.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vk::test {

double luminance(const QColor& c)
{
    // Undoes the sRGB gamma, as the weights below apply to linear light.
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    // The 0.05 keeps the divisor above zero: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::pair<QColor, QColor> ground_and_ink(const QImage& img)
{
    QHash<QRgb, int> n;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            ++n[img.pixel(x, y)];
    QRgb ground = 0;
    int best = -1;
    for (auto it = n.cbegin(); it != n.cend(); ++it)
        if (it.value() > best) {
            best = it.value();
            ground = it.key();
        }
    QColor ink = QColor(ground);
    // Equal colours have contrast 1, so a picture of one colour returns that colour as its ink
    // too.
    double far = 1;
    for (auto it = n.cbegin(); it != n.cend(); ++it) {
        const double c = contrast(QColor(it.key()), QColor(ground));
        if (c > far) {
            far = c;
            ink = QColor(it.key());
        }
    }
    return {QColor(ground), ink};
}

double difference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 0;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            // Adds the three channel distances, so black against white counts 765 per pixel.
            sum += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue());
        }
    return sum / (a.width() * a.height());
}

} // namespace vk::test
