#include "platform/x11/X11Parts.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>

namespace platform::x11 {

namespace {

const QString kService = QStringLiteral("Velquora");
const QString kProbeKey = QStringLiteral("availability-probe");
constexpr qint64 kAnswerKeptMs = 30000;

enum class Op { Read, Write, Remove };

struct Outcome {
    bool finished = false; // the job ended within the time limit
    QKeychain::Error error = QKeychain::OtherError;
    QString text; // what a read found

    // Whether a keyring took the request, whatever it found.
    bool answered() const
    {
        return finished
            && (error == QKeychain::NoError || error == QKeychain::EntryNotFound
                || error == QKeychain::CouldNotDeleteEntry);
    }
};

// Jobs past their limit that have not ended yet (main thread only).
std::atomic<int> g_overdueJobs{0};

// Runs one job on the main thread and waits for it.
Outcome runHere(Op op, const QString& key, const QString& secret, int limitMs)
{
    Outcome out;
    if (g_overdueJobs > 0)
        return out; // it would only queue behind the job that hangs

    QKeychain::Job* job = nullptr;
    switch (op) {
    case Op::Read:
        job = new QKeychain::ReadPasswordJob(kService);
        break;
    case Op::Write: {
        auto* write = new QKeychain::WritePasswordJob(kService);
        write->setTextData(secret);
        job = write;
        break;
    }
    case Op::Remove:
        job = new QKeychain::DeletePasswordJob(kService);
        break;
    }
    job->setKey(key);
    job->setInsecureFallback(false);
    job->setAutoDelete(false);

    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        out.finished = true;
        loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    job->start(); // queued: nothing ends before the loop runs
    loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (!out.finished) {
        // The backend may still call back into the job: let it end on its own.
        ++g_overdueJobs;
        QObject::connect(job, &QKeychain::Job::finished, job, [] { --g_overdueJobs; });
        job->setAutoDelete(true);
        return out;
    }
    out.error = job->error();
    if (op == Op::Read && out.error == QKeychain::NoError)
        out.text = static_cast<QKeychain::ReadPasswordJob*>(job)->textData();
    delete job;
    return out;
}

// A job handed from another thread to the main thread.
struct Handoff {
    enum State { Waiting, Running, Done, Dropped };
    std::mutex mutex;
    std::condition_variable changed;
    State state = Waiting;
    Outcome outcome;
};

Outcome run(Op op, const QString& key, const QString& secret, int limitMs)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return {};
    if (QThread::currentThread() == app->thread())
        return runHere(op, key, secret, limitMs);

    auto handoff = std::make_shared<Handoff>();
    QMetaObject::invokeMethod(
        app,
        [handoff, op, key, secret, limitMs] {
            {
                std::lock_guard lock(handoff->mutex);
                if (handoff->state == Handoff::Dropped)
                    return;
                handoff->state = Handoff::Running;
            }
            const Outcome out = runHere(op, key, secret, limitMs);
            std::lock_guard lock(handoff->mutex);
            handoff->outcome = out;
            handoff->state = Handoff::Done;
            handoff->changed.notify_all();
        },
        Qt::QueuedConnection);

    // The main thread has the time limit to take the job up; once it runs,
    // its own limit ends it.
    std::unique_lock lock(handoff->mutex);
    if (!handoff->changed.wait_for(lock, std::chrono::milliseconds(limitMs),
                                   [&] { return handoff->state != Handoff::Waiting; })) {
        handoff->state = Handoff::Dropped;
        return {};
    }
    handoff->changed.wait(lock, [&] { return handoff->state == Handoff::Done; });
    return handoff->outcome;
}

} // namespace

bool KeychainSecretStore::note(bool answered)
{
    std::lock_guard lock(mutex_);
    answer_ = answered;
    answeredAt_.start();
    return answered;
}

bool KeychainSecretStore::available()
{
    {
        std::lock_guard lock(mutex_);
        if (answer_ && !answeredAt_.hasExpired(kAnswerKeptMs))
            return *answer_;
    }
    return note(run(Op::Read, kProbeKey, QString(), timeLimitMs_).answered());
}

std::optional<QString> KeychainSecretStore::read(const QString& key)
{
    const Outcome out = run(Op::Read, key, QString(), timeLimitMs_);
    note(out.answered());
    if (!out.finished || out.error != QKeychain::NoError)
        return std::nullopt;
    return out.text;
}

bool KeychainSecretStore::write(const QString& key, const QString& secret)
{
    const Outcome out = run(Op::Write, key, secret, timeLimitMs_);
    note(out.answered());
    return out.finished && out.error == QKeychain::NoError;
}

bool KeychainSecretStore::remove(const QString& key)
{
    const Outcome out = run(Op::Remove, key, QString(), timeLimitMs_);
    note(out.answered());
    return out.finished && (out.error == QKeychain::NoError || out.error == QKeychain::EntryNotFound);
}

} // namespace platform::x11
