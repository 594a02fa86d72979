#pragma once
// A close request of the desktop session. On Linux a session manager or a
// user's `kill` asks a program to end with SIGTERM (SIGINT from a terminal,
// SIGHUP when the terminal goes); the program then closes its windows as if
// their title-bar buttons were pressed, instead of dying mid-write.

#include <QObject>

#include <functional>

namespace vk {

// Catches close requests from now on (call it first thing at start); a
// request caught before on_close_request() is connected waits for it.
void catch_close_requests();

// Calls `fn` on the GUI thread at each close request, while `ctx` lives.
void on_close_request(QObject* ctx, std::function<void()> fn);

} // namespace vk
