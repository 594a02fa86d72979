#include "vellkeep/platform/imagefile.h"

#include <QFile>
#include <QImageReader>
#include <cstring>

#include "vellkeep/platform/imageerror.h"

namespace vk {

QImage read_image_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ImageError(("Couldn't open the picture: " + file.errorString()).toStdString());
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    QImage img = reader.read();
    if (img.isNull())
        throw ImageError(("Couldn't read the picture: " + reader.errorString()).toStdString());
    return img;
}

QImage image_from_rgb(int width, int height, const QByteArray& rgb)
{
    if (width <= 0 || height <= 0 || qint64(width) * height * 3 != rgb.size())
        throw ImageError("The picture's pixels don't match its size.");
    QImage img(width, height, QImage::Format_RGB888);
    if (img.isNull())
        throw ImageError("The picture is too large to read.");
    const qsizetype line = qsizetype(width) * 3;
    for (int y = 0; y < height; ++y)
        std::memcpy(img.scanLine(y), rgb.constData() + y * line, size_t(line));
    return img;
}

} // namespace vk
