#include "platform/sim/SimSignals.h"
#include "platform/sim/SimPlatform.h"

#include <QCoreApplication>

namespace platform::sim {

void SimTerminationSignals::onTerminate(std::function<void()> handler) { *handler_ = std::move(handler); }

void SimTerminationSignals::raise()
{
    ++raised_;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // The handler in force when the request is handled, as with a signal
    // that waits in the pipe until the loop reads it.
    std::weak_ptr<std::function<void()>> weak = handler_;
    QMetaObject::invokeMethod(
        app,
        [weak] {
            const auto handler = weak.lock();
            if (handler && *handler) {
                const std::function<void()> call = *handler;
                call();
            }
        },
        Qt::QueuedConnection);
}

TerminationSignals& SimPlatform::terminationSignals() { return terminationRequests; }

} // namespace platform::sim
