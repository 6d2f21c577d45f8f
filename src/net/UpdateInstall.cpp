#include "net/UpdateInstall.h"

#include "data/ZipArchive.h"

#include "core/Gcommon.h"
#include "core/Logger.h"
#include "platform/Platform.h"
#include "platform/PosixFiles.h"
#include "platform/Processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSet>

#include <atomic>
#include <functional>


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
//      success the work folder (backups and staging) is removed.
// Modes: a file that replaces another takes the old file's mode, a new file
// the umask default with the entry's exec bit; group/other write, setuid,
// setgid and sticky are never set.

namespace {

namespace files = platform::files;
using files::Kind;

std::atomic<int> gFailRenameAt{0};

// Mode bits never given to a file or folder: setuid, setgid, sticky, and
// write for group and others.
constexpr unsigned kNeverSet = 07022;

// Removes a file, a link or a folder tree (never following links).
bool removeTree(const QString& path)
{
    const files::Info info = files::look(path);
    if (info.kind == Kind::Missing)
        return true;
    if (info.kind != Kind::Folder)
        return files::removeFile(path);
    return QDir(path).removeRecursively();
}

struct Entry {
    QString rel;
    bool folder = false;
    bool exec = false;
};

// Unpacks `package` into the fresh folder `staging` with the confined
// extractor (ZipArchive.h), keeping the executable bit; false (with the
// reason) when the package is refused or cannot be unpacked.
bool unpack(const QString& package, const QString& staging, const UpdatePackageLimits& limits,
            QList<Entry>& entries, QString& why)
{
    if (files::look(package).kind != Kind::File) {
        why = QStringLiteral("no package file");
        return false;
    }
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
class InstallJournal {
public:
    bool rename(const QString& from, const QString& to)
    {
        ++renames_;
        if (renames_ == gFailRenameAt.load())
            return false;
        if (!files::rename(from, to))
            return false;
        steps_.append({false, from, to});
        return true;
    }

    // Makes the folders of `rel` below `root` that are missing, each a step.
    bool makeFolders(const QString& root, const QString& rel)
    {
        return files::makeFolders(root, rel, kNeverSet, [this](const QString& path) { steps_.append({true, path, QString()}); });
    }

    // Undoes every step in reverse; false when something could not be put
    // back (listed in `failures`).
    bool rollback(QStringList& failures)
    {
        for (auto it = steps_.crbegin(); it != steps_.crend(); ++it) {
            if (it->madeFolder) {
                if (!files::removeEmptyFolder(it->from))
                    failures << it->from;
            } else if (!files::rename(it->to, it->from)) {
                failures << it->from;
            }
        }
        steps_.clear();
        return failures.isEmpty();
    }

private:
    struct Step {
        bool madeFolder;
        QString from;
        QString to;
    };
    QList<Step> steps_;
    int renames_ = 0;
};

unsigned keptMode(unsigned mode)
{
    return mode & 0777 & ~kNeverSet;
}

// Moves the staged files into `folder`, each replaced file into `backup`,
// and swaps the program; false with the reason on the first failure.
bool placeFiles(InstallJournal& journal, const QList<Entry>& entries, const QString& staging, const QString& backup,
                const QString& folder, bool& programReplaced, QString& why)
{
    bool hasNewProgram = false;
    for (const Entry& entry : entries) {
        if (entry.folder) {
            if (!journal.makeFolders(folder, entry.rel)) {
                why = QStringLiteral("cannot make folder %1 (something else in the way?)").arg(entry.rel);
                return false;
            }
            continue;
        }
        const QString parent = QFileInfo(entry.rel).path();
        if (parent != QLatin1String(".") && !journal.makeFolders(folder, parent)) {
            why = QStringLiteral("cannot make folder %1 (something else in the way?)").arg(parent);
            return false;
        }
        const QString staged = staging + QLatin1Char('/') + entry.rel;
        const QString target = folder + QLatin1Char('/') + entry.rel;
        const files::Info old = files::look(target);
        if (old.kind == Kind::Folder || old.kind == Kind::Unreadable) {
            why = QStringLiteral("a folder or something unreadable is where %1 goes").arg(entry.rel);
            return false;
        }
        if (old.kind != Kind::Missing) {
            if (old.kind == Kind::File && !files::setMode(staged, keptMode(old.mode))) {
                why = QStringLiteral("cannot set the mode of %1: %2").arg(entry.rel, files::errorText());
                return false;
            }
            const QString saved = backup + QLatin1Char('/') + entry.rel;
            if ((parent != QLatin1String(".") && !files::makeFolders(backup, parent, kNeverSet)) || !journal.rename(target, saved)) {
                why = QStringLiteral("cannot set %1 aside: %2").arg(entry.rel, files::errorText());
                return false;
            }
        }
        if (!journal.rename(staged, target)) {
            why = QStringLiteral("cannot move %1 into place: %2").arg(entry.rel, files::errorText());
            return false;
        }
        if (entry.rel == QLatin1String(kUpgradeProgramName))
            hasNewProgram = true;
    }
    if (!hasNewProgram)
        return true;

    const QString program = folder + QLatin1Char('/') + QLatin1String(kProgramName);
    const QString previous = folder + QLatin1Char('/') + QLatin1String(kBackupProgramName);
    const QString upgrade = folder + QLatin1Char('/') + QLatin1String(kUpgradeProgramName);
    const files::Info oldBackup = files::look(previous);
    if (oldBackup.kind != Kind::Missing) {
        if (oldBackup.kind == Kind::Folder || oldBackup.kind == Kind::Unreadable
            || !journal.rename(previous, backup + QLatin1Char('/') + QLatin1String(kBackupProgramName))) {
            why = QStringLiteral("cannot remove %1").arg(QLatin1String(kBackupProgramName));
            return false;
        }
    }
    const files::Info oldProgram = files::look(program);
    if (oldProgram.kind != Kind::Missing) {
        if (oldProgram.kind == Kind::Folder || oldProgram.kind == Kind::Unreadable) {
            why = QStringLiteral("a folder or something unreadable is where %1 goes").arg(QLatin1String(kProgramName));
            return false;
        }
        // The new program takes the mode of the one it replaces.
        if (oldProgram.kind == Kind::File)
            files::setMode(upgrade, keptMode(oldProgram.mode));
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

} // namespace

UpdateInstallResult InstallUpdatePackage(const QString& packagePath, const QString& programFolder)
{
    return InstallUpdatePackage(packagePath, programFolder, UpdatePackageLimits{});
}

UpdateInstallResult InstallUpdatePackage(const QString& packagePath, const QString& programFolder,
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
    const QFileInfo folderInfo(folder);
    const QString work = folderInfo.path() + QStringLiteral("/.") + folderInfo.fileName() + QStringLiteral(".update");
    const QString staging = work + QStringLiteral("/new");
    const QString backup = work + QStringLiteral("/old");

    // A stale work folder from an install that was cut off goes first.
    if (!removeTree(work) || !files::makeFolder(work, 0700)) {
        result.error = QStringLiteral("update install failed: cannot make a fresh folder ") + work;
        WriteLog(result.error);
        return result;
    }

    QList<Entry> entries;
    QString why;
    if (!unpack(packagePath, staging, limits, entries, why)) {
        WriteLog(QStringLiteral("update package refused: ") + why);
        removeTree(work);
        result.error = QStringLiteral("解压升级包失败");
        return result;
    }
    if (!files::makeFolder(backup, 0700)) {
        result.error = QStringLiteral("update install failed: cannot make ") + backup;
        WriteLog(result.error);
        removeTree(work);
        return result;
    }

    InstallJournal journal;
    bool programReplaced = false;
    const bool placed = placeFiles(journal, entries, staging, backup, folder, programReplaced, why);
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
        removeTree(work);
        return result;
    }
    if (!removeTree(work))
        WriteLog(QStringLiteral("update installed; cannot remove ") + work);
    result.ok = true;
    result.programReplaced = programReplaced;
    return result;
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

bool RestartUpdatedProgram(const QString& programFolder)
{
    const QString program = programFolder + QLatin1Char('/') + QLatin1String(kProgramName);
    if (!files::canExecute(program)) {
        WriteLog(QStringLiteral("updated program not started, not executable: ") + program);
        return false;
    }
    if (platform::current().processes().startDetached(program, {QStringLiteral("AUTO_RUN")}, programFolder) == 0) {
        WriteLog(QStringLiteral("updated program could not be started: ") + program);
        return false;
    }
    return true;
}

namespace update_install_testing {

void failRenameAt(int n)
{
    gFailRenameAt = n;
}

} // namespace update_install_testing
