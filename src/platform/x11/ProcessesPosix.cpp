#include "platform/x11/X11Parts.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::x11 {

namespace {

// How long a process may take to end after SIGTERM before it gets SIGKILL,
// and how long it may take to vanish after that.
constexpr int kTerminateGraceMs = 2000;
constexpr int kKillWaitMs = 1000;
// Most programs end at once when asked: waited for on the calling thread.
constexpr int kQuickExitMs = 20;

QString procPath(std::int64_t pid, const char* entry)
{
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(entry));
}

std::optional<QByteArray> readProcFile(std::int64_t pid, const char* entry)
{
    QFile f(procPath(pid, entry));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

// The real uid from the "Uid:" line of /proc/<pid>/status.
std::optional<std::uint32_t> realUid(const QByteArray& status)
{
    for (const QByteArray& line : status.split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
        bool ok = false;
        const uint uid = fields.value(0).toUInt(&ok);
        if (ok)
            return std::uint32_t(uid);
    }
    return std::nullopt;
}

// The fields of /proc/<pid>/stat that matter here. The line reads
// "pid (comm) S ppid ..."; comm may hold parentheses and spaces, so the last
// ")" ends it.
struct StatFields {
    char state = 0;
    std::int64_t ppid = 0;
};

std::optional<StatFields> readStat(std::int64_t pid)
{
    const std::optional<QByteArray> stat = readProcFile(pid, "stat");
    if (!stat)
        return std::nullopt;
    const qsizetype close = stat->lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat->mid(close + 1).simplified().split(' ');
    if (fields.size() < 2 || fields[0].size() != 1)
        return std::nullopt;
    StatFields result;
    result.state = fields[0].at(0);
    result.ppid = fields[1].toLongLong();
    return result;
}

// The state letter; 0 when unreadable.
char processState(std::int64_t pid)
{
    const std::optional<StatFields> stat = readStat(pid);
    return stat ? stat->state : 0;
}

// Gone: no /proc entry any more, or only a zombie waiting to be reaped.
bool isGone(std::int64_t pid)
{
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return true;
    const char state = processState(pid);
    return state == 0 || state == 'Z' || state == 'X';
}

bool waitGone(std::int64_t pid, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!isGone(pid)) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}


// The part after the last "/" or "\".
QString baseName(const QString& path)
{
    qsizetype cut = path.size();
    while (cut > 0 && path[cut - 1] != QLatin1Char('/') && path[cut - 1] != QLatin1Char('\\'))
        --cut;
    return path.mid(cut);
}

QString firstArgument(std::int64_t pid)
{
    const std::optional<QByteArray> cmdline = readProcFile(pid, "cmdline");
    if (!cmdline || cmdline->isEmpty())
        return QString();
    const qsizetype end = cmdline->indexOf('\0');
    return QString::fromLocal8Bit(end < 0 ? *cmdline : cmdline->left(end));
}

int pidfdOpen(std::int64_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0u));
#else
    errno = ENOSYS;
    return -1;
#endif
}

int pidfdSignal(int fd, int signal)
{
#ifdef SYS_pidfd_send_signal
    return int(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0u));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// Closes the pidfd when the scope ends.
class PidFd {
public:
    explicit PidFd(int fd) : fd_(fd) {}
    ~PidFd() { ::close(fd_); }
    PidFd(const PidFd&) = delete;
    PidFd& operator=(const PidFd&) = delete;

private:
    int fd_;
};

// A pidfd turns readable when its process has ended (a zombie counts).
bool pidfdWaitExit(int fd, int ms)
{
    const QDeadlineTimer deadline(ms);
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, int(std::max<qint64>(deadline.remainingTime(), 0)));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR || deadline.hasExpired())
            return false;
    }
}

// Runs `wait` (a termination and its waits, up to three seconds) on a
// thread of its own when called on the main thread, whose event loop goes on
// meanwhile with user input held back; elsewhere runs it right here.
bool offTheMainThread(const std::function<bool()>& wait)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return wait();
    QEventLoop loop;
    std::atomic<bool> result{false};
    std::thread worker;
    try {
        worker = std::thread([&] {
            result = wait();
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        return wait();
    }
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    return result;
}

// The older way, for kernels without pidfds (before 5.3): by pid, with the
// owner checked first.
bool terminateByPid(std::int64_t pid)
{
    const std::optional<QByteArray> status = readProcFile(pid, "status");
    const std::optional<std::uint32_t> uid = status ? realUid(*status) : std::nullopt;
    if (!uid || *uid != ::getuid())
        return false;
    if (::kill(pid_t(pid), SIGTERM) != 0)
        return errno == ESRCH;
    if (waitGone(pid, kQuickExitMs))
        return true;
    return offTheMainThread([pid] {
        if (waitGone(pid, kTerminateGraceMs))
            return true;
        if (::kill(pid_t(pid), SIGKILL) != 0 && errno != ESRCH)
            return false;
        return waitGone(pid, kKillWaitMs);
    });
}

} // namespace

int PosixProcesses::run(const QString& program, const QStringList& args, const QString& workDir, int timeLimitMs)
{
    const QDeadlineTimer deadline(timeLimitMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                  : QDeadlineTimer(timeLimitMs));
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted())
        return -1;
    const int remaining = deadline.isForever() ? -1 : int(std::max<qint64>(deadline.remainingTime(), 0));
    if (!process.waitForFinished(remaining) && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(kKillWaitMs);
        return -1;
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

QList<ProcessInfo> PosixProcesses::list()
{
    QDir proc(QStringLiteral("/proc"));
    if (!proc.exists())
        return {};
    QList<ProcessInfo> result;
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const std::int64_t pid = entry.toLongLong(&numeric);
        if (!numeric || pid <= 0)
            continue;
        ProcessInfo info;
        info.pid = pid;
        const std::optional<QByteArray> status = readProcFile(pid, "status");
        std::optional<std::uint32_t> uid = status ? realUid(*status) : std::nullopt;
        if (!uid) {
            const QFileInfo dir(proc.filePath(entry));
            if (!dir.exists())
                continue; // vanished meanwhile
            uid = dir.ownerId();
        }
        const std::optional<StatFields> stat = readStat(pid);
        if (!stat || stat->state == 'Z' || stat->state == 'X')
            continue; // vanished, or only a zombie left
        info.uid = *uid;
        info.ppid = stat->ppid;
        info.imagePath = ProgramOfProcess(pid);
        info.imageName = baseName(info.imagePath);
        if (info.imageName.isEmpty()) {
            // Another user's process: its own first argument, else the short name.
            info.imageName = baseName(firstArgument(pid));
            if (info.imageName.isEmpty())
                info.imageName = QString::fromLocal8Bit(readProcFile(pid, "comm").value_or(QByteArray()).trimmed());
        }
        result.append(info);
    }
    return result;
}

namespace {

// Ends the process the pidfd holds: asks, then forces after the grace period.
bool terminateThroughPidfd(int fd)
{
    if (pidfdSignal(fd, SIGTERM) != 0)
        return errno == ESRCH;
    if (pidfdWaitExit(fd, kQuickExitMs))
        return true;
    return offTheMainThread([fd] {
        if (pidfdWaitExit(fd, kTerminateGraceMs))
            return true;
        if (pidfdSignal(fd, SIGKILL) != 0 && errno != ESRCH)
            return false;
        return pidfdWaitExit(fd, kKillWaitMs);
    });
}

// True when the pidfd's process is this user's. The owner is read from /proc
// by id, then the process the pidfd holds must still be there: only then did
// the /proc entry belong to it. `ended` tells a process gone meanwhile.
bool heldProcessIsOurs(int fd, std::int64_t pid, bool* ended)
{
    const std::optional<QByteArray> status = readProcFile(pid, "status");
    const std::optional<std::uint32_t> uid = status ? realUid(*status) : std::nullopt;
    *ended = pidfdSignal(fd, 0) != 0 && errno == ESRCH;
    return uid && *uid == ::getuid();
}

class PidfdHandle final : public ProcessHandle {
public:
    PidfdHandle(int fd, std::int64_t pid) : fd_(fd), pid_(pid) {}
    ~PidfdHandle() override { ::close(fd_); }
    std::int64_t pid() const override { return pid_; }
    // The pidfd turns readable once the process has ended.
    bool alive() override { return !pidfdWaitExit(fd_, 0); }
    bool terminate() override { return !alive() || terminateThroughPidfd(fd_); }

private:
    int fd_;
    std::int64_t pid_;
};

// For kernels without pidfds: by id, as terminate() does there.
class PidHandle final : public ProcessHandle {
public:
    explicit PidHandle(std::int64_t pid) : pid_(pid) {}
    std::int64_t pid() const override { return pid_; }
    bool alive() override { return !isGone(pid_); }
    bool terminate() override { return terminateByPid(pid_); }

private:
    std::int64_t pid_;
};

} // namespace

bool PosixProcesses::terminate(std::int64_t pid)
{
    if (pid <= 1 || pid == std::int64_t(::getpid()))
        return false;
    // The pidfd names this very process: once it is open, a pid freed and
    // reused meanwhile can no longer be hit.
    const int fd = pidfdOpen(pid);
    if (fd < 0)
        return errno == ENOSYS && terminateByPid(pid); // ENOSYS: a kernel without pidfds

    const PidFd guard(fd);
    bool ended = false;
    const bool ours = heldProcessIsOurs(fd, pid, &ended);
    if (ended)
        return ours;
    if (!ours)
        return false;
    return terminateThroughPidfd(fd);
}

std::unique_ptr<ProcessHandle> PosixProcesses::open(std::int64_t pid)
{
    if (pid <= 1 || pid == std::int64_t(::getpid()))
        return nullptr;
    const int fd = pidfdOpen(pid);
    if (fd < 0) {
        if (errno != ENOSYS || isGone(pid))
            return nullptr;
        const std::optional<QByteArray> status = readProcFile(pid, "status");
        const std::optional<std::uint32_t> uid = status ? realUid(*status) : std::nullopt;
        if (!uid || *uid != ::getuid())
            return nullptr;
        return std::make_unique<PidHandle>(pid);
    }
    bool ended = false;
    if (!heldProcessIsOurs(fd, pid, &ended) || ended || processState(pid) == 'Z') {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<PidfdHandle>(fd, pid);
}

std::uint32_t PosixProcesses::currentUid()
{
    return ::getuid();
}

QStringList PosixProcesses::commandLine(std::int64_t pid)
{
    if (pid <= 0)
        return {};
    const std::optional<QByteArray> cmdline = readProcFile(pid, "cmdline");
    if (!cmdline || cmdline->isEmpty())
        return {};
    QList<QByteArray> parts = cmdline->split('\0');
    if (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast(); // the NUL that ends the last argument
    QStringList args;
    args.reserve(parts.size());
    for (const QByteArray& part : parts)
        args.append(QFile::decodeName(part));
    return args;
}

std::int64_t PosixProcesses::startDetached(const QString& program, const QStringList& args, const QString& workDir)
{
    if (program.isEmpty())
        return 0;
    qint64 pid = 0;
    if (!QProcess::startDetached(program, args, workDir, &pid))
        return 0;
    return std::int64_t(pid);
}

namespace {

// Wine's loaders ("wine", "wine64", "wine-preloader", "wine64-preloader").
bool isWineLoader(const QString& path)
{
    return baseName(path).startsWith(QLatin1String("wine"));
}

// A Windows path as Wine puts it in argv[0]: "C:\\…\\Name.exe", or one
// with backslashes at least.
bool looksLikeWindowsPath(const QString& s)
{
    return s.contains(QLatin1Char('\\')) || (s.size() > 2 && s[1] == QLatin1Char(':') && s[0].isLetter());
}

} // namespace

QString ProgramOfProcess(std::int64_t pid)
{
    const QString image = ExecutableOfProcess(pid);
    if (!isWineLoader(image))
        return image;
    // A Windows program under Wine: argv[0] holds its Windows path.
    const QString windowsPath = firstArgument(pid);
    return looksLikeWindowsPath(windowsPath) ? windowsPath : image;
}

QString ExecutableOfProcess(std::int64_t pid)
{
    if (pid <= 0)
        return QString();
    const QByteArray link = QFile::encodeName(procPath(pid, "exe"));
    char buffer[4096];
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof(buffer));
    if (n <= 0 || std::size_t(n) >= sizeof(buffer))
        return QString();
    QString target = QFile::decodeName(QByteArray(buffer, n));
    static const QLatin1String deleted(" (deleted)");
    if (target.endsWith(deleted) && !QFileInfo::exists(target))
        target.chop(deleted.size());
    return target;
}

} // namespace platform::x11
