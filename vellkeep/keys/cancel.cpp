/*
 * Both the event and the timer guard a flag with a mutex and a condition variable: the flag
 * changes under the lock, and waiters recheck it, so an early notify isn't lost and a spurious
 * wakeup isn't taken for a signal. The timer's thread shares ownership of the event, which
 * therefore lives as long as either side needs it.
 */
#include "vellkeep/keys/cancel.h"

#include <thread>

namespace vk {

void CancelEvent::set()
{
    {
        std::lock_guard<std::mutex> g(m_);
        set_ = true;
    }
    cv_.notify_all();
}

bool CancelEvent::is_set() const
{
    std::lock_guard<std::mutex> g(m_);
    return set_;
}

bool CancelEvent::wait_for(std::chrono::milliseconds ms) const
{
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, ms, [this] { return set_; });
}

CancelTimer::~CancelTimer() = default;

namespace {

class ThreadTimer : public CancelTimer {
public:
    ThreadTimer(double seconds, std::shared_ptr<CancelEvent> stop)
    {
        // Zero, negative and NaN seconds all fail the comparison and give no delay.
        const auto delay = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds > 0 ? seconds : 0));
        // Taken before the thread starts, so a slow thread start doesn't lengthen the delay.
        const auto deadline = std::chrono::steady_clock::now() + delay;
        thread_ = std::thread([this, deadline, stop = std::move(stop)] {
            std::unique_lock<std::mutex> g(m_);
            if (!cv_.wait_until(g, deadline, [this] { return cancelled_; }))
                stop->set();
        });
    }

    ~ThreadTimer() override { cancel(); }

    void cancel() override
    {
        {
            std::lock_guard<std::mutex> g(m_);
            cancelled_ = true;
        }
        cv_.notify_all();
        // False on a second call, which happens whenever the destructor follows an explicit
        // cancel().
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool cancelled_ = false;
    std::thread thread_;
};

} // namespace

std::unique_ptr<CancelTimer> start_cancel_timer(double seconds, std::shared_ptr<CancelEvent> stop)
{
    return std::make_unique<ThreadTimer>(seconds, std::move(stop));
}

} // namespace vk
