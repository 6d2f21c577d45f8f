// SIGTERM and SIGINT through the event loop: the signal handler only writes
// a byte into a pipe (the one thing it may safely do); a socket notifier on
// the pipe's other end calls the program's handler from the main loop.

#include "platform/x11/X11Platform.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform::x11 {

namespace {

int g_pipe[2] = {-1, -1};

extern "C" void onSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a request: nothing is lost by dropping this one.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

class PosixTerminationSignals final : public TerminationSignals {
public:
    void onTerminate(std::function<void()> handler) override
    {
        handler_ = std::move(handler);
        if (notifier_ || !QCoreApplication::instance())
            return;
        if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            g_pipe[0] = g_pipe[1] = -1;
            return;
        }
        // Owned by the application object, so it goes before the loop it
        // belongs to.
        notifier_ = new QSocketNotifier(qintptr(g_pipe[0]), QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier_.data(), &QSocketNotifier::activated, notifier_.data(), [this] {
            char buffer[64];
            while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
            }
            if (handler_) {
                const std::function<void()> call = handler_;
                call();
            }
        });
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }

private:
    std::function<void()> handler_;
    QPointer<QSocketNotifier> notifier_;
};

} // namespace

TerminationSignals& X11Platform::terminationSignals()
{
    // Signal dispositions belong to the process: one listener for all.
    static PosixTerminationSignals requests;
    return requests;
}

} // namespace platform::x11
