#include "net/UpdateInstall.h"

#include "data/ZipArchive.h"

#include "core/Gcommon.h"
#include "core/Logger.h"
#include "core/TextHelpers.h"
#include "platform/Platform.h"
#include "platform/PosixFiles.h"
#include "platform/Processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>


// How an install works:
//   1. The package is unpacked into "<parent>/.<folder>.update/new", a fresh
//      folder beside the program folder (a stale one is removed first).
//      Every entry name is checked before anything is written; sizes are
//      checked against the zip's directory and again while inflating.
//   2. Each staged file is renamed into the program folder; whatever it
//      replaces is first renamed into "<parent>/.<folder>.update/old".
//   3. When the package holds velquora_upgrade: velquora.bak goes to "old",
//      velquora becomes velquora.bak, velquora_upgrade becomes velquora.
//   4. Every rename and every folder made is journalled; any failure undoes
//      the journal in reverse, so the program folder is as it was. On
//      success the journal is written into the work folder, which keeps the
//      replaced files until the restarted program has come up
//      (KeepInstalledUpdate) or the update is undone from the journal
//      (UndoInstalledUpdate).
// Links: the program folder and the work folder are opened without
// following any link, and every step (each rename, folder made or removed,
// mode set) goes through them, name by name, never through a link
// (files::Folder). The work folder must be the user's own folder that nobody
// else may write in; it is removed through its parent folder, opened the
// same way, and nothing in it is followed while it goes (what an undo moved
// into it may be another user's folder, changing meanwhile).
// An undo checks every step of the journal before the first move: a journal
// with a step whose way leads through a link is refused whole.
// Modes: a file that replaces another takes the old file's mode, a new file
// the umask default with the entry's exec bit; group/other write, setuid,
// setgid and sticky are never set.

namespace {

namespace files = platform::files;
using files::Kind;

std::atomic<int> gFailRenameAt{0};

// A journal lists at most a few renames per package entry.
constexpr qint64 kMaxJournalBytes = 64LL * 1024 * 1024;

// How often the wait for a restarted program looks for its sign of life.
constexpr int kAwaitPollMs = 100;

// Mode bits never given to a file or folder: setuid, setgid, sticky, and
// write for group and others.
constexpr unsigned kNeverSet = 07022;

constexpr char kJournalName[] = "journal";

// The work folder of installs into the (canonical) program folder: beside
// it, so that renames stay on one file system.
QString workFolderOf(const QString& folder)
{
    const QFileInfo info(folder);
    return info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".update");
}

// Removes the work folder of the canonical program folder `folder` (or
// whatever stands under its name) through the parent folder, never
// following a link. The journal goes first, so that a work folder that
// cannot be removed whole is never undone a second time. False with the
// reason when something is left.
bool removeWorkFolder(const QString& folder, QString& why)
{
    const QString work = workFolderOf(folder);
    const QString name = QFileInfo(work).fileName();
    files::Folder parent;
    const bool removed = parent.open(QFileInfo(folder).path())
        && (parent.look(name).kind != Kind::Folder
            || parent.removeTree(name + QLatin1Char('/') + QLatin1String(kJournalName)))
        && parent.removeTree(name);
    if (!removed)
        why = QStringLiteral("cannot remove %1: %2").arg(work, files::errorText());
    return removed;
}

// Removes the work folder of a failed install; what is left is logged (the
// next install removes it first).
void discardWorkFolder(const QString& folder)
{
    QString why;
    if (!removeWorkFolder(folder, why))
        WriteLog(QStringLiteral("update install: ") + why);
}

struct Entry {
    QString rel;
    bool folder = false;
    bool exec = false;
};

// Where a step's path lies: below the program folder or the work folder.
enum class Place { Program, Work };

struct Spot {
    Place place;
    QString rel; // below the place's folder
};

// The two folders of an install, each opened without following links.
struct InstallFolders {
    QString program; // the canonical program folder
    QString work;    // workFolderOf(program)
    files::Folder programDir;
    files::Folder workDir;

    const files::Folder& dir(Place place) const { return place == Place::Program ? programDir : workDir; }

    QString path(const Spot& spot) const
    {
        return (spot.place == Place::Program ? program : work) + QLatin1Char('/') + spot.rel;
    }

    // The spot of `path`, a clean path strictly inside one of the folders.
    std::optional<Spot> spotOf(const QString& path) const
    {
        if (path.isEmpty() || QDir::cleanPath(path) != path)
            return std::nullopt;
        for (const Place place : {Place::Program, Place::Work}) {
            const QString prefix = (place == Place::Program ? program : work) + QLatin1Char('/');
            if (path.startsWith(prefix) && path.size() > prefix.size())
                return Spot{place, path.mid(prefix.size())};
        }
        return std::nullopt;
    }

    // Opens both; false with the reason when the program folder cannot be
    // reached without a link, or the work folder is a link, not a folder,
    // not the user's own or writable by others.
    bool open(QString& why)
    {
        if (!programDir.open(program)) {
            why = QStringLiteral("cannot open the program folder %1 without following a link: %2")
                      .arg(program, files::errorText());
            return false;
        }
        if (!workDir.open(work)) {
            why = QStringLiteral("no work folder (or not a folder, or reached through a link) %1: %2")
                      .arg(work, files::errorText());
            return false;
        }
        if (!workDir.isPrivate()) {
            why = QStringLiteral("the work folder %1 is not the user's own, or others may write in it").arg(work);
            return false;
        }
        return true;
    }
};

// Unpacks the package open in `package` into the fresh folder `staging`
// with the confined extractor (ZipArchive.h), keeping the executable bit;
// false (with the reason) when the package is refused or cannot be
// unpacked.
bool unpack(QFile& package, const QString& staging, const UpdatePackageLimits& limits, QList<Entry>& entries,
            QString& why)
{
    if (!files::makeFolder(staging, 0700)) {
        why = QStringLiteral("cannot make the staging folder: ") + files::errorText();
        return false;
    }
    ZipLimits zipLimits;
    zipLimits.maxEntries = limits.maxEntries;
    zipLimits.maxEntryBytes = limits.maxEntryBytes;
    zipLimits.maxTotalBytes = limits.maxTotalBytes;
    zipLimits.maxRatio = 0; // program files may pack tightly; the sizes cap them
    QList<ZipEntryInfo> infos;
    if (!UnpackZip(package, staging, zipLimits, why, &infos, true))
        return false;
    for (const ZipEntryInfo& info : std::as_const(infos))
        entries.append(Entry{info.rel, info.folder, info.exec});
    return true;
}

// The renames and folders of an install, undone in reverse on failure.
// Every step goes through the two opened folders, never through a link.
class InstallJournal {
public:
    explicit InstallJournal(const InstallFolders& folders) : folders_(folders) {}

    bool rename(const Spot& from, const Spot& to)
    {
        ++renames_;
        if (renames_ == gFailRenameAt.load())
            return false;
        if (!folders_.dir(from.place).rename(from.rel, folders_.dir(to.place), to.rel))
            return false;
        steps_.append({false, from, to});
        return true;
    }

    // Makes the folders of `rel` below the program folder that are missing,
    // each a step.
    bool makeFolders(const QString& rel)
    {
        return folders_.programDir.makeFolders(rel, kNeverSet, [this](const QString& made) {
            steps_.append({true, Spot{Place::Program, made}, Spot{Place::Program, QString()}});
        });
    }

    // Writes the steps into the work folder, one a line:
    // "rename<TAB>from<TAB>to" or "folder<TAB>path", each path absolute and
    // percent-encoded UTF-8 (a name may hold a tab or a line break).
    bool save() const
    {
        auto encoded = [this](const Spot& spot) { return folders_.path(spot).toUtf8().toPercentEncoding("/"); };
        QByteArray text = QByteArrayLiteral("velquora-update-journal 1\n");
        for (const Step& step : steps_) {
            text += step.madeFolder ? QByteArrayLiteral("folder\t") + encoded(step.from)
                                    : QByteArrayLiteral("rename\t") + encoded(step.from) + '\t' + encoded(step.to);
            text += '\n';
        }
        return folders_.workDir.writeFile(QLatin1String(kJournalName), text);
    }

    // Reads the steps `save` wrote. Every path must lie inside one of the
    // two folders, and the way to each (the folders above its last name)
    // must hold no link nor anything but folders; a folder step must not
    // name a link. False (with the reason, and no steps) for anything else:
    // then nothing may move.
    bool load(QString& why)
    {
        steps_.clear();
        QByteArray text;
        if (!folders_.workDir.readFile(QLatin1String(kJournalName), kMaxJournalBytes, text)) {
            why = QStringLiteral("no readable journal in %1: %2").arg(folders_.work, files::errorText());
            return false;
        }
        const QList<QByteArray> lines = text.split('\n');
        if (lines.value(0) != "velquora-update-journal 1") {
            why = QStringLiteral("not a journal in ") + folders_.work;
            return false;
        }
        QList<Step> steps;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            if (lines[i].isEmpty())
                continue;
            const QList<QByteArray> parts = lines[i].split('\t');
            auto spot = [&parts](qsizetype n) {
                return QString::fromUtf8(QByteArray::fromPercentEncoding(parts.value(n)));
            };
            const bool folder = parts[0] == "folder";
            const std::optional<Spot> from = folders_.spotOf(spot(1));
            const std::optional<Spot> to = folder ? Spot{Place::Program, QString()} : folders_.spotOf(spot(2));
            const bool ok = folder ? parts.size() == 2 && from : parts[0] == "rename" && parts.size() == 3 && from && to;
            if (!ok) {
                why = QStringLiteral("journal line %1 names something outside the program and work folders").arg(i + 1);
                return false;
            }
            steps.append({folder, *from, *to});
        }
        // Checked whole before anything moves; each move then goes through
        // the opened folders again, so a link planted meanwhile stops it.
        for (const Step& step : std::as_const(steps)) {
            for (const Spot& spot : step.madeFolder ? QList<Spot>{step.from} : QList<Spot>{step.from, step.to}) {
                const files::Folder& dir = folders_.dir(spot.place);
                if (dir.wayTo(spot.rel) == files::Folder::Way::Blocked
                    || (step.madeFolder && dir.look(spot.rel).kind == Kind::Link)) {
                    why = QStringLiteral("a link or something not a folder is in the way of ") + folders_.path(spot);
                    return false;
                }
            }
        }
        steps_ = steps;
        return true;
    }

    // Undoes every step in reverse; false when something could not be put
    // back (listed in `failures`).
    bool rollback(QStringList& failures)
    {
        for (auto it = steps_.crbegin(); it != steps_.crend(); ++it) {
            const files::Folder& fromDir = folders_.dir(it->from.place);
            const bool undone = it->madeFolder ? fromDir.removeEmptyFolder(it->from.rel)
                                               : folders_.dir(it->to.place).rename(it->to.rel, fromDir, it->from.rel);
            if (!undone)
                failures << folders_.path(it->from);
        }
        steps_.clear();
        return failures.isEmpty();
    }

private:
    struct Step {
        bool madeFolder;
        Spot from;
        Spot to; // unused for a folder
    };
    const InstallFolders& folders_;
    QList<Step> steps_;
    int renames_ = 0;
};

unsigned keptMode(unsigned mode)
{
    return mode & 0777 & ~kNeverSet;
}

// Moves the staged files ("new/...") into the program folder, each replaced
// file into the backup ("old/..."), and swaps the program; false with the
// reason on the first failure.
bool placeFiles(InstallJournal& journal, const InstallFolders& folders, const QList<Entry>& entries,
                bool& programReplaced, QString& why)
{
    const QString staging = QStringLiteral("new/");
    const QString backup = QStringLiteral("old/");
    bool hasNewProgram = false;
    for (const Entry& entry : entries) {
        if (entry.folder) {
            if (!journal.makeFolders(entry.rel)) {
                why = QStringLiteral("cannot make folder %1 (something else in the way?)").arg(QuoteForLog(entry.rel));
                return false;
            }
            continue;
        }
        const QString parent = QFileInfo(entry.rel).path();
        if (parent != QLatin1String(".") && !journal.makeFolders(parent)) {
            why = QStringLiteral("cannot make folder %1 (something else in the way?)").arg(QuoteForLog(parent));
            return false;
        }
        const Spot staged{Place::Work, staging + entry.rel};
        const Spot target{Place::Program, entry.rel};
        const files::Info old = folders.programDir.look(entry.rel);
        if (old.kind == Kind::Folder || old.kind == Kind::Unreadable) {
            why = QStringLiteral("a folder or something unreadable is where %1 goes").arg(QuoteForLog(entry.rel));
            return false;
        }
        // A file that replaces another takes its mode, the new program the
        // mode of the program it replaces. The mode is set while the file is
        // still in the private work folder: once moved, the name in the
        // program folder may be swapped for anything by whoever may write
        // there.
        std::optional<unsigned> mode;
        if (old.kind == Kind::File)
            mode = keptMode(old.mode);
        if (entry.rel == QLatin1String(kUpgradeProgramName)) {
            const files::Info current = folders.programDir.look(QLatin1String(kProgramName));
            if (current.kind == Kind::File)
                mode = keptMode(current.mode);
        }
        if (mode && !folders.workDir.setMode(staged.rel, *mode)) {
            why = QStringLiteral("cannot set the mode of %1: %2").arg(QuoteForLog(entry.rel), files::errorText());
            return false;
        }
        if (old.kind != Kind::Missing) {
            const Spot saved{Place::Work, backup + entry.rel};
            if ((parent != QLatin1String(".") && !folders.workDir.makeFolders(backup + parent, kNeverSet))
                || !journal.rename(target, saved)) {
                why = QStringLiteral("cannot set %1 aside: %2").arg(QuoteForLog(entry.rel), files::errorText());
                return false;
            }
        }
        if (!journal.rename(staged, target)) {
            why = QStringLiteral("cannot move %1 into place: %2").arg(QuoteForLog(entry.rel), files::errorText());
            return false;
        }
        if (entry.rel == QLatin1String(kUpgradeProgramName))
            hasNewProgram = true;
    }
    if (!hasNewProgram)
        return true;

    const Spot program{Place::Program, QLatin1String(kProgramName)};
    const Spot previous{Place::Program, QLatin1String(kBackupProgramName)};
    const Spot upgrade{Place::Program, QLatin1String(kUpgradeProgramName)};
    const files::Info oldBackup = folders.programDir.look(previous.rel);
    if (oldBackup.kind != Kind::Missing) {
        if (oldBackup.kind == Kind::Folder || oldBackup.kind == Kind::Unreadable
            || !journal.rename(previous, Spot{Place::Work, backup + QLatin1String(kBackupProgramName)})) {
            why = QStringLiteral("cannot remove %1").arg(QLatin1String(kBackupProgramName));
            return false;
        }
    }
    const files::Info oldProgram = folders.programDir.look(program.rel);
    if (oldProgram.kind != Kind::Missing) {
        if (oldProgram.kind == Kind::Folder || oldProgram.kind == Kind::Unreadable) {
            why = QStringLiteral("a folder or something unreadable is where %1 goes").arg(QLatin1String(kProgramName));
            return false;
        }
        if (!journal.rename(program, previous)) {
            why = QStringLiteral("cannot rename %1: %2").arg(QLatin1String(kProgramName), files::errorText());
            return false;
        }
    }
    if (!journal.rename(upgrade, program)) {
        why = QStringLiteral("cannot rename %1: %2").arg(QLatin1String(kUpgradeProgramName), files::errorText());
        return false;
    }
    programReplaced = true;
    return true;
}

// The package open in `opened`, or else the one at `packagePath`, opened
// when it is unpacked.
UpdateInstallResult install(const QString& packagePath, QFile* opened, const QString& programFolder,
                            const UpdatePackageLimits& limits)
{
    UpdateInstallResult result;
    const QString folder = QFileInfo(programFolder).canonicalFilePath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir() || folder == QLatin1String("/")) {
        result.error = QStringLiteral("update install failed: no program folder ") + programFolder;
        WriteLog(result.error);
        return result;
    }
    if (!ProgramFolderWritable(folder)) {
        result.error = QStringLiteral("update install failed: program folder not writable ") + folder;
        WriteLog(result.error);
        return result;
    }
    const QString work = workFolderOf(folder);
    const QString staging = work + QStringLiteral("/new");
    const QString backup = work + QStringLiteral("/old");

    // A stale work folder from an install that was cut off goes first.
    QString why;
    if (!removeWorkFolder(folder, why)) {
        result.error = QStringLiteral("update install failed: stale work folder: ") + why;
        WriteLog(result.error);
        return result;
    }
    if (!files::makeFolder(work, 0700)) {
        result.error = QStringLiteral("update install failed: cannot make a fresh folder %1: %2").arg(work, files::errorText());
        WriteLog(result.error);
        return result;
    }

    // The package is opened once, never waiting on what stands at its
    // path, and only a regular file (not a link) is read.
    QFile file;
    if (!opened) {
        const files::FileCheck found
            = files::openRegularFile(packagePath, file, QIODevice::ReadOnly | QIODevice::Unbuffered, why, false);
        if (found == files::FileCheck::Missing)
            why = QStringLiteral("no package file");
        if (found == files::FileCheck::Regular)
            opened = &file;
    }
    QList<Entry> entries;
    if (!opened || !unpack(*opened, staging, limits, entries, why)) {
        WriteLog(QStringLiteral("update package refused: ") + why);
        discardWorkFolder(folder);
        result.error = QStringLiteral("解压升级包失败");
        return result;
    }
    if (!files::makeFolder(backup, 0700)) {
        result.error = QStringLiteral("update install failed: cannot make ") + backup;
        WriteLog(result.error);
        discardWorkFolder(folder);
        return result;
    }

    InstallFolders folders{folder, work, {}, {}};
    if (!folders.open(why)) {
        result.error = QStringLiteral("update install failed: ") + why;
        WriteLog(result.error);
        discardWorkFolder(folder);
        return result;
    }
    InstallJournal journal(folders);
    bool programReplaced = false;
    bool placed = placeFiles(journal, folders, entries, programReplaced, why);
    // What was replaced stays in the work folder, and the journal beside it,
    // until the restarted program has come up (or the update is undone).
    if (placed && !journal.save()) {
        why = QStringLiteral("cannot write the journal in ") + work;
        placed = false;
    }
    if (!placed) {
        QStringList failures;
        result.error = QStringLiteral("update install failed: ") + why;
        if (!journal.rollback(failures)) {
            // Keep the work folder: it holds what could not be put back.
            result.error += QStringLiteral("; not restored: ") + failures.join(QStringLiteral(", "));
            WriteLog(result.error);
            return result;
        }
        WriteLog(result.error);
        discardWorkFolder(folder);
        return result;
    }
    result.ok = true;
    result.programReplaced = programReplaced;
    return result;
}

} // namespace

UpdateInstallResult InstallUpdatePackage(const QString& packagePath, const QString& programFolder)
{
    return install(packagePath, nullptr, programFolder, UpdatePackageLimits{});
}

UpdateInstallResult InstallUpdatePackage(const QString& packagePath, const QString& programFolder,
                                         const UpdatePackageLimits& limits)
{
    return install(packagePath, nullptr, programFolder, limits);
}

UpdateInstallResult InstallUpdatePackage(QFile& package, const QString& programFolder, const UpdatePackageLimits& limits)
{
    return install(QString(), &package, programFolder, limits);
}

bool ProgramFolderWritable(const QString& programFolder)
{
    const QFileInfo info(programFolder);
    if (!info.isDir())
        return false;
    const QString folder = info.canonicalFilePath();
    const QString parent = QFileInfo(folder).path();
    return files::canWriteFolder(folder) && files::canWriteFolder(parent);
}

QString UpdatePackageFolder()
{
    return DataPath + QStringLiteral("upgrade");
}

QString UpdatePackagePath(bool beta)
{
    return UpdatePackageFolder() + (beta ? QStringLiteral("/Velquora_Upgrade_Beta_.zip") : QStringLiteral("/Velquora_Upgrade_.zip"));
}

QString UpdateProgramFolder()
{
    return QFileInfo(ProgramFilePath()).absolutePath();
}

void KeepInstalledUpdate(const QString& programFolder)
{
    const QString folder = QFileInfo(programFolder).canonicalFilePath();
    if (folder.isEmpty() || folder == QLatin1String("/"))
        return;
    QString why;
    if (!removeWorkFolder(folder, why))
        WriteLog(QStringLiteral("update kept; ") + why);
}

UndoResult UndoInstalledUpdate(const QString& programFolder)
{
    const QString folder = QFileInfo(programFolder).canonicalFilePath();
    if (folder.isEmpty() || folder == QLatin1String("/")) {
        WriteLog(QStringLiteral("update not undone: no program folder ") + programFolder);
        return UndoResult::NotUndone;
    }
    const QString work = workFolderOf(folder);
    InstallFolders folders{folder, work, {}, {}};
    QString why;
    if (!folders.open(why)) {
        WriteLog(QStringLiteral("update not undone: ") + why);
        return UndoResult::NotUndone;
    }
    InstallJournal journal(folders);
    if (!journal.load(why)) {
        WriteLog(QStringLiteral("update not undone, nothing moved: ") + why);
        return UndoResult::NotUndone;
    }
    QStringList failures;
    if (!journal.rollback(failures)) {
        // The work folder stays: it holds what could not be put back.
        WriteLog(QStringLiteral("update undone in part; not restored: ") + failures.join(QStringLiteral(", ")));
        return UndoResult::NotUndone;
    }
    if (!removeWorkFolder(folder, why)) {
        WriteLog(QStringLiteral("update undone, the previous program is back in %1; but its work folder is left "
                                "(the next install removes it first): %2")
                     .arg(folder, why));
        return UndoResult::UndoneWorkFolderLeft;
    }
    WriteLog(QStringLiteral("update undone, the previous program is back in ") + folder);
    return UndoResult::Undone;
}

namespace {

// The program RestartUpdatedProgram started and AwaitUpdatedProgram waits
// for (main thread only).
struct AwaitedStart {
    QString folder;
    std::int64_t pid = 0;
    std::unique_ptr<platform::ProcessHandle> process;
    std::function<void()> onNoStart;
};
std::optional<AwaitedStart> gAwaited;

// Written by a restarted program once its first window shows: its process id.
QString startedMarkPath()
{
    return UpdatePackageFolder() + QStringLiteral("/started");
}

// Left for the restored program after an update was undone.
QString undoneNoticePath()
{
    return UpdatePackageFolder() + QStringLiteral("/undone");
}

bool writeSmallFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

QByteArray readSmallFile(const QString& path)
{
    // Read while the updater waits on the main thread: opened without
    // waiting on what stands there, and only a regular file.
    QFile file;
    QString why;
    if (files::openRegularFile(path, file, QIODevice::ReadOnly, why, false) != files::FileCheck::Regular)
        return {};
    return file.read(64);
}

bool startProgramIn(const QString& programFolder, std::int64_t* pid)
{
    const QString program = programFolder + QLatin1Char('/') + QLatin1String(kProgramName);
    if (!files::canExecute(program)) {
        WriteLog(QStringLiteral("program not started, not executable: ") + program);
        return false;
    }
    *pid = platform::current().processes().startDetached(program, {QStringLiteral("AUTO_RUN")}, programFolder);
    if (*pid == 0) {
        WriteLog(QStringLiteral("program could not be started: ") + program);
        return false;
    }
    return true;
}

} // namespace

bool RestartUpdatedProgram(const QString& programFolder, std::function<void()> onNoStart)
{
    QFile::remove(startedMarkPath());
    std::int64_t pid = 0;
    if (!startProgramIn(programFolder, &pid))
        return false;
    gAwaited.emplace();
    gAwaited->folder = programFolder;
    gAwaited->pid = pid;
    gAwaited->process = platform::current().processes().open(pid);
    gAwaited->onNoStart = std::move(onNoStart);
    return true;
}

UpdatedStart AwaitUpdatedProgram(int limitMs)
{
    if (!gAwaited)
        return UpdatedStart::NoneAwaited;
    const AwaitedStart awaited = std::move(*gAwaited);
    gAwaited.reset();
    const QByteArray pid = QByteArray::number(qint64(awaited.pid));
    auto confirmed = [&pid] { return readSmallFile(startedMarkPath()) == pid; };
    auto running = [&awaited] { return awaited.process && awaited.process->alive(); };

    QElapsedTimer clock;
    clock.start();
    if (!confirmed() && running()) {
        QEventLoop loop;
        QTimer tick;
        tick.setInterval(kAwaitPollMs);
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (confirmed() || !running() || clock.elapsed() >= limitMs)
                loop.quit();
        });
        tick.start();
        loop.exec();
    }
    if (confirmed()) {
        QFile::remove(startedMarkPath());
        KeepInstalledUpdate(awaited.folder);
        WriteLog(QStringLiteral("the updated program came up; update kept"));
        return UpdatedStart::Confirmed;
    }

    // No sign of life: the previous program goes back and starts once.
    if (running()) {
        WriteLog(QStringLiteral("the updated program did not come up within %1 s; ending it").arg(limitMs / 1000));
        awaited.process->terminate();
    } else {
        WriteLog(QStringLiteral("the updated program ended without coming up"));
    }
    // The previous program is back even when its work folder is left (the
    // undo logged that): the user is told of the put-back all the same.
    const bool restored = UndoInstalledUpdate(awaited.folder) != UndoResult::NotUndone;
    QFile::remove(startedMarkPath());
    if (restored && !writeSmallFile(undoneNoticePath(), QByteArrayLiteral("1")))
        WriteLog(QStringLiteral("cannot leave the notice that the update was undone"));
    if (awaited.onNoStart)
        awaited.onNoStart();
    std::int64_t restartedPid = 0;
    if (startProgramIn(awaited.folder, &restartedPid))
        WriteLog(QStringLiteral("the previous program started again"));
    return restored ? UpdatedStart::Restored : UpdatedStart::NotRestored;
}

void ConfirmUpdatedProgramStarted()
{
    if (!writeSmallFile(startedMarkPath(), QByteArray::number(QCoreApplication::applicationPid())))
        WriteLog(QStringLiteral("cannot confirm the start: ") + startedMarkPath());
}

bool TakeUpdateUndoneNotice()
{
    const QString path = undoneNoticePath();
    if (files::look(path).kind == Kind::Missing)
        return false;
    // Removed through its folder, opened without following a link.
    const QString packages = QFileInfo(UpdatePackageFolder()).canonicalFilePath();
    if (packages.isEmpty() || !files::removeTree(packages + QStringLiteral("/undone")))
        WriteLog(QStringLiteral("cannot remove the notice that the update was undone: %1: %2").arg(path, files::errorText()));
    return true;
}

namespace update_install_testing {

void failRenameAt(int n)
{
    gFailRenameAt = n;
}

} // namespace update_install_testing
