/*
 * Fetches the clipboard's picture as a QImage, with a null image from each check that fails.
 */
#include "vellkeep/platform/clippicture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace vk {

QImage clipboard_picture()
{
    // The cast also fails for a plain QCoreApplication.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QImage();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasImage())
        return QImage();
    return qvariant_cast<QImage>(data->imageData());
}

} // namespace vk
