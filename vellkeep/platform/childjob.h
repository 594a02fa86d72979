#pragma once
// Work that the user may abandon at any moment, even inside a library call
// that cannot be interrupted (a QR decoder stuck on a hostile picture):
// it runs in a child process, a copy of this one, which is killed when the
// job is cancelled. A crash of the work ends only the child.
//
//     auto job = std::make_shared<ChildJob>();
//     // on a worker thread:
//     QByteArray out = job->run([img] { return encode(decode_image(img)); });
//     // on any thread, to give up:
//     job->cancel();
//
// The work runs in a process that has only the calling thread: it may use
// memory it was handed and plain computation, but no other thread's
// services (no event loop, no thread pool, no window system).

#include <QByteArray>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <sys/types.h>

namespace vk {

// The work failed: what() is the failure's own text, or a sentence when
// the child ended without one (it crashed or was cancelled).
class ChildJobError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ChildJob {
public:
    ChildJob() = default;
    ~ChildJob();
    ChildJob(const ChildJob&) = delete;
    ChildJob& operator=(const ChildJob&) = delete;

    // Runs `work` in a child and returns its bytes (at most `limit` of
    // them). Blocks until the child ends. Throws ChildJobError when the work
    // throws, crashes, answers more than `limit` bytes or is cancelled, and
    // when no child can be started. One run per job.
    QByteArray run(const std::function<QByteArray()>& work, qsizetype limit = 16 * 1024 * 1024);

    // Kills the child if one runs; a run that has not started yet will not
    // start. Safe from any thread, any number of times.
    void cancel();
    bool cancelled() const;

private:
    mutable std::mutex mutex_;
    pid_t pid_ = 0;   // the running child, 0 when none
    bool cancelled_ = false;
};

} // namespace vk
