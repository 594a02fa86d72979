#include "vellkeep/platform/childjob.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace vk {

namespace {

const char* const CANCELLED = "Cancelled.";
const char* const CRASHED = "The picture couldn't be read.";
const char* const NO_CHILD = "Couldn't start reading the picture.";

// The child's answer on the pipe: one status byte ('0' bytes follow, '1' an
// error text follows).
void write_all(int fd, const char* data, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += w;
        n -= size_t(w);
    }
}

[[noreturn]] void child_main(int fd, const std::function<QByteArray()>& work)
{
    // Other jobs' pipes must see their end of file when their own child
    // ends, not when this one does: keep only the standard files and ours.
    if (fd > 3)
        ::close_range(3, unsigned(fd) - 1, 0);
    ::close_range(unsigned(fd) + 1, ~0U, 0);
    // A crash ends the child quietly: the parent's crash handlers (a
    // debugger's, a test runner's) are not for this copy.
    for (const int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        std::signal(sig, SIG_DFL);
    char status = '0';
    QByteArray out;
    try {
        out = work();
    } catch (const std::exception& e) {
        status = '1';
        out = QByteArray(e.what());
    } catch (...) {
        status = '1';
        out = QByteArray(CRASHED);
    }
    write_all(fd, &status, 1);
    write_all(fd, out.constData(), size_t(out.size()));
    // No exit handlers and no destructors: they belong to the parent.
    ::_exit(0);
}

} // namespace

ChildJob::~ChildJob() { cancel(); }

bool ChildJob::cancelled() const
{
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void ChildJob::cancel()
{
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // pid_ is cleared before the child is reaped, so the id can't have
    // gone to another process yet.
    if (pid_ > 0)
        ::kill(pid_, SIGKILL);
}

QByteArray ChildJob::run(const std::function<QByteArray()>& work, qsizetype limit)
{
    int fds[2];
    if (::pipe(fds) != 0)
        throw ChildJobError(NO_CHILD);
    pid_t pid;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            ::close(fds[0]);
            ::close(fds[1]);
            throw ChildJobError(CANCELLED);
        }
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            child_main(fds[1], work);
        }
        if (pid > 0)
            pid_ = pid;
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        throw ChildJobError(NO_CHILD);
    }

    QByteArray got;
    bool too_much = false;
    char buf[65536];
    for (;;) {
        const ssize_t r = ::read(fds[0], buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        if (got.size() + r > limit + 1) {
            too_much = true;
            std::lock_guard lock(mutex_);
            ::kill(pid, SIGKILL);
            break;
        }
        got.append(buf, r);
    }
    ::close(fds[0]);
    {
        std::lock_guard lock(mutex_);
        pid_ = 0;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (cancelled())
        throw ChildJobError(CANCELLED);
    if (too_much)
        throw ChildJobError(CRASHED);
    const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!clean || got.isEmpty())
        throw ChildJobError(CRASHED);
    if (got.at(0) == '1')
        throw ChildJobError(got.mid(1).toStdString());
    return got.mid(1);
}

} // namespace vk
