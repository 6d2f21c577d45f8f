#pragma once

#include <functional>

namespace platform {

// Requests from outside the program to end it (on POSIX: SIGTERM and
// SIGINT). They reach the program through its event loop, never inside the
// signal itself, so the handler may do anything the main thread may do.
class TerminationSignals {
public:
    virtual ~TerminationSignals() = default;

    // From now on every request to end calls `handler` on the main thread,
    // from the event loop. A later call replaces the handler; once one was
    // given, requests that arrive while the handler is empty are dropped.
    // Main thread only.
    virtual void onTerminate(std::function<void()> handler) = 0;
};

} // namespace platform
