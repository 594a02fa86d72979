#pragma once
// What the QR helper program reads and writes: a picture in, the texts of
// its QR codes (or the sentence of a failure) out. The helper decodes in a
// process of its own so that a picture that keeps the decoder busy can be
// given up at once (see platform/childjob.h).

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

namespace vk {

// The helper program's file name.
inline constexpr const char* QR_HELPER = "vellkeep-qrdecode";
// The most pixels a request may hold.
inline constexpr qint64 QR_MAX_PIXELS = 100'000'000;

// A request for an 8-bit grey or RGB picture (any other format is
// converted first). Throws ImageError when the picture can't be converted
// or is larger than QR_MAX_PIXELS.
QByteArray qr_request(const QImage& img);
// The picture of a request. Throws ImageError when it is malformed.
QImage qr_request_image(const QByteArray& request);

// The helper's answer: the texts found, or a failure's sentence.
QByteArray qr_answer(const QStringList& texts);
QByteArray qr_failure(const QString& sentence);
// The texts of an answer (at most 1000). Throws ImageError with the
// sentence of a failure answer, or when the answer is malformed.
QStringList qr_answer_texts(const QByteArray& answer);

} // namespace vk
