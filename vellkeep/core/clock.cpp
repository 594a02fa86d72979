/*
 * Each time reading here comes from now(), which asks an installed function or, with none set, the
 * system clock; FakeClock installs one that reads its own state.
 */
#include "vellkeep/core/clock.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

namespace vk {

namespace {

std::mutex g_mutex;
std::function<double()> g_clock;

} // namespace

void set_clock(std::function<double()> fn)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_clock = std::move(fn);
}

double now()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Called with the mutex held, so the installed function must not call now() or set_clock()
        // itself.
        if (g_clock)
            return g_clock();
    }
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Floor goes down before the epoch too: -0.5 gives -1, not 0.
std::int64_t now_s() { return std::int64_t(std::floor(now())); }
std::int64_t now_ms() { return std::int64_t(std::floor(now() * 1000.0)); }

QDateTime now_utc() { return QDateTime::fromMSecsSinceEpoch(now_ms(), Qt::UTC); }
QDateTime now_local() { return QDateTime::fromMSecsSinceEpoch(now_ms()); }

QString iso_now()
{
    const QDateTime t = QDateTime::fromSecsSinceEpoch(now_s(), Qt::UTC);
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QStringLiteral("+00:00");
}

struct FakeClock::State {
    std::atomic<double> t;
};

FakeClock::FakeClock(double start) : st(new State)
{
    st->t = start;
    State* s = st;
    set_clock([s] { return s->t.load(); });
}

FakeClock::~FakeClock()
{
    // Must come before the delete: it waits for a now() still inside the lambda, and later calls
    // no longer reach the state.
    set_clock(nullptr);
    delete st;
}

void FakeClock::set(double t) { st->t = t; }
void FakeClock::advance(double seconds) { st->t = st->t.load() + seconds; }
double FakeClock::value() const { return st->t.load(); }

} // namespace vk
