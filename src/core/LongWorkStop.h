#pragma once

// The orderly stop of long work on the main thread.
//
// Loops that run rows or files on the main thread between waits for the
// server (import, export, uploads, batch moves and copies) hold a Scope
// while they run and check requested() before each row or file: once the
// program is asked to end they return at the next one. Whoever ends the
// program owns one of these, hands it to the loops, calls request() first
// and runs its own end steps once running() is 0 (the loops have unwound),
// so that those steps never run inside a loop that would then go on.
//
// Main thread only, except requested(), which any thread may read.

#include <atomic>

class LongWorkStop {
public:
    LongWorkStop() = default;
    LongWorkStop(const LongWorkStop&) = delete;
    LongWorkStop& operator=(const LongWorkStop&) = delete;

    // From now on requested() is true.
    void request() { requested_.store(true); }
    bool requested() const { return requested_.load(); }
    // How many loops hold a Scope now.
    int running() const { return running_; }

    // One loop under way.
    class Scope {
    public:
        explicit Scope(LongWorkStop* stop) : stop_(stop)
        {
            if (stop_)
                ++stop_->running_;
        }
        ~Scope()
        {
            if (stop_)
                --stop_->running_;
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        LongWorkStop* stop_;
    };

private:
    std::atomic<bool> requested_{false};
    int running_ = 0;
};

// True when `stop` is given and the end was asked for.
inline bool StopRequested(const LongWorkStop* stop)
{
    return stop && stop->requested();
}
