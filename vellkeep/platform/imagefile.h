#pragma once
// Reading a picture from an image file (PNG, JPEG, BMP, GIF, WebP and the
// other types Qt's image plugins know).

#include <QByteArray>
#include <QImage>
#include <QString>

namespace vk {

// The picture in the file at `path`, its type told by its content, not its
// name; the first frame of a file of several. The file is closed again
// before this returns. Throws ImageError when the file is missing,
// unreadable, not an image or damaged.
QImage read_image_file(const QString& path);

// An RGB picture of `width` x `height` from packed pixel bytes: red, green,
// blue a pixel, rows top to bottom with nothing between them. Throws
// ImageError when the bytes don't fit the size or the picture can't be held.
QImage image_from_rgb(int width, int height, const QByteArray& rgb);

} // namespace vk
