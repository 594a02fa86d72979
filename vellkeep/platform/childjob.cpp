#include "vellkeep/platform/childjob.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vk {

namespace {

const char* const CANCELLED = "Cancelled.";
const char* const CRASHED = "The picture couldn't be read.";
const char* const NO_CHILD = "Couldn't start reading the picture.";

} // namespace

QString helper_program(const QString& name)
{
    if (QCoreApplication::instance()) {
        const QString next = QDir(QCoreApplication::applicationDirPath()).filePath(name);
        if (QFileInfo(next).isExecutable())
            return next;
    }
#ifdef VK_PROGRAM_DIR
    return QDir(QStringLiteral(VK_PROGRAM_DIR)).filePath(name);
#else
    return name;
#endif
}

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
    // pid_ is cleared before the helper is reaped, so the id can't have
    // gone to another process yet.
    if (pid_ > 0)
        ::kill(pid_, SIGKILL);
}

QByteArray ChildJob::run(const QString& program, const QByteArray& input, qsizetype limit)
{
    // One socket pair serves as the helper's standard input and output.
    // Both ends close on exec, so helpers of other jobs started meanwhile
    // don't hold this one open; the helper's copies are made by dup2.
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        throw ChildJobError(NO_CHILD);
    const QByteArray path = QFile::encodeName(program);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 1);
    char* argv[] = {const_cast<char*>(path.constData()), nullptr};
    pid_t pid = 0;
    int spawned;
    {
        std::lock_guard lock(mutex_);
        spawned = cancelled_ ? ECANCELED : posix_spawn(&pid, path.constData(), &actions, nullptr, argv, environ);
        if (spawned == 0)
            pid_ = pid;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(sv[1]);
    if (spawned != 0) {
        ::close(sv[0]);
        throw ChildJobError(spawned == ECANCELED ? CANCELLED : NO_CHILD);
    }

    // The helper reads its whole input before it answers.
    qsizetype sent = 0;
    while (sent < input.size()) {
        const ssize_t w = ::send(sv[0], input.constData() + sent, size_t(input.size() - sent), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;   // the helper is gone; its end tells why
        sent += w;
    }
    ::shutdown(sv[0], SHUT_WR);

    QByteArray got;
    bool too_much = false;
    char buf[65536];
    for (;;) {
        const ssize_t r = ::recv(sv[0], buf, sizeof buf, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        if (got.size() + r > limit) {
            too_much = true;
            std::lock_guard lock(mutex_);
            ::kill(pid, SIGKILL);
            break;
        }
        got.append(buf, r);
    }
    ::close(sv[0]);
    {
        std::lock_guard lock(mutex_);
        pid_ = 0;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (cancelled())
        throw ChildJobError(CANCELLED);
    if (too_much || !WIFEXITED(status))
        throw ChildJobError(CRASHED);
    if (WEXITSTATUS(status) == 127 && got.isEmpty())
        throw ChildJobError(NO_CHILD);
    if (WEXITSTATUS(status) != 0)
        throw ChildJobError(CRASHED);
    return got;
}

} // namespace vk
