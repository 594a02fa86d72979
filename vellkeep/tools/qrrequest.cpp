/*
 * Packs a picture, and the texts read from it, into flat byte strings and unpacks them again.
 * qr_request and qr_request_image are the two ends of the picture's way; qr_answer or qr_failure
 * writes the reply that qr_answer_texts reads. The first byte of a reply tells texts from an error
 * sentence, which is thrown again as ImageError. Numbers are stored in the machine's own byte
 * order, so both ends must share it.
 */
#include "vellkeep/tools/qrrequest.h"

#include <cstring>

#include "vellkeep/platform/imageerror.h"

namespace vk {

namespace {

const char MAGIC[4] = {'V', 'K', 'Q', 'R'};
const char* const DAMAGED = "The picture couldn't be read.";
constexpr int MAX_TEXTS = 1000;

void put_u32(QByteArray& out, quint32 v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

// Moves `at` only when all four bytes were there.
bool get_u32(const QByteArray& in, qsizetype& at, quint32& v)
{
    if (at + qsizetype(sizeof v) > in.size())
        return false;
    std::memcpy(&v, in.constData() + at, sizeof v);
    at += sizeof v;
    return true;
}

} // namespace

QByteArray qr_request(const QImage& src)
{
    QImage img = src;
    if (img.format() != QImage::Format_Grayscale8 && img.format() != QImage::Format_RGB888)
        img = src.convertToFormat(QImage::Format_RGB888);
    // A failed conversion leaves a null image and ends here too. The product is taken in 64 bits
    // so large sides can't wrap.
    if (img.isNull() || qint64(img.width()) * img.height() > QR_MAX_PIXELS)
        throw ImageError("The picture is too large to read.");
    const int bpp = img.format() == QImage::Format_Grayscale8 ? 1 : 3;
    const qsizetype line = qsizetype(img.width()) * bpp;
    QByteArray out;
    // The header's 13 bytes are the mark (4), width (4), height (4) and bytes per pixel (1).
    out.reserve(13 + line * img.height());
    out.append(MAGIC, 4);
    put_u32(out, quint32(img.width()));
    put_u32(out, quint32(img.height()));
    out.append(char(bpp));
    // Copied row by row because QImage pads rows to four bytes: a row of 5 RGB pixels takes 16
    // bytes in memory but 15 here.
    for (int y = 0; y < img.height(); ++y)
        out.append(reinterpret_cast<const char*>(img.constScanLine(y)), line);
    return out;
}

QImage qr_request_image(const QByteArray& req)
{
    qsizetype at = 4;
    quint32 w = 0, h = 0;
    if (req.size() < 13 || std::memcmp(req.constData(), MAGIC, 4) != 0 || !get_u32(req, at, w) || !get_u32(req, at, h))
        throw ImageError(DAMAGED);
    // The minimum size of 13 tested above covers this byte. The pixel data must then match the
    // stated size exactly, which keeps the row copies below inside `req`.
    const int bpp = req.at(at++);
    // Two 32-bit sizes multiply without overflow only unsigned.
    if ((bpp != 1 && bpp != 3) || w == 0 || h == 0 || quint64(w) * h > quint64(QR_MAX_PIXELS)
        || req.size() - at != qint64(w) * h * bpp)
        throw ImageError(DAMAGED);
    QImage img(int(w), int(h), bpp == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    if (img.isNull())
        throw ImageError("The picture is too large to read.");
    const qsizetype line = qsizetype(w) * bpp;
    for (int y = 0; y < int(h); ++y)
        std::memcpy(img.scanLine(y), req.constData() + at + y * line, size_t(line));
    return img;
}

QByteArray qr_answer(const QStringList& texts)
{
    QByteArray out("0");
    for (const QString& t : texts) {
        const QByteArray b = t.toUtf8();
        // The length counts UTF-8 bytes, not characters. A reply with the one text "ab" is "0",
        // four length bytes and two text bytes, 7 in all.
        put_u32(out, quint32(b.size()));
        out.append(b);
    }
    return out;
}

QByteArray qr_failure(const QString& sentence) { return QByteArray("1") + sentence.toUtf8(); }

QStringList qr_answer_texts(const QByteArray& answer)
{
    if (answer.startsWith('1'))
        throw ImageError(answer.mid(1).toStdString());
    if (!answer.startsWith('0'))
        throw ImageError(DAMAGED);
    QStringList texts;
    qsizetype at = 1;
    while (at < answer.size()) {
        quint32 n = 0;
        // get_u32 has moved `at` past the length by the time the last test runs, so `n` is held
        // against the bytes really left. A reply of just "0" skips the loop and gives an empty
        // list.
        if (texts.size() >= MAX_TEXTS || !get_u32(answer, at, n) || qsizetype(n) > answer.size() - at)
            throw ImageError(DAMAGED);
        texts << QString::fromUtf8(answer.constData() + at, qsizetype(n));
        at += qsizetype(n);
    }
    return texts;
}

} // namespace vk
