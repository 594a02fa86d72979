#include "vellkeep/shell/runbg.h"

#include <QCoreApplication>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <list>
#include <memory>

namespace vk {

QString error_text(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

QString error_text(const std::exception_ptr& p)
{
    if (!p)
        return {};
    try {
        std::rethrow_exception(p);
    } catch (const std::exception& e) {
        return error_text(e);
    } catch (...) {
    }
    return QStringLiteral("Unexpected error");
}

QString BgError::text() const
{
    return error_text(ptr_);
}

namespace {

// The signal object of a job: it belongs to the thread that started the job,
// so the outcome posted to it from the worker is delivered on that thread.
class Sig : public QObject {
};

class Job : public QRunnable {
public:
    std::function<void()> work;
    std::function<void()> deliver;
    QPointer<QObject> ctx;
    bool has_ctx = false;
    std::unique_ptr<Sig> sig;

    void run() override;
};

// Jobs whose outcome has not been delivered yet. Touched on the GUI thread only.
std::list<std::unique_ptr<Job>>& jobs()
{
    static std::list<std::unique_ptr<Job>> j;
    return j;
}

void release(Job* job)
{
    auto& j = jobs();
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (it->get() == job) {
            std::unique_ptr<Job> owned = std::move(*it);
            j.erase(it);
            // The signal object may be in the middle of delivering; delete it later.
            owned->sig.release()->deleteLater();
            return;
        }
    }
}

void Job::run()
{
    try {
        work();
    } catch (...) {
    }
    // After posting, nothing here touches the job: the GUI thread may
    // release it at any moment.
    Job* self = this;
    QMetaObject::invokeMethod(
        sig.get(),
        [self] {
            if (!self->has_ctx || self->ctx) {
                try {
                    self->deliver();
                } catch (...) {
                }
            }
            release(self);
        },
        Qt::QueuedConnection);
}

} // namespace

namespace detail {

void start_job(QObject* ctx, std::function<void()> work, std::function<void()> deliver)
{
    auto job = std::make_unique<Job>();
    job->work = std::move(work);
    job->deliver = std::move(deliver);
    job->ctx = ctx;
    job->has_ctx = ctx != nullptr;
    job->sig = std::make_unique<Sig>();
    job->setAutoDelete(false);
    Job* raw = job.get();
    jobs().push_back(std::move(job));
    QThreadPool::globalInstance()->start(raw);
}

} // namespace detail

int bg_jobs_pending()
{
    return int(jobs().size());
}

} // namespace vk
