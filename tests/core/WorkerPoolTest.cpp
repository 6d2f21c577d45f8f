/*
 * Exercises the pool from the main thread of a Qt application. Jobs are posted once, after a
 * delay, repeatedly or under a name, to run on workers or on the main thread, and the tests check
 * timing, order, which thread runs them, cancel, clear, stop and thrown exceptions. Main-thread
 * jobs only run while the test thread handles events, so every wait goes through waitFor or
 * pumpFor, which call QCoreApplication::processEvents. Worker jobs that must block use holdUntil
 * instead. Delays and intervals given to the pool are counted in units of 100 µs, which units
 * converts for comparison with the steady clock.
 */
#include "core/WorkerPool.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using RunOn = WorkerPool::RunOn;

// Gives SCOPED_TRACE a readable place name, so a failing case shows where its job was meant to
// run.
const char* nameOf(RunOn where)
{
    return where == RunOn::Main ? "main" : "worker";
}

// Converts a count of pool time units into a clock duration at 100 µs per unit, so units(500) is
// 50 ms and units(2000) is 200 ms; the tests read every delay and interval passed to the pool in
// this unit.
Clock::duration units(std::int64_t n)
{
    return std::chrono::microseconds(n * 100);
}

// Lets main-thread jobs run until `done` holds or `timeout` passes.
bool waitFor(const std::function<bool()>& done, Clock::duration timeout = 5s)
{
    const Clock::time_point end = Clock::now() + timeout;
    // The condition is checked before the deadline, so one that already holds returns true without
    // handling any events; after the timeout the result is false, and the ASSERT_TRUE around most
    // calls ends the test.
    while (!done()) {
        if (Clock::now() > end)
            return false;
        // Without this, jobs posted with RunOn::Main would never run while the test thread waits
        // here.
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void pumpFor(Clock::duration time)
{
    // The condition never holds, so this always runs for the full time while handling events and
    // its false result is ignored; it gives pending main-thread jobs every chance to show whether
    // they run.
    waitFor([] { return false; }, time);
}

// For jobs on workers, which have no events to handle.
void holdUntil(const std::atomic<bool>& release)
{
    // Sleeps without handling events, so a worker job held here never runs main-thread jobs while
    // it waits.
    while (!release)
        std::this_thread::sleep_for(1ms);
}

// Start times of a job's runs, recorded from whichever thread runs it.
struct RunLog {
    // Guards starts, because add is called from worker threads or the main thread while the test
    // thread reads size and snapshot.
    std::mutex m;
    std::vector<Clock::time_point> starts;

    void add()
    {
        std::lock_guard lock(m);
        starts.push_back(Clock::now());
    }
    std::size_t size()
    {
        std::lock_guard lock(m);
        return starts.size();
    }
    std::vector<Clock::time_point> snapshot()
    {
        std::lock_guard lock(m);
        // Returns a copy, so the caller can check the start times after the lock is released while
        // later runs keep adding.
        return starts;
    }
};

// ---------------------------------------------------------------- timing

TEST(WorkerPoolTiming, DelayedJobNeverRunsBeforeItsDelay)
{
    struct Case {
        std::int64_t delay;
        RunOn where;
    };
    const Case cases[] = {
        {0, RunOn::Worker}, {1, RunOn::Worker}, {500, RunOn::Worker}, {2000, RunOn::Worker},
        {0, RunOn::Main}, {500, RunOn::Main}, {2000, RunOn::Main},
    };
    // One pool serves the cases in turn; each case waits for its own job before the next is
    // posted.
    WorkerPool pool(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.delay << " units on " << nameOf(c.where));
        std::atomic<bool> ran{false};
        Clock::time_point ranAt;
        const Clock::time_point posted = Clock::now();
        // A zero id means the post was refused, and none of the later checks would mean anything.
        ASSERT_NE(pool.postDelayed([&] { ranAt = Clock::now(); ran = true; }, c.delay, c.where), 0u);
        // Allows the delay plus one second, so 2000 units, 200 ms, is given up to 1.2 s.
        ASSERT_TRUE(waitFor([&] { return ran.load(); }, units(c.delay) + 1s));
        // ranAt is written before the atomic ran is set, which orders the read here. Only the
        // lower bound is checked: with 500 units the job must start at least 50 ms after posting,
        // however late it runs.
        EXPECT_GE(ranAt - posted, units(c.delay));
    }
}

TEST(WorkerPoolTiming, DelayedJobsRunInOrderOfTheirDueTime)
{
    // One worker runs the jobs one at a time, so the recorded order is the order in which they
    // became due.
    WorkerPool pool(1);
    std::mutex m;
    std::vector<int> order;
    // Due after 60, 20 and 40 ms, posted out of due order, so running them in posting order would
    // fail the check.
    for (int delay : {600, 200, 400})
        pool.postDelayed([&, delay] { std::lock_guard lock(m); order.push_back(delay); }, delay);
    ASSERT_TRUE(waitFor([&] { std::lock_guard lock(m); return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{200, 400, 600}));
}

// ------------------------------------------------------------- repeating

TEST(WorkerPoolRepeating, RunsEveryIntervalUntilCancelled)
{
    struct Case {
        std::int64_t interval;
        std::int64_t firstDelay;
        RunOn where;
    };
    const Case cases[] = {
        {200, -1, RunOn::Worker},
        {200, 0, RunOn::Worker},
        {100, 1000, RunOn::Worker},
        {200, -1, RunOn::Main},
        {100, 1000, RunOn::Main},
    };
    WorkerPool pool(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "every " << c.interval << " first after " << c.firstDelay
                                        << " on " << nameOf(c.where));
        RunLog log;
        const Clock::time_point posted = Clock::now();
        // A negative firstDelay asks for the first run one interval after posting, which is what
        // the expected first start below assumes.
        const WorkerPool::JobId id = pool.postRepeating([&] { log.add(); }, c.interval, c.where, c.firstDelay);
        ASSERT_NE(id, 0u);
        // Four runs give every case at least three intervals to check.
        ASSERT_TRUE(waitFor([&] { return log.size() >= 4; }));
        EXPECT_TRUE(pool.cancel(id));
        const std::size_t atCancel = log.size();
        // Handles events for five intervals, enough for several more runs if the cancel had not
        // taken effect; main-thread runs can only appear while events are handled.
        pumpFor(units(c.interval) * 5);
        // A run under way when cancelling may still finish, nothing after it.
        EXPECT_LE(log.size(), atCancel + 1);
        // The job is already gone, so a second cancel reports false.
        EXPECT_FALSE(pool.cancel(id));

        // Run k must start no earlier than the first delay plus k intervals; with interval 100 and
        // firstDelay 1000, run 2 must start at least 100 ms + 2 × 10 ms = 120 ms after posting.
        const Clock::duration first = units(c.firstDelay < 0 ? c.interval : c.firstDelay);
        const std::vector<Clock::time_point> starts = log.snapshot();
        for (std::size_t k = 0; k < starts.size(); ++k)
            EXPECT_GE(starts[k] - posted, first + units(c.interval) * static_cast<int>(k)) << "run " << k;
    }
}

TEST(WorkerPoolRepeating, SlowRunsNeverOverlapAndTheNextFollowsAtOnce)
{
    // Four threads are free, so any overlap between runs would come from the pool's scheduling and
    // not from a shortage of workers.
    WorkerPool pool(4);
    std::mutex m;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> runs;
    std::atomic<int> active{0};
    std::atomic<int> maxActive{0};
    const WorkerPool::JobId id = pool.postRepeating([&] {
        const Clock::time_point start = Clock::now();
        // Counts runs in progress; maxActive keeps the highest count seen, which stays at 1 only
        // if no run starts before the previous one ends.
        const int now = ++active;
        if (now > maxActive)
            maxActive = now;
        std::this_thread::sleep_for(30ms);
        --active;
        std::lock_guard lock(m);
        runs.emplace_back(start, Clock::now());
    }, 50); // 5 ms, far shorter than a run
    // Five runs of 30 ms each need at least 150 ms, well inside the 3 s limit.
    ASSERT_TRUE(waitFor([&] { std::lock_guard lock(m); return runs.size() >= 5; }, 3s));
    pool.cancel(id);
    // Lets a run still in progress at cancel finish, so the checks below see every run it
    // recorded.
    ASSERT_TRUE(waitFor([&] { return active == 0; }));

    EXPECT_EQ(maxActive, 1);
    std::lock_guard lock(m);
    // Each run must start at or after the moment the previous run ended.
    for (std::size_t k = 1; k < runs.size(); ++k)
        EXPECT_GE(runs[k].first, runs[k - 1].second) << "run " << k;
}

TEST(WorkerPoolRepeating, MainThreadRunsDoNotPileUpWhileTheMainThreadIsBusy)
{
    WorkerPool pool(2);
    std::atomic<int> runs{0};
    // Interval 500 units, 50 ms, with the first run at once.
    const WorkerPool::JobId id = pool.postRepeating([&] { ++runs; }, 500, RunOn::Main, 0);
    ASSERT_TRUE(waitFor([&] { return runs > 0; }));
    std::this_thread::sleep_for(400ms); // eight intervals without handling events
    const int before = runs;
    // A single pass through the event queue; the eight missed intervals are expected to give one
    // or two runs, not eight queued ones.
    QCoreApplication::processEvents();
    const int caughtUp = runs - before;
    EXPECT_GE(caughtUp, 1);
    EXPECT_LE(caughtUp, 2);
    pool.cancel(id);
}

// ------------------------------------------------------------------ named

TEST(WorkerPoolNamed, ExistsOnceWhileScheduled)
{
    WorkerPool pool(2);
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    std::atomic<int> other{0};
    // Posting the same name again while the first job is scheduled is expected to return 0, and
    // that job never runs, as second staying at 0 shows.
    EXPECT_NE(pool.postNamedRepeating("poll", [&] { ++first; }, 100), 0u);
    EXPECT_EQ(pool.postNamedRepeating("poll", [&] { ++second; }, 100), 0u);
    // A different name is independent of the first and is accepted.
    EXPECT_NE(pool.postNamedRepeating("sync", [&] { ++other; }, 100), 0u);
    ASSERT_TRUE(waitFor([&] { return first >= 3 && other >= 3; }));
    EXPECT_EQ(second, 0);
}

TEST(WorkerPoolNamed, NameIsFreeAgainOnceTheJobIsGone)
{
    // Removes the job by name, by id and by clearing the whole pool; the clear lambda returns true
    // so all three share one signature.
    const std::function<bool(WorkerPool&, WorkerPool::JobId)> removals[] = {
        [](WorkerPool& pool, WorkerPool::JobId) { return pool.cancelNamed("poll"); },
        [](WorkerPool& pool, WorkerPool::JobId id) { return pool.cancel(id); },
        [](WorkerPool& pool, WorkerPool::JobId) { pool.clear(); return true; },
    };
    WorkerPool pool(2);
    for (const auto& remove : removals) {
        std::atomic<int> runs{0};
        const WorkerPool::JobId id = pool.postNamedRepeating("poll", [&] { ++runs; }, 100);
        ASSERT_NE(id, 0u);
        EXPECT_TRUE(remove(pool, id));
        // After any of the removals the name is gone, so cancelling it by name finds nothing.
        EXPECT_FALSE(pool.cancelNamed("poll"));
        const WorkerPool::JobId again = pool.postNamedRepeating("poll", [&] { ++runs; }, 100);
        EXPECT_NE(again, 0u);
        // The new job's id must differ from the removed job's id.
        EXPECT_NE(again, id);
        // Removes the job again, so the next removal case can post the same name.
        EXPECT_TRUE(pool.cancel(again));
    }
}

// ----------------------------------------------------------------- threads

TEST(WorkerPoolThreads, MainJobsRunOnTheMainThreadAndWorkerJobsDoNot)
{
    enum class Kind { Now, Delayed, Repeating };
    WorkerPool pool(2);
    // qApp->thread() is the thread that owns the application object, the test's main thread.
    QThread* const mainThread = qApp->thread();
    for (Kind kind : {Kind::Now, Kind::Delayed, Kind::Repeating}) {
        for (RunOn where : {RunOn::Worker, RunOn::Main}) {
            SCOPED_TRACE(testing::Message() << "kind " << int(kind) << " on " << nameOf(where));
            std::atomic<QThread*> ranOn{nullptr};
            // ranOn is atomic because a worker may write it while the test thread reads it.
            auto job = [&] { ranOn = QThread::currentThread(); };
            WorkerPool::JobId id = 0;
            switch (kind) {
            case Kind::Now: id = pool.post(job, where); break;
            case Kind::Delayed: id = pool.postDelayed(job, 100, where); break;
            case Kind::Repeating: id = pool.postRepeating(job, 100, where); break;
            }
            ASSERT_NE(id, 0u);
            ASSERT_TRUE(waitFor([&] { return ranOn != nullptr; }));
            // Keeps the repeating kind from running on into the next case.
            pool.cancel(id);
            if (where == RunOn::Main)
                EXPECT_EQ(ranOn, mainThread);
            else
                EXPECT_NE(ranOn, mainThread);
        }
    }
}

TEST(WorkerPoolThreads, RunsAsManyJobsAtOnceAsItHasThreads)
{
    // A pool built without a thread count is expected to start at least two threads.
    EXPECT_GE(WorkerPool().threadCount(), 2);

    WorkerPool pool(3);
    EXPECT_EQ(pool.threadCount(), 3);
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    std::atomic<int> metAll{0};
    for (int i = 0; i < 3; ++i) {
        // Each job waits under the shared mutex until all three have arrived; wait_for releases
        // the lock while waiting, so the others can enter. metAll counts only jobs that saw all
        // three within 5 s, which needs three jobs running at the same time.
        pool.post([&] {
            std::unique_lock lock(m);
            ++arrived;
            cv.notify_all();
            if (cv.wait_for(lock, 5s, [&] { return arrived == 3; }))
                ++metAll;
        });
    }
    // Allows 10 s because the jobs themselves may wait up to 5 s.
    ASSERT_TRUE(waitFor([&] { std::lock_guard lock(m); return arrived == 3; }, 10s));
    ASSERT_TRUE(waitFor([&] { return metAll == 3; }));
}

// ------------------------------------------------------------------ cancel

TEST(WorkerPoolCancel, PendingJobNeverRuns)
{
    struct Case {
        std::int64_t delay;
        RunOn where;
    };
    // A main job without delay is pending until the main thread gets to it.
    const Case cases[] = {{500, RunOn::Worker}, {500, RunOn::Main}, {0, RunOn::Main}};
    WorkerPool pool(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.delay << " units on " << nameOf(c.where));
        std::atomic<bool> ran{false};
        const WorkerPool::JobId id = pool.postDelayed([&] { ran = true; }, c.delay, c.where);
        // Cancelling straight after posting finds the job pending, so the first cancel returns
        // true and the second false.
        EXPECT_TRUE(pool.cancel(id));
        EXPECT_FALSE(pool.cancel(id));
        // Handles events past the due time, 50 ms plus 100 ms for the delayed cases, so a job that
        // escaped the cancel would have run by then.
        pumpFor(units(c.delay) + 100ms);
        EXPECT_FALSE(ran);
    }
}

TEST(WorkerPoolCancel, RunUnderWayFinishesAndCancelReportsWhatWasPending)
{
    WorkerPool pool(2);
    // 0 is the id the post methods return when they refuse a job, and the large id was never
    // handed out; both cancels report false.
    EXPECT_FALSE(pool.cancel(0));
    EXPECT_FALSE(pool.cancel(987654321));

    std::atomic<bool> release{false};
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    auto slow = [&] {
        ++started;
        holdUntil(release);
        ++finished;
    };
    const WorkerPool::JobId once = pool.post(slow);
    // Interval 10 units, 1 ms, with no first delay: its first run starts at once and blocks, while
    // its later runs stay pending.
    const WorkerPool::JobId repeating = pool.postRepeating(slow, 10, RunOn::Worker, 0);
    ASSERT_TRUE(waitFor([&] { return started == 2; }));
    EXPECT_FALSE(pool.cancel(once)); // already running, nothing left to cancel
    EXPECT_TRUE(pool.cancel(repeating)); // its later runs were pending
    release = true;
    // Releasing the hold lets both running jobs finish; started staying at 2 after another 50 ms
    // shows the repeating job never ran again.
    ASSERT_TRUE(waitFor([&] { return finished == 2; }));
    pumpFor(50ms);
    EXPECT_EQ(started, 2);
}

TEST(WorkerPoolCancel, JobMayCancelItselfAndPostFromInside)
{
    for (RunOn where : {RunOn::Worker, RunOn::Main}) {
        SCOPED_TRACE(nameOf(where));
        WorkerPool pool(2);
        // Atomic because the job reads it on its own thread while the test thread stores the id
        // that postRepeating returns.
        std::atomic<WorkerPool::JobId> id{0};
        std::atomic<int> runs{0};
        std::atomic<bool> cancelled{false};
        std::atomic<bool> followUp{false};
        id = pool.postRepeating([&] {
            if (++runs == 3) {
                // On its third run the job cancels itself, which returns true because its later
                // runs were still pending, and then posts a new job from inside.
                cancelled = pool.cancel(id);
                pool.post([&] { followUp = true; }, where);
            }
        }, 50, where);
        // The follow-up running shows that posting from inside a job works; 50 ms more of events,
        // ten intervals, would reveal a fourth run.
        ASSERT_TRUE(waitFor([&] { return followUp.load(); }));
        pumpFor(50ms);
        EXPECT_TRUE(cancelled);
        EXPECT_EQ(runs, 3);
    }
}

TEST(WorkerPoolCancel, ClearDropsAllPendingJobsAndThePoolStaysUsable)
{
    WorkerPool pool(2);
    std::atomic<bool> release{false};
    std::atomic<bool> slowStarted{false};
    std::atomic<bool> slowFinished{false};
    std::atomic<int> dropped{0};
    // Keeps one worker busy until release, so the jobs below are posted while a job is running.
    pool.post([&] {
        slowStarted = true;
        holdUntil(release);
        slowFinished = true;
    });
    ASSERT_TRUE(waitFor([&] { return slowStarted.load(); }));
    pool.postDelayed([&] { ++dropped; }, 300);
    pool.postDelayed([&] { ++dropped; }, 300, RunOn::Main);
    pool.post([&] { ++dropped; }, RunOn::Main);
    pool.postRepeating([&] { ++dropped; }, 100);
    // Five pending jobs of different kinds: delayed on a worker and on main, a main job with no
    // delay that waits for events, repeating, and named repeating.
    pool.postNamedRepeating("poll", [&] { ++dropped; }, 100);

    // clear is called while the slow job runs; it is expected to drop every pending job and let
    // the running one finish once released.
    pool.clear();
    release = true;
    pumpFor(100ms);
    EXPECT_TRUE(slowFinished);
    EXPECT_EQ(dropped, 0);

    std::atomic<int> after{0};
    // Reusing the name shows clear also freed it; the 1 ms repeating job and the main job together
    // must reach three runs.
    EXPECT_NE(pool.postNamedRepeating("poll", [&] { ++after; }, 10), 0u);
    pool.post([&] { ++after; }, RunOn::Main);
    EXPECT_TRUE(waitFor([&] { return after >= 3; }));
}

// -------------------------------------------------------------------- stop

TEST(WorkerPoolStop, WaitsForRunningJobsAndNothingRunsAfterwards)
{
    // Ends a fresh pool once with stop and once by destroying it.
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "stopped");
        auto pool = std::make_unique<WorkerPool>(2);
        std::atomic<bool> stopReturned{false};
        std::atomic<int> late{0};
        std::atomic<bool> slowStarted{false};
        std::atomic<bool> slowFinished{false};
        // Counts only runs that begin after stop has returned.
        auto job = [&] {
            if (stopReturned)
                ++late;
        };
        // Keeps a worker busy for 100 ms, so stop has a running job to wait for.
        pool->post([&] {
            slowStarted = true;
            std::this_thread::sleep_for(100ms);
            slowFinished = true;
        });
        ASSERT_TRUE(waitFor([&] { return slowStarted.load(); }));
        // From here on the main thread handles no events until stop returns,
        // so these main jobs are still waiting in its queue.
        pool->post(job, RunOn::Main);
        pool->postDelayed(job, 500);
        pool->postDelayed(job, 500, RunOn::Main);
        pool->postRepeating(job, 10);
        pool->postRepeating(job, 10, RunOn::Main);
        std::this_thread::sleep_for(10ms);

        if (destroy) {
            pool.reset();
        } else {
            pool->stop();
            EXPECT_TRUE(pool->stopped());
        }
        stopReturned = true;
        // stop, or the destructor, must have waited for the slow job to end.
        EXPECT_TRUE(slowFinished);
        // Handling events now would run any main-thread job still queued; late staying at 0 shows
        // none of them runs.
        pumpFor(100ms);
        EXPECT_EQ(late, 0);

        if (!destroy) {
            // Every post method returns 0 once the pool is stopped, and calling stop a second time
            // is accepted.
            EXPECT_EQ(pool->post(job), 0u);
            EXPECT_EQ(pool->postToMain(job), 0u);
            EXPECT_EQ(pool->postDelayed(job, 10), 0u);
            EXPECT_EQ(pool->postRepeating(job, 10), 0u);
            EXPECT_EQ(pool->postNamedRepeating("poll", job, 10), 0u);
            pool->stop();
            pumpFor(50ms);
            EXPECT_EQ(late, 0);
        }
    }
}

TEST(WorkerPoolStop, StopFromInsideAJobWaitsForTheOtherRunningJobs)
{
    struct Case {
        RunOn stopper;
        RunOn other; // runs while the stopper calls stop()
    };
    const Case cases[] = {
        {RunOn::Worker, RunOn::Worker},
        {RunOn::Worker, RunOn::Main},
        {RunOn::Main, RunOn::Worker},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stop on " << nameOf(c.stopper) << " while "
                                        << nameOf(c.other) << " job runs");
        auto pool = std::make_unique<WorkerPool>(2);
        std::atomic<bool> otherFinished{false};
        std::atomic<bool> otherDoneAtStop{false};
        std::atomic<bool> stoppedInside{false};
        std::atomic<bool> postAfterStop{true};
        std::atomic<bool> done{false};
        std::atomic<bool> late{false};
        // Due after 100 ms, later than the stop, so it checks that pending delayed jobs are
        // dropped too.
        pool->postDelayed([&] { late = true; }, 1000);
        // The outer job runs on c.other, posts the stopper, then keeps running for 100 ms, so stop
        // is called while it is still under way.
        pool->post([&] {
            pool->post([&] {
                // stop is called from a job the pool itself runs; it is expected to wait for the
                // other running job and still return here.
                pool->stop();
                otherDoneAtStop = otherFinished.load();
                stoppedInside = pool->stopped();
                // Posting after stop, even from inside a job, must be refused with 0.
                postAfterStop = pool->post([&] { late = true; }) != 0;
                done = true;
            }, c.stopper);
            std::this_thread::sleep_for(100ms);
            otherFinished = true;
        }, c.other);

        ASSERT_TRUE(waitFor([&] { return done.load(); }));
        EXPECT_TRUE(otherDoneAtStop);
        EXPECT_TRUE(stoppedInside);
        EXPECT_FALSE(postAfterStop);
        EXPECT_EQ(pool->post([&] { late = true; }), 0u);
        // After the pool is gone, 150 ms of events outlast the 100 ms delayed job, which must
        // never run.
        pool.reset();
        pumpFor(150ms);
        EXPECT_FALSE(late);
    }
}

// ------------------------------------------------------------------ errors

TEST(WorkerPoolErrors, ThrowingJobsDoNotKillThePool)
{
    WorkerPool pool(1); // one worker: it must survive every throw
    std::atomic<int> repeatedThrows{0};
    for (RunOn where : {RunOn::Worker, RunOn::Main}) {
        // Two jobs for each place: one throws a standard exception, the other an int, which is not
        // derived from std::exception.
        pool.post([] { throw std::runtime_error("broken job"); }, where);
        pool.post([] { throw 42; }, where);
    }
    // Throws on every run at 1 ms intervals; reaching three runs shows a throw does not end the
    // repetition.
    const WorkerPool::JobId repeating = pool.postRepeating([&] {
        ++repeatedThrows;
        throw std::logic_error("broken every time");
    }, 10);
    ASSERT_TRUE(waitFor([&] { return repeatedThrows >= 3; }));
    pool.cancel(repeating);

    std::atomic<int> healthy{0};
    // After all the throwing jobs, one job on the worker and one on main must still run.
    pool.post([&] { ++healthy; });
    pool.postToMain([&] { ++healthy; });
    EXPECT_TRUE(waitFor([&] { return healthy == 2; }));
}

// -------------------------------------------------------------- app workers

TEST(AppWorkers, IsOneSharedPoolThatRunsJobs)
{
    // Two calls return the same object, so all callers share one pool.
    WorkerPool& pool = AppWorkers();
    EXPECT_EQ(&pool, &AppWorkers());
    EXPECT_FALSE(pool.stopped());
    std::atomic<bool> ran{false};
    pool.post([&] { ran = true; });
    EXPECT_TRUE(waitFor([&] { return ran.load(); }));
}

// Stopping the program's pool is for good, so it happens in a child process.
TEST(AppWorkersDeathTest, StopEndsThePoolForGoodAndMayBeRepeated)
{
    // The threadsafe style runs the death test in a freshly started copy of the test binary
    // instead of a fork of this process and its threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the child a stop before any use must not keep the first post from running; after two more
    // stops the pool must report stopped and refuse posts, and the exit code is 0 only when all of
    // that holds.
    EXPECT_EXIT({
        AppWorkersStop(); // before first use: nothing to stop
        std::atomic<bool> ran{false};
        AppWorkers().post([&] { ran = true; });
        waitFor([&] { return ran.load(); });
        AppWorkersStop();
        AppWorkersStop();
        const bool ok = ran && AppWorkers().stopped() && AppWorkers().post([] {}) == 0;
        std::exit(ok ? 0 : 1);
    }, testing::ExitedWithCode(0), "");
}

} // namespace
