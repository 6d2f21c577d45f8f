#include "net/UpdateInstall.h"

#include "core/Gcommon.h"
#include "core/Logger.h"
#include "platform/Platform.h"
#include "platform/Processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

std::atomic<int> gFailRenameAt{0};

constexpr mode_t kNeverSet = S_ISUID | S_ISGID | S_ISVTX | S_IWGRP | S_IWOTH;
constexpr int kMaxNameBytes = 1024;
constexpr int kMaxDepth = 32;

QByteArray enc(const QString& path)
{
    return QFile::encodeName(path);
}

bool lstatPath(const QString& path, struct stat* st)
{
    return ::lstat(enc(path).constData(), st) == 0;
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Removes a file, a symlink or a folder tree (never following symlinks).
bool removeTree(const QString& path)
{
    struct stat st {};
    if (!lstatPath(path, &st))
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(enc(path).constData()) == 0;
    return QDir(path).removeRecursively();
}

// Makes a folder whose mode is the umask default without group/other write.
bool makeFolder(const QString& path)
{
    if (::mkdir(enc(path).constData(), 0777) != 0)
        return false;
    struct stat st {};
    if (lstatPath(path, &st) && (st.st_mode & kNeverSet))
        ::chmod(enc(path).constData(), st.st_mode & 0777 & ~kNeverSet);
    return true;
}

// Makes `root`/`rel` and the folders above it (all inside `root`).
bool makeFolders(const QString& root, const QString& rel)
{
    QString path = root;
    for (const QString& part : rel.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        struct stat st {};
        if (lstatPath(path, &st)) {
            if (!S_ISDIR(st.st_mode))
                return false;
        } else if (errno != ENOENT || !makeFolder(path)) {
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

struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Unpacks `package` into the fresh folder `staging`; false (with the reason)
// when the package is refused or cannot be unpacked.
bool unpack(const QString& package, const QString& staging, const UpdatePackageLimits& limits,
            QList<Entry>& entries, QString& why)
{
    struct stat pst {};
    if (::stat(enc(package).constData(), &pst) != 0 || !S_ISREG(pst.st_mode)) {
        why = QStringLiteral("no package file");
        return false;
    }
    int zerr = 0;
    zip_t* zip = zip_open(enc(package).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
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
            const mode_t mode = mode_t(attributes >> 16);
            const mode_t type = mode & S_IFMT;
            if (type == S_IFDIR)
                entry.folder = true;
            else if (type != 0 && type != S_IFREG) {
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

    if (::mkdir(enc(staging).constData(), 0700) != 0) {
        why = QStringLiteral("cannot make the staging folder: ") + errnoText();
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
        const int fd = ::open(enc(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              entry.exec ? 0777 : 0666);
        if (fd < 0) {
            why = QStringLiteral("cannot write %1 in staging: %2").arg(entry.rel, errnoText());
            return false;
        }
        FdCloser fdCloser{fd};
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
            for (zip_int64_t off = 0; off < n;) {
                const ssize_t w = ::write(fd, buffer.constData() + off, size_t(n - off));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    why = QStringLiteral("cannot write %1 in staging: %2").arg(entry.rel, errnoText());
                    readOk = false;
                    break;
                }
                off += w;
            }
            if (!readOk)
                break;
        }
        zip_fclose(file);
        if (!readOk)
            return false;
        if (got != entry.size) {
            why = QStringLiteral("entry %1 is short").arg(entry.rel);
            return false;
        }
        struct stat fst {};
        if (::fstat(fd, &fst) != 0 || ((fst.st_mode & kNeverSet) && ::fchmod(fd, fst.st_mode & 0777 & ~kNeverSet) != 0)) {
            why = QStringLiteral("cannot set the mode of %1").arg(entry.rel);
            return false;
        }
        fdCloser.fd = -1;
        if (::close(fd) != 0) {
            why = QStringLiteral("cannot write %1 in staging: %2").arg(entry.rel, errnoText());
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
        if (renames_ == gFailRenameAt.load()) {
            errno = EIO;
            return false;
        }
        if (::rename(enc(from).constData(), enc(to).constData()) != 0)
            return false;
        steps_.append({false, from, to});
        return true;
    }

    // Makes the folders of `rel` below `root` that are missing; false when
    // something other than a folder (or a link) is in the way.
    bool makeFolders(const QString& root, const QString& rel)
    {
        QString path = root;
        for (const QString& part : rel.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            path += QLatin1Char('/') + part;
            struct stat st {};
            if (lstatPath(path, &st)) {
                if (!S_ISDIR(st.st_mode)) {
                    errno = ENOTDIR;
                    return false;
                }
            } else if (errno != ENOENT || !makeFolder(path)) {
                return false;
            } else {
                steps_.append({true, path, QString()});
            }
        }
        return true;
    }

    // Undoes every step in reverse; false when something could not be put
    // back (listed in `failures`).
    bool rollback(QStringList& failures)
    {
        for (auto it = steps_.crbegin(); it != steps_.crend(); ++it) {
            if (it->madeFolder) {
                if (::rmdir(enc(it->from).constData()) != 0)
                    failures << it->from;
            } else if (::rename(enc(it->to).constData(), enc(it->from).constData()) != 0) {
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

mode_t keptMode(mode_t mode)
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
                why = QStringLiteral("cannot make folder %1: %2").arg(entry.rel, errnoText());
                return false;
            }
            continue;
        }
        const QString parent = QFileInfo(entry.rel).path();
        if (parent != QLatin1String(".") && !journal.makeFolders(folder, parent)) {
            why = QStringLiteral("cannot make folder %1: %2").arg(parent, errnoText());
            return false;
        }
        const QString staged = staging + QLatin1Char('/') + entry.rel;
        const QString target = folder + QLatin1Char('/') + entry.rel;
        struct stat st {};
        if (lstatPath(target, &st)) {
            if (S_ISDIR(st.st_mode)) {
                why = QStringLiteral("a folder is where %1 goes").arg(entry.rel);
                return false;
            }
            if (S_ISREG(st.st_mode) && ::chmod(enc(staged).constData(), keptMode(st.st_mode)) != 0) {
                why = QStringLiteral("cannot set the mode of %1: %2").arg(entry.rel, errnoText());
                return false;
            }
            const QString saved = backup + QLatin1Char('/') + entry.rel;
            if ((parent != QLatin1String(".") && !makeFolders(backup, parent)) || !journal.rename(target, saved)) {
                why = QStringLiteral("cannot set %1 aside: %2").arg(entry.rel, errnoText());
                return false;
            }
        } else if (errno != ENOENT) {
            why = QStringLiteral("cannot look at %1: %2").arg(entry.rel, errnoText());
            return false;
        }
        if (!journal.rename(staged, target)) {
            why = QStringLiteral("cannot move %1 into place: %2").arg(entry.rel, errnoText());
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
    struct stat st {};
    if (lstatPath(previous, &st)) {
        if (S_ISDIR(st.st_mode) || !journal.rename(previous, backup + QLatin1Char('/') + QLatin1String(kBackupProgramName))) {
            why = QStringLiteral("cannot remove %1: %2").arg(QLatin1String(kBackupProgramName), errnoText());
            return false;
        }
    }
    if (lstatPath(program, &st)) {
        if (S_ISDIR(st.st_mode)) {
            why = QStringLiteral("a folder is where %1 goes").arg(QLatin1String(kProgramName));
            return false;
        }
        // The new program takes the mode of the one it replaces.
        if (S_ISREG(st.st_mode))
            ::chmod(enc(upgrade).constData(), keptMode(st.st_mode));
        if (!journal.rename(program, previous)) {
            why = QStringLiteral("cannot rename %1: %2").arg(QLatin1String(kProgramName), errnoText());
            return false;
        }
    }
    if (!journal.rename(upgrade, program)) {
        why = QStringLiteral("cannot rename %1: %2").arg(QLatin1String(kUpgradeProgramName), errnoText());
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
    if (!removeTree(work) || ::mkdir(enc(work).constData(), 0700) != 0) {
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
    if (::mkdir(enc(backup).constData(), 0700) != 0) {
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
    return ::access(enc(folder).constData(), W_OK | X_OK) == 0 && ::access(enc(parent).constData(), W_OK | X_OK) == 0;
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
    struct stat st {};
    if (::stat(enc(program).constData(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & 0111)
        || ::access(enc(program).constData(), X_OK) != 0) {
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
