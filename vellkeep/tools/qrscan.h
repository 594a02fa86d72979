#pragma once
// Reading the QR codes with which websites set up authenticator codes: from
// a picture of all monitors, from an image file or from a picture the
// caller holds. Everything stays on this computer.

#include <QImage>
#include <QString>
#include <QStringList>
#include <optional>

#include "vellkeep/platform/imageerror.h"

namespace vk {

// The texts of the QR codes in `img`, in the decoder's order; empty when
// there is none. A picture narrower than 2500 pixels without a readable
// code is read once more at twice its size. `img` is left unchanged.
// Throws ImageError when the picture is too large to convert or enlarge.
QStringList decode_image(const QImage& img);

// The first text that begins with "otpauth://" or "otpauth-migration://"
// in any letter case, returned unchanged; none when no text does.
std::optional<QString> otp_from(const QStringList& texts);

// The QR codes on one picture of all monitors. Throws ImageError when the
// screen can't be captured.
QStringList scan_screen();

// The QR codes in the image file at `path`. Throws ImageError when the file
// is missing, unreadable or not an image.
QStringList scan_file(const QString& path);

} // namespace vk
