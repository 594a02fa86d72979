/*
 * Makes a QImage from a picture file or from raw RGB bytes, with failures turned into ImageError.
 * For a file, the descriptor opened by the file layer passes to a QFile, and a QImageReader
 * decodes from that. The raw-byte path checks the sizes, then copies the rows.
 */
#include "vellkeep/platform/imagefile.h"

#include <QFile>
#include <QImageReader>
#include <cstring>
#include <string>

#include <unistd.h>

#include "vellkeep/platform/fileops.h"

#include "vellkeep/platform/imageerror.h"

namespace vk {

QImage read_image_file(const QString& path)
{
    // Opened through the file layer: a FIFO or a device picked as a picture
    // is refused, not waited on.
    int fd = -1;
    try {
        fd = fileops::open_for_reading(path);
    } catch (const FileError& e) {
        if (e.code() == fileops::NOT_REGULAR)
            throw ImageError(fileops::NOT_A_FILE);
        throw ImageError(std::string("Couldn't open the picture: ") + std::strerror(e.code()));
    }
    QFile file;
    // Once this succeeds the QFile owns fd and closes it on return or throw; on failure fd is
    // still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw ImageError(("Couldn't open the picture: " + file.errorString()).toStdString());
    }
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
    // QImage pads scan lines to a multiple of four bytes, so rows are copied singly: at width 5,
    // 15 bytes go into a 16-byte line.
    const qsizetype line = qsizetype(width) * 3;
    for (int y = 0; y < height; ++y)
        std::memcpy(img.scanLine(y), rgb.constData() + y * line, size_t(line));
    return img;
}

} // namespace vk
