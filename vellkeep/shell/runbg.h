#pragma once
// Background jobs: the one way slow work leaves the GUI thread.
//
//     run_bg(this, [path, pw] { return Vault::open(path, pw, {}); },
//            [self = QPointer(this)](std::optional<std::shared_ptr<Vault>> v, BgError e) {
//                if (e) { self->status->setText(e.text()); return; }
//                ...
//            });
//
// `fn` runs on a worker of QThreadPool::globalInstance(). `cb(result, error)`
// then runs on the thread that called run_bg (the GUI thread):
//   - success: result holds what fn returned, error is empty;
//   - failure: result is empty, error holds the exception fn threw
//     (error.is<WrongPassword>(), error.as<CloudError>(), error.text()).
// When fn returns nothing, cb takes (BgError), or (any optional, BgError)
// and gets std::nullopt; a callback taking no arguments is accepted for both.
// With a context object the callback is dropped when the context is gone by
// the time the outcome arrives; without one it is delivered as long as the
// event loop runs. Nothing thrown by fn or by cb escapes into the event loop.
// There is no handle, cancellation or time-out.

#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace vk {

// The failure of a job: empty, or the exception its work threw.
class BgError {
public:
    BgError() = default;
    explicit BgError(std::exception_ptr p) : ptr_(std::move(p)) {}

    explicit operator bool() const { return bool(ptr_); }
    bool empty() const { return !ptr_; }
    const std::exception_ptr& ptr() const { return ptr_; }

    // The exception as type E, or nullptr when it is of another kind.
    template <class E>
    const E* as() const
    {
        if (!ptr_)
            return nullptr;
        try {
            std::rethrow_exception(ptr_);
        } catch (const E& e) {
            return &e;   // the object lives as long as ptr_ does
        } catch (...) {
        }
        return nullptr;
    }
    template <class E>
    bool is() const { return as<E>() != nullptr; }

    // The sentence for the user: what() of a std::exception as UTF-8.
    QString text() const;
    // Throws the exception again.
    [[noreturn]] void rethrow() const { std::rethrow_exception(ptr_); }

private:
    std::exception_ptr ptr_;
};

// The user-facing text of any exception ("Unexpected error" for one that is
// not a std::exception).
QString error_text(const std::exception_ptr& p);
QString error_text(const std::exception& e);

namespace detail {
// Registers a job, runs `work` on the global pool and then `deliver` on the
// calling thread (dropped when `ctx` was given and is gone). Neither may
// throw; the template below wraps them.
void start_job(QObject* ctx, std::function<void()> work, std::function<void()> deliver);
} // namespace detail

// Jobs started and not yet delivered (or dropped).
int bg_jobs_pending();

template <class Fn, class Cb>
void run_bg(QObject* ctx, Fn fn, Cb cb)
{
    using R = std::invoke_result_t<Fn&>;
    if constexpr (std::is_void_v<R>) {
        struct State { BgError error; };
        auto st = std::make_shared<State>();
        detail::start_job(
            ctx,
            [st, fn = std::move(fn)]() mutable {
                try {
                    fn();
                } catch (...) {
                    st->error = BgError(std::current_exception());
                }
            },
            [st, cb = std::move(cb)]() mutable {
                try {
                    if constexpr (std::is_invocable_v<Cb&, BgError>)
                        cb(st->error);
                    else if constexpr (std::is_invocable_v<Cb&, std::nullopt_t, BgError>)
                        cb(std::nullopt, st->error);
                    else
                        cb();
                } catch (...) {
                }
            });
    } else {
        struct State { std::optional<R> result; BgError error; };
        auto st = std::make_shared<State>();
        detail::start_job(
            ctx,
            [st, fn = std::move(fn)]() mutable {
                try {
                    st->result.emplace(fn());
                } catch (...) {
                    st->result.reset();
                    st->error = BgError(std::current_exception());
                }
            },
            [st, cb = std::move(cb)]() mutable {
                try {
                    if constexpr (std::is_invocable_v<Cb&, std::optional<R>, BgError>)
                        cb(std::move(st->result), st->error);
                    else
                        cb();
                } catch (...) {
                }
            });
    }
}

// Without a context: the callback is delivered as long as the event loop runs.
template <class Fn, class Cb>
void run_bg(Fn fn, Cb cb)
{
    run_bg(static_cast<QObject*>(nullptr), std::move(fn), std::move(cb));
}

} // namespace vk
