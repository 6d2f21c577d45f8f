#include "net/UpdateInstall.h"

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

#include <zip.h>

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
// The file type in a Unix mode as zip stores it (high half of the external
// attributes).
constexpr unsigned kTypeMask = 0170000;
constexpr unsigned kTypeFile = 0100000;
constexpr unsigned kTypeFolder = 0040000;
constexpr int kMaxNameBytes = 1024;
constexpr int kMaxDepth = 32;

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

// Makes a folder whose mode is the umask default without group/other write.
bool makeFolder(const QString& path)
{
    if (!files::makeFolder(path, 0777))
        return false;
    const files::Info info = files::look(path);
    if (info.mode & kNeverSet)
        files::setMode(path, info.mode & 0777 & ~kNeverSet);
    return true;
}

// Makes `root`/`rel` and the folders above it (all inside `root`), telling
// `made` of each folder it made; false when something other than a folder
// (or a link) is in the way.
bool makeFolders(const QString& root, const QString& rel, const std::function<void(const QString&)>& made = {})
{
    QString path = root;
    for (const QString& part : rel.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        const Kind kind = files::look(path).kind;
        if (kind == Kind::Missing) {
            if (!makeFolder(path))
                return false;
            if (made)
                made(path);
        } else if (kind != Kind::Folder) {
            return false;
        }
    }
    return true;
}

// An entry name as a relative path below the staging folder ("\" taken as
// a separator), or empty when the name is unsafe.
QString safeEntryPath(const char* rawName, bool* isFolder)
{
    if (!rawName)
        return {};
    QString name = QString::fromUtf8(rawName);
    if (name.isEmpty() || name.toUtf8().size() > kMaxNameBytes)
        return {};
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Absolute paths and drive letters; a colon has no place in a package
    // name at all.
    if (name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char(':')))
        return {};
    *isFolder = name.endsWith(QLatin1Char('/'));
    if (*isFolder)
        name.chop(1);
    const QStringList parts = name.split(QLatin1Char('/'));
    if (parts.size() > kMaxDepth)
        return {};
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return {};
        for (const QChar c : part) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::ReplacementCharacter)
                return {};
        }
    }
    return name;
}

struct Entry {
    zip_uint64_t index = 0;
    QString rel;
    bool folder = false;
    bool exec = false;
    zip_uint64_t size = 0;
};

struct ZipCloser {
    zip_t* zip;
    ~ZipCloser() { zip_discard(zip); }
};

// Unpacks `package` into the fresh folder `staging`; false (with the reason)
// when the package is refused or cannot be unpacked.
bool unpack(const QString& package, const QString& staging, const UpdatePackageLimits& limits,
            QList<Entry>& entries, QString& why)
{
    if (files::look(package).kind != Kind::File) {
        why = QStringLiteral("no package file");
        return false;
    }
    int zerr = 0;
    zip_t* zip = zip_open(QFile::encodeName(package).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
    if (!zip) {
        why = QStringLiteral("not a readable zip (libzip error %1)").arg(zerr);
        return false;
    }
    ZipCloser closer{zip};
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    if (count <= 0) {
        why = QStringLiteral("no entries");
        return false;
    }
    if (count > limits.maxEntries) {
        why = QStringLiteral("%1 entries, more than %2").arg(count).arg(limits.maxEntries);
        return false;
    }

    // Everything is checked before anything is written.
    QSet<QString> seen;
    std::int64_t claimedTotal = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)
            || !(st.valid & ZIP_STAT_SIZE)) {
            why = QStringLiteral("entry %1 unreadable").arg(i);
            return false;
        }
        Entry entry;
        entry.index = zip_uint64_t(i);
        entry.rel = safeEntryPath(st.name, &entry.folder);
        if (entry.rel.isEmpty()) {
            why = QStringLiteral("unsafe entry name: ") + QString::fromUtf8(st.name ? st.name : "");
            return false;
        }
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
            why = QStringLiteral("encrypted entry: ") + entry.rel;
            return false;
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(zip, entry.index, 0, &opsys, &attributes) == 0
            && opsys == ZIP_OPSYS_UNIX) {
            const unsigned mode = attributes >> 16;
            const unsigned type = mode & kTypeMask;
            if (type == kTypeFolder)
                entry.folder = true;
            else if (type != 0 && type != kTypeFile) {
                why = QStringLiteral("entry is not a plain file (a link?): ") + entry.rel;
                return false;
            }
            entry.exec = (mode & 0111) != 0;
        }
        if (entry.folder && st.size != 0) {
            why = QStringLiteral("folder entry with data: ") + entry.rel;
            return false;
        }
        if (st.size > zip_uint64_t(limits.maxEntryBytes)) {
            why = QStringLiteral("entry %1 claims %2 bytes, more than %3").arg(entry.rel).arg(st.size).arg(limits.maxEntryBytes);
            return false;
        }
        claimedTotal += std::int64_t(st.size);
        if (claimedTotal > limits.maxTotalBytes) {
            why = QStringLiteral("entries claim more than %1 bytes").arg(limits.maxTotalBytes);
            return false;
        }
        if (!entry.folder && seen.contains(entry.rel)) {
            why = QStringLiteral("entry twice: ") + entry.rel;
            return false;
        }
        seen.insert(entry.rel);
        entry.size = st.size;
        entries.append(entry);
    }

    if (!files::makeFolder(staging, 0700)) {
        why = QStringLiteral("cannot make the staging folder: ") + files::errorText();
        return false;
    }
    std::int64_t written = 0;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (const Entry& entry : std::as_const(entries)) {
        const QString parent = entry.folder ? entry.rel : QFileInfo(entry.rel).path();
        if (parent != QLatin1String(".") && !makeFolders(staging, parent)) {
            why = QStringLiteral("cannot make folder %1 in staging").arg(parent);
            return false;
        }
        if (entry.folder)
            continue;
        const QString target = staging + QLatin1Char('/') + entry.rel;
        // The name checks keep this inside the staging folder; make sure.
        if (!QDir::cleanPath(target).startsWith(staging + QLatin1Char('/'))) {
            why = QStringLiteral("entry outside staging: ") + entry.rel;
            return false;
        }
        files::NewFile out;
        if (!out.create(target, entry.exec)) {
            why = QStringLiteral("cannot write %1 in staging: %2").arg(entry.rel, files::errorText());
            return false;
        }
        zip_file_t* file = zip_fopen_index(zip, entry.index, 0);
        if (!file) {
            why = QStringLiteral("cannot read entry %1: %2").arg(entry.rel, QString::fromUtf8(zip_strerror(zip)));
            return false;
        }
        zip_uint64_t got = 0;
        bool readOk = true;
        for (;;) {
            const zip_int64_t n = zip_fread(file, buffer.data(), zip_uint64_t(buffer.size()));
            if (n < 0) {
                why = QStringLiteral("entry %1 is damaged: %2").arg(entry.rel, QString::fromUtf8(zip_file_strerror(file)));
                readOk = false;
                break;
            }
            if (n == 0)
                break;
            got += zip_uint64_t(n);
            written += n;
            // The directory's size may lie: the caps hold for what inflates.
            if (got > entry.size || got > zip_uint64_t(limits.maxEntryBytes) || written > limits.maxTotalBytes) {
                why = QStringLiteral("entry %1 inflates past its size or the caps").arg(entry.rel);
                readOk = false;
                break;
            }
            if (!out.write(buffer.constData(), n)) {
                why = QStringLiteral("cannot write %1 in staging: %2").arg(entry.rel, files::errorText());
                readOk = false;
                break;
            }
        }
        zip_fclose(file);
        if (!readOk)
            return false;
        if (got != entry.size) {
            why = QStringLiteral("entry %1 is short").arg(entry.rel);
            return false;
        }
        if (!out.finish(kNeverSet)) {
            why = QStringLiteral("cannot write %1 in staging: %2").arg(entry.rel, files::errorText());
            return false;
        }
    }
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
        return ::makeFolders(root, rel, [this](const QString& path) { steps_.append({true, path, QString()}); });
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
            if ((parent != QLatin1String(".") && !makeFolders(backup, parent)) || !journal.rename(target, saved)) {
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
