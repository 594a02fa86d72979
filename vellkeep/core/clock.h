#pragma once
// The one clock. Everything that asks the time asks here, so tests set the
// time instead of sleeping.

#include <QDateTime>
#include <QTimeZone>
#include <cstdint>
#include <functional>

namespace vk {

// Seconds since 1970-01-01 UTC, with a fraction.
double now();
// Whole seconds since the epoch (truncated).
std::int64_t now_s();
// Whole milliseconds since the epoch (truncated).
std::int64_t now_ms();
// The current time as a UTC date-time (whole milliseconds).
QDateTime now_utc();
// The current local time.
QDateTime now_local();
// ISO-8601 UTC text with whole seconds and "+00:00", e.g.
// "2026-12-19T02:32:10+00:00".
QString iso_now();

// Test seam: a function returning seconds since the epoch (nullptr
// restores the system clock).
void set_clock(std::function<double()> fn);

// A fixed clock for tests that can be moved forward.
class FakeClock {
public:
    explicit FakeClock(double start);
    ~FakeClock();
    void set(double t);
    void advance(double seconds);
    double value() const;
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

private:
    struct State;
    State* st;
};

} // namespace vk
