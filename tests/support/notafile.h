#pragma once
// Puts something that is no regular file at a path, as a user might pick
// it in a file dialog: a FIFO (which blocks whoever opens it for reading
// until a writer comes), a character device, or a folder.

#include <QDir>
#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

namespace vk::test {

// kind: "fifo", "device" (a link to /dev/zero, which never ends) or
// "folder". Returns false when it could not be made.
inline bool make_not_a_file(const QString& path, const QString& kind)
{
    const QByteArray p = QFile::encodeName(path);
    if (kind == QLatin1String("fifo"))
        return ::mkfifo(p.constData(), 0600) == 0;
    if (kind == QLatin1String("device"))
        return ::symlink("/dev/zero", p.constData()) == 0;
    if (kind == QLatin1String("folder"))
        return QDir().mkdir(path);
    return false;
}

} // namespace vk::test
