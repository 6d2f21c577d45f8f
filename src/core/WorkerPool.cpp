#include "core/WorkerPool.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

Clock::duration fromUnits(std::int64_t units)
{
    return std::chrono::microseconds(units * (1000 / WorkerPool::kUnitsPerMs));
}

void runGuarded(const WorkerPool::Job& job)
{
    try {
        job();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "WorkerPool: job threw: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "WorkerPool: job threw an unknown exception\n");
    }
}

// Shared by the pool object, its threads and the main-thread jobs waiting in
// Qt's event queue, so whichever of them lets go last frees it.
struct WorkerPoolCore : std::enable_shared_from_this<WorkerPoolCore> {
    using JobId = WorkerPool::JobId;
    using JobPtr = std::shared_ptr<WorkerPool::Job>;

    struct Entry {
        JobPtr job;
        WorkerPool::RunOn where = WorkerPool::RunOn::Worker;
        Clock::duration interval{}; // zero: runs once
        QString name;
        Clock::time_point due{}; // key in `timers` while `timed`
        bool timed = false;
    };

    std::mutex m;
    std::condition_variable schedCv; // a timer was added, or stop
    std::condition_variable workCv; // `ready` grew, or stop
    std::condition_variable idleCv; // a running job finished

    // Every job that may still run: waiting for its time, queued for a
    // worker or the main thread, or a repeating job between runs.
    std::unordered_map<JobId, Entry> jobs;
    QHash<QString, JobId> names;
    std::set<std::pair<Clock::time_point, JobId>> timers;
    std::deque<JobId> ready; // may hold ids cancelled since; skipped
    JobId nextId = 1;
    int runningWorker = 0;
    int runningMain = 0;
    bool stopped = false;
    int threadCount = 0;
    std::vector<std::thread> threads;

    JobId add(WorkerPool::Job job, WorkerPool::RunOn where, Clock::duration delay,
              Clock::duration interval, const QString& name = {})
    {
        JobPtr dropped; // freed after the lock is released
        std::lock_guard lock(m);
        if (stopped || !job || (!name.isEmpty() && names.contains(name)))
            return 0;
        const JobId id = nextId++;
        Entry& e = jobs[id];
        e.job = std::make_shared<WorkerPool::Job>(std::move(job));
        e.where = where;
        e.interval = interval;
        e.name = name;
        if (!name.isEmpty())
            names.insert(name, id);
        if (delay > Clock::duration::zero())
            scheduleLocked(id, e, Clock::now() + delay);
        else
            dropped = dispatchLocked(id, e);
        return id;
    }

    void scheduleLocked(JobId id, Entry& e, Clock::time_point due)
    {
        e.due = due;
        e.timed = true;
        timers.emplace(due, id);
        schedCv.notify_one();
    }

    // Hands a due job to a worker or to the main thread. Returns the job
    // when it had to be dropped, for the caller to free outside the lock.
    JobPtr dispatchLocked(JobId id, Entry& e)
    {
        e.timed = false;
        if (e.where == WorkerPool::RunOn::Worker) {
            ready.push_back(id);
            workCv.notify_one();
            return {};
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return eraseLocked(jobs.find(id));
        // The event may run after stop() or outlive the pool: runMain() only
        // runs jobs still listed, and stop() empties the list for good.
        QMetaObject::invokeMethod(app, [core = weak_from_this(), id] {
            if (auto c = core.lock())
                c->runMain(id);
        }, Qt::QueuedConnection);
        return {};
    }

    JobPtr eraseLocked(std::unordered_map<JobId, Entry>::iterator it)
    {
        Entry& e = it->second;
        if (e.timed)
            timers.erase({e.due, it->first});
        if (!e.name.isEmpty())
            names.remove(e.name);
        JobPtr job = std::move(e.job);
        jobs.erase(it);
        return job;
    }

    // The job to run now, or null when it was cancelled meanwhile. A
    // one-shot job leaves the list as it starts; a repeating one stays.
    JobPtr takeForRunLocked(JobId id)
    {
        auto it = jobs.find(id);
        if (it == jobs.end())
            return {};
        if (it->second.interval == Clock::duration::zero())
            return eraseLocked(it);
        return it->second.job;
    }

    // Schedules a repeating job's next run once the previous one finished.
    JobPtr finishRunLocked(JobId id, Clock::time_point started)
    {
        auto it = jobs.find(id);
        if (it == jobs.end())
            return {};
        const Clock::time_point now = Clock::now();
        const Clock::time_point due = started + it->second.interval;
        if (due > now) {
            scheduleLocked(id, it->second, due);
            return {};
        }
        return dispatchLocked(id, it->second);
    }

    void schedulerLoop()
    {
        std::unique_lock lock(m);
        while (!stopped) {
            if (timers.empty()) {
                schedCv.wait(lock);
                continue;
            }
            const auto [due, id] = *timers.begin();
            if (due > Clock::now()) {
                schedCv.wait_until(lock, due);
                continue;
            }
            timers.erase(timers.begin());
            if (JobPtr dropped = dispatchLocked(id, jobs.at(id))) {
                lock.unlock();
                dropped.reset();
                lock.lock();
            }
        }
    }

    // Empties every list into `dropped`, for the caller to free unlocked.
    void clearLocked(std::unordered_map<JobId, Entry>& dropped)
    {
        dropped.swap(jobs);
        names.clear();
        timers.clear();
        ready.clear();
    }

    void workerLoop();
    void runMain(JobId id);
};

// Set on worker threads: the pool they belong to, and whether the job under
// way still counts as running (stop() called from that job stops counting it).
thread_local WorkerPoolCore* tlsPool = nullptr;
thread_local bool tlsCounted = false;

} // namespace

void WorkerPoolCore::workerLoop()
{
    tlsPool = this;
    std::unique_lock lock(m);
    for (;;) {
        workCv.wait(lock, [this] { return stopped || !ready.empty(); });
        if (stopped)
            return;
        const JobId id = ready.front();
        ready.pop_front();
        JobPtr job = takeForRunLocked(id);
        if (!job)
            continue;
        ++runningWorker;
        tlsCounted = true;
        const Clock::time_point started = Clock::now();
        lock.unlock();
        runGuarded(*job);
        job.reset(); // the closure's captures may call back into the pool
        lock.lock();
        if (tlsCounted) {
            tlsCounted = false;
            --runningWorker;
            idleCv.notify_all();
        }
        if (JobPtr dropped = finishRunLocked(id, started)) {
            lock.unlock();
            dropped.reset();
            lock.lock();
        }
    }
}

void WorkerPoolCore::runMain(JobId id)
{
    JobPtr dropped; // freed after the lock is released
    std::unique_lock lock(m);
    JobPtr job = takeForRunLocked(id);
    if (!job)
        return;
    ++runningMain;
    const Clock::time_point started = Clock::now();
    lock.unlock();
    runGuarded(*job);
    job.reset();
    lock.lock();
    --runningMain;
    idleCv.notify_all();
    dropped = finishRunLocked(id, started);
}

struct WorkerPool::Impl {
    std::shared_ptr<WorkerPoolCore> core = std::make_shared<WorkerPoolCore>();
};

WorkerPool::WorkerPool(int threads)
    : d(std::make_unique<Impl>())
{
    if (threads <= 0)
        threads = std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
    WorkerPoolCore& c = *d->core;
    c.threadCount = threads;
    c.threads.reserve(threads + 1);
    c.threads.emplace_back([core = d->core] { core->schedulerLoop(); });
    for (int i = 0; i < threads; ++i)
        c.threads.emplace_back([core = d->core] { core->workerLoop(); });
}

WorkerPool::~WorkerPool()
{
    stop();
}

WorkerPool::JobId WorkerPool::post(Job job, RunOn where)
{
    return d->core->add(std::move(job), where, {}, {});
}

WorkerPool::JobId WorkerPool::postDelayed(Job job, std::int64_t delay, RunOn where)
{
    return d->core->add(std::move(job), where, fromUnits(delay), {});
}

WorkerPool::JobId WorkerPool::postRepeating(Job job, std::int64_t interval, RunOn where, std::int64_t firstDelay)
{
    if (interval <= 0)
        return 0;
    return d->core->add(std::move(job), where, fromUnits(firstDelay < 0 ? interval : firstDelay),
                        fromUnits(interval));
}

WorkerPool::JobId WorkerPool::postNamedRepeating(const QString& name, Job job, std::int64_t interval, RunOn where)
{
    if (interval <= 0 || name.isEmpty())
        return 0;
    return d->core->add(std::move(job), where, fromUnits(interval), fromUnits(interval), name);
}

bool WorkerPool::cancel(JobId id)
{
    WorkerPoolCore& c = *d->core;
    WorkerPoolCore::JobPtr dropped;
    std::lock_guard lock(c.m);
    auto it = c.jobs.find(id);
    if (it == c.jobs.end())
        return false;
    dropped = c.eraseLocked(it);
    return true;
}

bool WorkerPool::cancelNamed(const QString& name)
{
    WorkerPoolCore& c = *d->core;
    WorkerPoolCore::JobPtr dropped;
    std::lock_guard lock(c.m);
    auto named = c.names.constFind(name);
    if (named == c.names.constEnd())
        return false;
    dropped = c.eraseLocked(c.jobs.find(named.value()));
    return true;
}

void WorkerPool::clear()
{
    WorkerPoolCore& c = *d->core;
    std::unordered_map<JobId, WorkerPoolCore::Entry> dropped;
    std::lock_guard lock(c.m);
    c.clearLocked(dropped);
}

// Waits for every running worker job, and for running main-thread jobs unless
// called on the main thread (those are then further up this very stack).
// Called from inside one of this pool's worker jobs, stop() does not wait for
// that job and detaches its thread instead of joining it: the thread finishes
// the job and then ends without taking any other job.
void WorkerPool::stop()
{
    WorkerPoolCore& c = *d->core;
    std::unordered_map<JobId, WorkerPoolCore::Entry> dropped;
    std::vector<std::thread> threads;
    {
        std::unique_lock lock(c.m);
        c.stopped = true;
        c.clearLocked(dropped);
        c.schedCv.notify_all();
        c.workCv.notify_all();
        if (tlsPool == &c && tlsCounted) {
            tlsCounted = false;
            --c.runningWorker;
        }
        QCoreApplication* app = QCoreApplication::instance();
        const bool onMain = app && QThread::currentThread() == app->thread();
        c.idleCv.wait(lock, [&] { return c.runningWorker == 0 && (onMain || c.runningMain == 0); });
        threads.swap(c.threads);
    }
    for (std::thread& t : threads) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
}

bool WorkerPool::stopped() const
{
    std::lock_guard lock(d->core->m);
    return d->core->stopped;
}

int WorkerPool::threadCount() const
{
    return d->core->threadCount;
}

namespace {
std::atomic<bool> appWorkersCreated{false};
} // namespace

WorkerPool& AppWorkers()
{
    // Never freed: jobs and late callers during exit still find a pool.
    static WorkerPool* pool = [] {
        auto* p = new WorkerPool();
        appWorkersCreated = true;
        return p;
    }();
    return *pool;
}

void AppWorkersStop()
{
    if (appWorkersCreated)
        AppWorkers().stop();
}
