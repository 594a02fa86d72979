#pragma once
// No exception crosses a Qt slot or the event loop. Every slot that calls
// into a vault or a service runs its body through a guard, which turns an
// exception into the message box or toast the action calls for.
//
//     connect(b, &QPushButton::clicked, this, guard(box_sink(this, "Couldn't save"), [this] { ... }));
//     guarded(toast_sink([this](const QString& m, bool bad) { toast(m, bad); }), [&] { ... });

#include <QString>
#include <exception>
#include <functional>
#include <utility>

class QWidget;

namespace vk {

// Receives the user-facing text of a caught exception.
using ErrorSink = std::function<void(const QString& text)>;

// A warning box titled `title` over `parent` (through the prompter).
ErrorSink box_sink(QWidget* parent, const QString& title);
// A red toast: `toast(text, true)`.
ErrorSink toast_sink(std::function<void(const QString&, bool)> toast);
// Swallows the failure (quiet automatic work).
ErrorSink quiet_sink();

// Runs fn; an exception is caught and its text handed to `sink` (a sink that
// throws is contained too). True when fn finished without an exception.
bool guarded(const ErrorSink& sink, const std::function<void()>& fn);

// A slot that runs fn(args...) under guarded(sink, ...).
template <class F>
auto guard(ErrorSink sink, F fn)
{
    return [sink = std::move(sink), fn = std::move(fn)](auto&&... args) mutable {
        guarded(sink, [&] { fn(std::forward<decltype(args)>(args)...); });
    };
}

} // namespace vk
