/*
 * Paints a shot of each screen into one image, placed by desktop geometry, unless a source set
 * beforehand supplies the picture.
 */
#include "vellkeep/platform/screengrab.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <mutex>

#include "vellkeep/platform/imageerror.h"

namespace vk {

namespace {

std::mutex g_mutex;
std::function<QImage()> g_source;

} // namespace

void set_screen_source(std::function<QImage()> source)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_source = std::move(source);
}

QImage grab_all_screens()
{
    {
        // The source runs with the mutex held, so it must not call back into either function here.
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_source)
            return g_source();
    }
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw ImageError("The screen can't be captured here.");
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        throw ImageError("There is no screen to capture.");

    // The desktop in logical pixels; the picture in device pixels of the
    // sharpest monitor, so that small codes keep their detail.
    QRect desktop;
    qreal ratio = 1;
    for (QScreen* s : screens) {
        desktop |= s->geometry();
        ratio = std::max(ratio, s->devicePixelRatio());
    }
    // Two 1920x1080 logical screens side by side, at ratios 1 and 2, give a 7680x2160 picture.
    QImage out((QSizeF(desktop.size()) * ratio).toSize(), QImage::Format_RGB32);
    out.setDevicePixelRatio(ratio);
    out.fill(Qt::black);
    QPainter painter(&out);
    for (QScreen* s : screens) {
        const QPixmap shot = s->grabWindow(0);
        if (shot.isNull())
            throw ImageError("Couldn't capture the screen.");
        // Shifted by the desktop's corner: a monitor at x = -1920 left of the primary lands at 0.
        painter.drawPixmap(QRect(s->geometry().topLeft() - desktop.topLeft(), s->geometry().size()), shot);
    }
    painter.end();
    // Painting used logical coordinates; callers get plain device pixels.
    out.setDevicePixelRatio(1);
    return out;
}

} // namespace vk
