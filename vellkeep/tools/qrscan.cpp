#include "vellkeep/tools/qrscan.h"

#define ZX_USE_UTF8 1 // text() gives UTF-8
#include <ZXing/ReadBarcode.h>

#include <cstring>

#include "vellkeep/core/text.h"
#include "vellkeep/platform/imagefile.h"
#include "vellkeep/platform/screengrab.h"

namespace vk {

namespace {

// Pictures at least this wide are not enlarged for a second read.
constexpr int RETRY_WIDTH = 2500;

const char* const TOO_LARGE = "The picture is too large to read.";

const ZXing::DecodeHints& hints()
{
    // Set up at the first read: QR codes only, every other option the
    // library's default.
    static const ZXing::DecodeHints h = [] {
        ZXing::DecodeHints d;
        d.setFormats(ZXing::BarcodeFormat::QRCode);
        return d;
    }();
    return h;
}

// `img` is 8-bit grey or 8-bit RGB.
QStringList read_codes(const QImage& img)
{
    const bool grey = img.format() == QImage::Format_Grayscale8;
    const ZXing::ImageView view(img.constBits(), img.width(), img.height(),
                                grey ? ZXing::ImageFormat::Lum : ZXing::ImageFormat::RGB,
                                int(img.bytesPerLine()));
    QStringList texts;
    for (const ZXing::Result& r : ZXing::ReadBarcodes(view, hints()))
        texts << QString::fromStdString(r.text());
    return texts;
}

// Twice the width and height, every pixel a 2x2 block of the same value.
QImage enlarged(const QImage& img)
{
    const int bpp = img.format() == QImage::Format_Grayscale8 ? 1 : 3;
    QImage out(img.width() * 2, img.height() * 2, img.format());
    if (out.isNull())
        throw ImageError(TOO_LARGE);
    for (int y = 0; y < img.height(); ++y) {
        const uchar* src = img.constScanLine(y);
        uchar* dst = out.scanLine(2 * y);
        for (int x = 0; x < img.width(); ++x) {
            std::memcpy(dst + (2 * x) * bpp, src + x * bpp, size_t(bpp));
            std::memcpy(dst + (2 * x + 1) * bpp, src + x * bpp, size_t(bpp));
        }
        std::memcpy(out.scanLine(2 * y + 1), dst, size_t(out.width() * bpp));
    }
    return out;
}

} // namespace

QStringList decode_image(const QImage& img)
{
    if (img.isNull())
        return {};
    // A palette is expanded; an alpha channel is dropped, not blended.
    const QImage work = img.format() == QImage::Format_Grayscale8 || img.format() == QImage::Format_RGB888
        ? img
        : img.convertToFormat(QImage::Format_RGB888);
    // Qt gives a null image when the converted picture can't be held.
    if (work.isNull())
        throw ImageError(TOO_LARGE);
    QStringList texts = read_codes(work);
    if (!texts.isEmpty() || work.width() >= RETRY_WIDTH)
        return texts;
    return read_codes(enlarged(work));
}

std::optional<QString> otp_from(const QStringList& texts)
{
    for (const QString& t : texts) {
        const QString low = lower(t);
        if (low.startsWith(QLatin1String("otpauth://")) || low.startsWith(QLatin1String("otpauth-migration://")))
            return t;
    }
    return std::nullopt;
}

QStringList scan_screen() { return decode_image(grab_all_screens()); }

QStringList scan_file(const QString& path) { return decode_image(read_image_file(path)); }

} // namespace vk
