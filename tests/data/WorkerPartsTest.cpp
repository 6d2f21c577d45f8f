/*
 * Tests RunPartsOnWorkers against the program's worker pool: every part index runs exactly once
 * and the call returns within two minutes, whether the pool is idle, has every worker blocked, or
 * the call itself runs on a pool worker. A part's exception must surface only after all parts have
 * run. BusyWorkers blocks each pool thread on one shared future until it is released.
 */
#include "data/WorkerParts.h"

#include "core/WorkerPool.h"

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Holds every worker of the program's pool until released.
class BusyWorkers {
public:
    BusyWorkers()
    {
        // One shared future, copied into every task, so a single set_value wakes all blocked
        // workers at once.
        std::shared_future<void> released = release_.get_future().share();
        for (int i = 0; i < AppWorkers().threadCount(); ++i)
            AppWorkers().post([released] { released.wait(); });
    }
    ~BusyWorkers() { releaseNow(); }
    void releaseNow()
    {
        // A promise's value may be set only once; the flag lets releaseNow and the destructor both
        // call it.
        if (!released_) {
            released_ = true;
            release_.set_value();
        }
    }

private:
    std::promise<void> release_;
    bool released_ = false;
};

// Every part runs exactly once and the call returns, whatever the pool is doing.
TEST(WorkerParts, EveryPartRunsOnceAlsoWhileThePoolIsBusy)
{
    const struct {
        const char* what;
        bool busy;
        bool fromWorker;
    } cases[] = {
        {"idle pool", false, false},
        {"every worker busy", true, false},
        {"called on a worker", false, true},
    };
    for (const auto& c : cases) {
        for (const int parts : {1, 2, 8, 40}) {
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(parts));
            const auto call = [&] { RunPartsOnWorkers(parts, [&](int p) { ++runs[std::size_t(p)]; }); };
            std::optional<BusyWorkers> busy;
            if (c.busy)
                busy.emplace();
            std::promise<void> done;
            std::future<void> finished = done.get_future();
            if (c.fromWorker) {
                AppWorkers().post([&] {
                    call();
                    done.set_value();
                });
            } else {
                // The detached thread captures locals by reference, so the loop must not move on
                // until done is set.
                std::thread([&] {
                    call();
                    done.set_value();
                }).detach();
            }
            // Measured while the workers are still held, so the busy case checks that the call
            // returns without any free worker.
            const bool returned = finished.wait_for(120s) == std::future_status::ready;
            // Releasing the workers lets a stuck call finish before the wait below, so the
            // references it holds stay valid.
            busy.reset();
            if (!returned)
                finished.wait(); // the released workers let it end
            EXPECT_TRUE(returned) << c.what << ", " << parts << " parts";
            for (int p = 0; p < parts; ++p)
                EXPECT_EQ(runs[std::size_t(p)].load(), 1) << c.what << ", part " << p << " of " << parts;
        }
    }
}

TEST(WorkerParts, AnExceptionOfAPartComesBackAfterAllParts)
{
    std::atomic<int> ran{0};
    EXPECT_THROW(RunPartsOnWorkers(8,
                                   [&](int p) {
                                       ++ran;
                                       if (p == 5)
                                           throw std::runtime_error("part 5");
                                   }),
                 std::runtime_error);
    // All 8 parts ran, including those after part 5 threw.
    EXPECT_EQ(ran.load(), 8);
}

} // namespace
