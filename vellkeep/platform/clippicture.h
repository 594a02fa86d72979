#pragma once
// The picture on the clipboard, for scanning a copied QR code.

#include <QImage>

namespace vk {

// The clipboard's picture, or a null image when it holds none. Needs a
// running QGuiApplication (a null image without one).
QImage clipboard_picture();

} // namespace vk
