#pragma once
// The cancel event of a key exchange and the one-shot timer that sets it.
// The timer runs on a thread of its own and does nothing but set the
// event; cancelling it joins that thread, so no timer outlives its call.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace vk {

class CancelEvent {
public:
    void set();
    bool is_set() const;
    // Waits up to `ms` milliseconds; true when the event is (or becomes) set.
    bool wait_for(std::chrono::milliseconds ms) const;

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    bool set_ = false;
};

class CancelTimer {
public:
    virtual ~CancelTimer();
    // Stops the timer; the event is not set afterwards. Safe to call twice.
    virtual void cancel() = 0;
};

// Starts a timer that sets `stop` after `seconds`.
using TimerFactory = std::function<std::unique_ptr<CancelTimer>(double seconds, std::shared_ptr<CancelEvent> stop)>;

// The real timer: a thread that sleeps on a condition variable.
std::unique_ptr<CancelTimer> start_cancel_timer(double seconds, std::shared_ptr<CancelEvent> stop);

} // namespace vk
