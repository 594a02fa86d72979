#include "vellkeep/platform/imagefile.h"

#include <QFile>
#include <QImageReader>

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

} // namespace vk
