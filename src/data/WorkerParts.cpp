/*
 * Splits a job into parts that run on the worker pool and on the calling thread, each part exactly
 * once, and then rethrows the first exception any part threw.
 */
#include "data/WorkerParts.h"

#include "core/WorkerPool.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

void RunPartsOnWorkers(int parts, const std::function<void(int)>& job)
{
    if (parts <= 1) {
        if (parts == 1)
            job(0);
        return;
    }
    // Held by shared_ptr so that a posted task starting after the call has returned still finds
    // `taken` alive; it sees its part already taken and returns without touching `job`.
    struct Shared {
        explicit Shared(int parts) : taken(std::make_unique<std::atomic<bool>[]>(std::size_t(parts))) {}
        std::unique_ptr<std::atomic<bool>[]> taken;
        std::mutex mutex;
        std::condition_variable done;
        int running = 0; // parts taken by workers and not finished
        std::exception_ptr error;
        const std::function<void(int)>* job = nullptr;
    };
    auto shared = std::make_shared<Shared>(parts);
    shared->job = &job;
    for (int p = 0; p < parts; ++p)
        shared->taken[p] = false;

    const auto runPart = [](Shared& s, int p) {
        try {
            (*s.job)(p);
        } catch (...) {
            // Only the first exception is kept; the other parts still run.
            std::lock_guard lock(s.mutex);
            if (!s.error)
                s.error = std::current_exception();
        }
    };

    for (int p = 1; p < parts; ++p) {
        try {
            AppWorkers().post([shared, p, runPart] {
                {
                    std::lock_guard lock(shared->mutex);
                    // The exchange under the mutex lets either a worker or the calling thread
                    // claim a part, never both; `running` counts only the parts that workers
                    // claimed.
                    if (shared->taken[p].exchange(true))
                        return;
                    ++shared->running;
                }
                runPart(*shared, p);
                std::lock_guard lock(shared->mutex);
                if (--shared->running == 0)
                    shared->done.notify_all();
            });
        } catch (...) {
            break; // what no worker got, this thread runs below
        }
    }
    for (int p = 0; p < parts; ++p) {
        {
            std::lock_guard lock(shared->mutex);
            if (shared->taken[p].exchange(true))
                continue;
        }
        runPart(*shared, p);
    }
    std::unique_lock lock(shared->mutex);
    // By now every part this thread claimed has finished, so the wait covers only parts a worker
    // claimed.
    shared->done.wait(lock, [&] { return shared->running == 0; });
    if (shared->error)
        std::rethrow_exception(shared->error);
}
