#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// The process-wide pool of background threads. Jobs are closures; a job may
// run on a worker or be handed to the main (GUI) thread. Delays and
// intervals are counted in units of 0.1 ms (2500 = 250 ms, 10000 = 1 s).
//
// Repeating jobs never overlap themselves: the next run is due one interval
// after the start of the previous one, or at once when that run took longer.
class WorkerPool {
public:
    using Job = std::function<void()>;
    using JobId = std::uint64_t; // 0 is never a valid id
    enum class RunOn { Worker, Main };

    static constexpr std::int64_t kUnitsPerMs = 10;

    // `threads` <= 0: one per processor core, at least two.
    explicit WorkerPool(int threads = 0);
    ~WorkerPool(); // stop()

    JobId post(Job job, RunOn where = RunOn::Worker);
    // Runs on the main thread after the events already queued there.
    JobId postToMain(Job job) { return post(std::move(job), RunOn::Main); }
    JobId postDelayed(Job job, std::int64_t delay, RunOn where = RunOn::Worker);
    // First run after `firstDelay` (negative: one interval), then every `interval`.
    JobId postRepeating(Job job, std::int64_t interval, RunOn where = RunOn::Worker, std::int64_t firstDelay = -1);
    // A named repeating job exists at most once: while a job of that name is
    // scheduled a second call changes nothing and returns 0.
    JobId postNamedRepeating(const QString& name, Job job, std::int64_t interval, RunOn where = RunOn::Worker);

    // Cancels a job that has not started yet, and a repeating job's later
    // runs. A run already under way finishes. Returns whether it was pending.
    bool cancel(JobId id);
    bool cancelNamed(const QString& name);

    // Drops every queued, delayed and repeating job; running jobs finish.
    void clear();
    // clear(), then waits for the running worker jobs and joins the threads.
    // Later posts are ignored (return 0). Safe to call twice.
    void stop();

    bool stopped() const;
    int threadCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The pool of the program, created on first use; AppWorkersStop() ends it
// before the data it uses is freed.
WorkerPool& AppWorkers();
void AppWorkersStop();
