/*
 * Runs a private Xvfb server for the test program and takes pictures of what it shows.
 * start_xvfb() sets the environment that Qt reads when the application is constructed, so it has
 * to run before that. The server's pid is kept in g_xvfb for stop_xvfb(), and both picture
 * functions call settle() first so that pending changes are drawn.
 */
#include "tests/support/xvfb.h"

#include <QApplication>
#include <QCoreApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vk::test {

namespace {
pid_t g_xvfb = 0;
}

bool start_xvfb()
{
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    int fds[2];
    if (exe.isEmpty() || pipe(fds) != 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return false;
    }
    // Both argument strings are built before the fork, so the child only has to make system calls
    // and exec.
    const QByteArray path = exe.toLocal8Bit();
    const QByteArray fd = QByteArray::number(fds[1]);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return false;
    }
    if (pid == 0) {
        // The server goes with this test, also when the test crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execl(path.constData(), "Xvfb", "-displayfd", fd.constData(), "-screen", "0", "1600x1000x24",
              "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        // _exit() skips the exit handlers and stream buffers inherited from the test program.
        _exit(127);
    }
    // With the parent's write end closed, read() sees end of file if the server dies, instead of
    // waiting for the timeout.
    close(fds[1]);
    g_xvfb = pid;
    // Xvfb writes the display number once it accepts clients.
    QByteArray number;
    pollfd p{fds[0], POLLIN, 0};
    // The 30 seconds apply to each byte, not to the whole number.
    while (!number.endsWith('\n') && poll(&p, 1, 30000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1)
            break;
        number += c;
    }
    close(fds[0]);
    // g_xvfb is already set here, so stop_xvfb() still ends a server that never reported a
    // display.
    if (!number.endsWith('\n')) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return false;
    }
    // "7\n" becomes ":7".
    qputenv("DISPLAY", ":" + number.trimmed());
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

void stop_xvfb()
{
    if (g_xvfb > 0) {
        kill(g_xvfb, SIGTERM);
        waitpid(g_xvfb, nullptr, 0);
        g_xvfb = 0;
    }
}

void settle()
{
    // Handling events can post new ones, hence several rounds. Deferred deletes are sent
    // explicitly because processEvents() alone does not deliver them outside an event loop.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QApplication::sync();
    QCoreApplication::processEvents();
}

QImage on_screen(QWidget* w, QRect r)
{
    settle();
    QWidget* win = w->window();
    if (r.isNull())
        r = w->rect();
    // grabWindow() counts from the window's corner, so the rectangle is moved from w's coordinates
    // to the window's.
    const QPoint at = w->mapTo(win, r.topLeft());
    QScreen* screen = win->screen();
    return screen->grabWindow(win->winId(), at.x(), at.y(), r.width(), r.height()).toImage();
}

QDir screenshot_dir(const QString& fallback)
{
    QString dir = qEnvironmentVariable("VK_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = QDir::temp().filePath(fallback);
    QDir().mkpath(dir);
    qInfo("screenshots in %s", qPrintable(QDir(dir).absolutePath()));
    return QDir(dir);
}

bool shoot_root(const QString& path)
{
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("import"));
    if (exe.isEmpty())
        return false;
    settle();
    return QProcess::execute(exe, {QStringLiteral("-window"), QStringLiteral("root"), path}) == 0;
}

} // namespace vk::test
