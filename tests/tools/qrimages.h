#pragma once
// QR pictures made by the tests themselves, with two independent encoders:
// zxing-cpp's writer and libqrencode.

#include <QImage>
#include <QPainter>
#include <QString>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <qrencode.h>

#include <memory>
#include <stdexcept>

namespace vk::test {

// A grey picture of the code: `module` pixels per module, `margin` light
// modules around it.
inline QImage draw_modules(int n, const std::function<bool(int, int)>& dark, int module, int margin)
{
    const int side = (n + 2 * margin) * module;
    QImage img(side, side, QImage::Format_Grayscale8);
    img.fill(255);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (dark(x, y))
                for (int dy = 0; dy < module; ++dy) {
                    uchar* line = img.scanLine((y + margin) * module + dy);
                    std::memset(line + (x + margin) * module, 0, size_t(module));
                }
    return img;
}

inline QImage qr_zxing(const QString& text, int module = 4, int margin = 4)
{
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    writer.setMargin(0).setEncoding(ZXing::CharacterSet::UTF8);
    const ZXing::BitMatrix m = writer.encode(text.toStdWString(), 0, 0);
    return draw_modules(m.width(), [&](int x, int y) { return m.get(x, y); }, module, margin);
}

inline QImage qr_encode(const QString& text, int module = 4, int margin = 4)
{
    const QByteArray utf8 = text.toUtf8();
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M), QRcode_free);
    if (!code)
        throw std::runtime_error("qrencode failed");
    const int n = code->width;
    const unsigned char* data = code->data;
    return draw_modules(n, [&](int x, int y) { return data[y * n + x] & 1; }, module, margin);
}

// A Micro QR symbol (libqrencode), 2 light modules around it.
inline QImage micro_qr(const QString& text, int module = 6)
{
    const QByteArray utf8 = text.toUtf8();
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeString8bitMQR(utf8.constData(), 3, QR_ECLEVEL_L), QRcode_free);
    if (!code)
        throw std::runtime_error("qrencode failed");
    const int n = code->width;
    const unsigned char* data = code->data;
    return draw_modules(n, [&](int x, int y) { return data[y * n + x] & 1; }, module, 2);
}

// `img` placed at (x, y) on a light canvas of the given size.
inline QImage on_canvas(const QImage& img, int width, int height, int x, int y)
{
    QImage canvas(width, height, QImage::Format_Grayscale8);
    canvas.fill(255);
    QPainter p(&canvas);
    p.drawImage(x, y, img);
    p.end();
    return canvas;
}

} // namespace vk::test
