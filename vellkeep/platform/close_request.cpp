/*
 * Turns termination signals into calls on the Qt event loop: the signal handler writes a byte to
 * one end of a socket pair, and a notifier on the other end runs the callback.
 */
#include "vellkeep/platform/close_request.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vk {

namespace {

int g_fds[2] = {-1, -1};

void handler(int)
{
    char c = 1;
    // Only async-signal-safe work here; the notifier does the rest.
    ssize_t r = ::write(g_fds[0], &c, 1);
    (void)r;
}

bool installed()
{
    return g_fds[0] >= 0;
}

} // namespace

void catch_close_requests()
{
    if (installed())
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_fds) != 0) {
        g_fds[0] = g_fds[1] = -1;
        return;
    }
    // Non-blocking, so that a full buffer can't stall the handler and the drain loop ends once the
    // socket is empty.
    for (int fd : g_fds) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    // Installed only once the pair exists, since the handler writes to it.
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

void on_close_request(QObject* ctx, std::function<void()> fn)
{
    catch_close_requests();
    if (!installed())
        return;
    auto* n = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, ctx);
    QObject::connect(n, &QSocketNotifier::activated, ctx, [fn = std::move(fn)] {
        // Emptied before the call, so signals already waiting together give one call of fn.
        char buf[64];
        while (::read(g_fds[1], buf, sizeof buf) > 0) {
        }
        fn();
    });
}

} // namespace vk
