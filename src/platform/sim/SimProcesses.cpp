/*
 * Simulates running, listing, opening and ending processes, and the shell opening addresses and
 * folders, all on the shared SimPlatform state and under its mutex. run and startDetached journal
 * each call, then look the program up in runScripts by full path and then by base name.
 * startDetached also adds a list entry and a command line under the next pid, and list, open,
 * commandLine and terminate then see them. A handle from open keeps a copy of the entry it found,
 * so a later entry reusing that pid with any field changed counts as another process and the held
 * one reads as ended.
 */
#include "platform/sim/SimParts.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

namespace platform::sim {

namespace {

// The part after the last "/" or "\".
QString baseName(const QString& path)
{
    // Scans back from the end to the last separator. A path with none gives itself, and one ending
    // in a separator gives an empty string; "/usr/bin/foo" gives "foo".
    qsizetype cut = path.size();
    while (cut > 0 && path[cut - 1] != QLatin1Char('/') && path[cut - 1] != QLatin1Char('\\'))
        --cut;
    return path.mid(cut);
}

} // namespace

int SimProcesses::run(const QString& program, const QStringList& args, const QString& workDir, int timeLimitMs)
{
    std::lock_guard lock(p_.mutex);
    p_.runJournal.append({program, args, workDir, timeLimitMs});
    auto script = p_.runScripts.find(program);
    if (script == p_.runScripts.end())
        script = p_.runScripts.find(baseName(program));
    // A hanging run reports -1 just as a missing one does, and a program no script names is
    // missing.
    if (script == p_.runScripts.end() || script->second.missing || script->second.hangs)
        return -1;
    return script->second.status;
}

QList<ProcessInfo> SimProcesses::list()
{
    std::lock_guard lock(p_.mutex);
    if (p_.processListFails)
        return {};
    return p_.processList;
}

bool SimProcesses::terminate(std::int64_t pid)
{
    std::lock_guard lock(p_.mutex);
    // Our own pid and non-positive pids are never ended.
    if (pid <= 0 || pid == QCoreApplication::applicationPid())
        return false;
    for (qsizetype i = 0; i < p_.processList.size(); ++i) {
        if (p_.processList[i].pid != pid)
            continue;
        // Another user's process is refused even though it is listed; only the first entry with
        // this pid is looked at.
        if (p_.processList[i].uid != p_.uid)
            return false;
        p_.processList.removeAt(i);
        p_.terminated.append(pid);
        return true;
    }
    return false;
}

namespace {

bool sameEntry(const ProcessInfo& a, const ProcessInfo& b)
{
    return a.pid == b.pid && a.imageName == b.imageName && a.imagePath == b.imagePath && a.uid == b.uid
           && a.ppid == b.ppid;
}

// Holds the list entry seen at open: a later entry under the same pid that
// differs in any field is another process.
class SimHandle final : public ProcessHandle {
public:
    SimHandle(SimPlatform& p, const ProcessInfo& held) : p_(p), held_(held) {}
    std::int64_t pid() const override { return held_.pid; }
    bool alive() override
    {
        std::lock_guard lock(p_.mutex);
        return indexOfHeld() >= 0;
    }
    bool terminate() override
    {
        std::lock_guard lock(p_.mutex);
        const qsizetype i = indexOfHeld();
        // An entry that is already gone counts as ended, so this returns true without adding to
        // `terminated`.
        if (i < 0)
            return true;
        p_.processList.removeAt(i);
        p_.terminated.append(held_.pid);
        return true;
    }

private:
    qsizetype indexOfHeld() const
    {
        for (qsizetype i = 0; i < p_.processList.size(); ++i) {
            if (sameEntry(p_.processList[i], held_))
                return i;
        }
        return -1;
    }

    SimPlatform& p_;
    ProcessInfo held_;
};

} // namespace

std::unique_ptr<ProcessHandle> SimProcesses::open(std::int64_t pid)
{
    std::lock_guard lock(p_.mutex);
    // When listing fails, nothing can be opened.
    if (pid <= 0 || pid == QCoreApplication::applicationPid() || p_.processListFails)
        return nullptr;
    for (const ProcessInfo& info : p_.processList) {
        if (info.pid == pid)
            return info.uid == p_.uid ? std::make_unique<SimHandle>(p_, info) : nullptr;
    }
    return nullptr;
}

QStringList SimProcesses::commandLine(std::int64_t pid)
{
    std::lock_guard lock(p_.mutex);
    auto it = p_.commandLines.find(pid);
    return it == p_.commandLines.end() ? QStringList() : it->second;
}

std::int64_t SimProcesses::startDetached(const QString& program, const QStringList& args, const QString& workDir)
{
    std::lock_guard lock(p_.mutex);
    p_.detachedJournal.append({program, args, workDir, 0});
    auto script = p_.runScripts.find(program);
    if (script == p_.runScripts.end())
        script = p_.runScripts.find(baseName(program));
    // acceptsStart is asked only for programs no script names. A scripted program is judged by its
    // missing flag alone, so a hanging script still starts. With nextPid at 5000 and "tool"
    // scripted as not missing, the start gets pid 5000 and nextPid becomes 5001.
    const bool accepted = script == p_.runScripts.end() && p_.acceptsStart && p_.acceptsStart(program);
    if (!accepted && (script == p_.runScripts.end() || script->second.missing))
        return 0;
    const std::int64_t pid = p_.nextPid++;
    ProcessInfo info;
    info.pid = pid;
    info.imageName = baseName(program);
    info.imagePath = program;
    info.uid = p_.uid;
    info.ppid = QCoreApplication::applicationPid();
    p_.processList.append(info);
    p_.commandLines[pid] = QStringList{program} + args;
    return pid;
}

bool SimShell::openUrl(const QString& url)
{
    const QUrl u(url.trimmed(), QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    // Only http and https addresses with a host pass; a refused address is neither recorded nor
    // journalled.
    if (!u.isValid() || u.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    std::lock_guard lock(p_.mutex);
    p_.openedUrls.append(u.toString());
    return true;
}

bool SimShell::openFolder(const QString& path)
{
    const QFileInfo info(path);
    // Relative paths and paths that are not existing directories are refused, and the check looks
    // at the real file system, not the simulated one.
    if (path.isEmpty() || !info.isAbsolute() || !info.isDir())
        return false;
    std::lock_guard lock(p_.mutex);
    p_.openedFolders.append(info.absoluteFilePath());
    return true;
}

std::uint32_t SimProcesses::currentUid()
{
    std::lock_guard lock(p_.mutex);
    return p_.uid;
}

} // namespace platform::sim
