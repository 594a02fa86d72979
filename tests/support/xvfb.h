#pragma once
// Screens in a real X window: a program of its own Xvfb server, started
// before the QApplication, and pictures of what that server shows.
//
//     int main(int argc, char** argv)
//     {
//         const bool have_x = vk::test::start_xvfb();   // else: offscreen
//         ... QApplication app(argc, argv); run the tests ...
//         vk::test::stop_xvfb();
//     }

#include <QDir>
#include <QImage>
#include <QRect>
#include <QString>

class QWidget;

namespace vk::test {

// Starts Xvfb (1600x1000x24) on a display it picks itself and points
// DISPLAY and QT_QPA_PLATFORM at it; the server ends with this process.
// False when there is no Xvfb or it does not come up (QT_QPA_PLATFORM is
// then set to offscreen).
bool start_xvfb();
void stop_xvfb();

// Lets the window system show what was changed.
void settle();

// What the X server shows in the rectangle `r` of `w` (the whole window
// when `r` is empty).
QImage on_screen(QWidget* w, QRect r = {});

// The folder that keeps a test's pictures for a person to look at:
// $VK_SCREENSHOT_DIR, or `fallback` in the temporary folder; made and
// named in the output.
QDir screenshot_dir(const QString& fallback);

// The whole screen as ImageMagick's `import -window root` takes it, saved
// as `path` (dialogs and pop-ups included). False without `import`.
bool shoot_root(const QString& path);

} // namespace vk::test
