#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace platform {

struct ProcessInfo {
    std::int64_t pid = 0;
    QString imageName; // base name of the executable (for Wine programs: of the Windows program)
    QString imagePath; // full path of the executable (for Wine programs: the Windows path), empty when unreadable
    std::uint32_t uid = 0;
    std::int64_t ppid = 0; // parent process, 0 when unknown
};

// One process held from Processes::open on: ending it through the handle
// never hits another process that was given the same id after this one ended.
class ProcessHandle {
public:
    virtual ~ProcessHandle() = default;
    virtual std::int64_t pid() const = 0;
    // True while the held process runs.
    virtual bool alive() = 0;
    // Ends the held process as Processes::terminate does; true when it has
    // ended (also when it had already).
    virtual bool terminate() = 0;
};

// Other programs: listing, running and ending them. No command ever goes
// through a shell.
class Processes {
public:
    virtual ~Processes() = default;

    // Runs `program` with `args` in `workDir` (empty: the current folder) and
    // waits at most `timeLimitMs`. The exit status, or -1 when it could not
    // be started, crashed, or was still running at the limit (it is ended then).
    virtual int run(const QString& program, const QStringList& args, const QString& workDir, int timeLimitMs) = 0;

    // The running processes; empty when they cannot be listed.
    virtual QList<ProcessInfo> list() = 0;

    // Ends the process: asks it first, then forces it after a short grace
    // period. Refuses (false) processes of other users, also when running as
    // root, and this process itself. Called on the main thread, the waits run
    // elsewhere while the event loop goes on (user input held back).
    virtual bool terminate(std::int64_t pid) = 0;

    // Holds the running process `pid` of this user; null when there is none,
    // it is another user's, or it is this process.
    virtual std::unique_ptr<ProcessHandle> open(std::int64_t pid) = 0;

    // The process's arguments, the program first; empty when unreadable.
    virtual QStringList commandLine(std::int64_t pid) = 0;

    // Starts `program` with `args` in `workDir` without waiting for it; the
    // new process's id, 0 when it could not be started.
    virtual std::int64_t startDetached(const QString& program, const QStringList& args, const QString& workDir) = 0;

    // The user id of this process.
    virtual std::uint32_t currentUid() = 0;
};

} // namespace platform
