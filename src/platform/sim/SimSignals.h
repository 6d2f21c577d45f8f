#pragma once

#include "platform/Signals.h"

#include <memory>

namespace platform::sim {

// Requests to end the program on the in-memory desktop: a test raises one
// and it arrives through the event loop, as a signal would.
class SimTerminationSignals final : public TerminationSignals {
public:
    void onTerminate(std::function<void()> handler) override;

    // A request to end arrives: the handler runs from the event loop (the
    // next time events are processed on the main thread).
    void raise();

    // Requests raised so far.
    int raised() const { return raised_; }

private:
    // Shared with requests still on their way, which may outlive us.
    std::shared_ptr<std::function<void()>> handler_ = std::make_shared<std::function<void()>>();
    int raised_ = 0;
};

} // namespace platform::sim
