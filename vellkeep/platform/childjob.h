#pragma once
// Work that the user may abandon at any moment, even inside a library call
// that cannot be interrupted (a QR decoder stuck on a hostile picture): it
// runs in a helper program, which is killed when the job is cancelled. A
// crash of the work ends only the helper.
//
//     auto job = std::make_shared<ChildJob>();
//     // on a worker thread:
//     QByteArray out = job->run(helper_program("vellkeep-qrdecode"), request);
//     // on any thread, to give up:
//     job->cancel();

#include <QByteArray>
#include <QString>
#include <mutex>
#include <stdexcept>
#include <sys/types.h>

namespace vk {

// The work failed: what() is a sentence for the user.
class ChildJobError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The path of one of the program's helper programs: next to the running
// executable, else in the build's program folder (tests run from there).
QString helper_program(const QString& name);

class ChildJob {
public:
    ChildJob() = default;
    ~ChildJob();
    ChildJob(const ChildJob&) = delete;
    ChildJob& operator=(const ChildJob&) = delete;

    // Starts `program` without arguments, hands it `input` on its standard
    // input and returns what it writes to its standard output (at most
    // `limit` bytes) once it has ended. Blocks meanwhile. Throws
    // ChildJobError when the program can't be started, ends other than by
    // exiting with 0 (a crash, a kill), answers more than `limit` bytes or
    // the job is cancelled. One run per job.
    QByteArray run(const QString& program, const QByteArray& input, qsizetype limit = 16 * 1024 * 1024);

    // Kills the helper if one runs; a run that has not started yet will not
    // start. Safe from any thread, any number of times.
    void cancel();
    bool cancelled() const;

private:
    mutable std::mutex mutex_;
    pid_t pid_ = 0;   // the running helper, 0 when none
    bool cancelled_ = false;
};

} // namespace vk
