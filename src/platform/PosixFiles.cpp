#include "platform/PosixFiles.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

namespace {

QByteArray enc(const QString& path)
{
    return QFile::encodeName(path);
}

// A descriptor closed when it goes; `owned` false for one borrowed.
struct Fd {
    int fd = -1;
    bool owned = true;

    Fd() = default;
    Fd(int d, bool own) : fd(d), owned(own) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd(other.fd), owned(other.owned) { other.fd = -1; }
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd = other.fd;
            owned = other.owned;
            other.fd = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }

    void reset()
    {
        if (fd >= 0 && owned) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
        }
        fd = -1;
    }
};

// The names of `rel`; false (EINVAL) for an absolute or empty path, an
// empty part, "." or "..".
bool splitRel(const QString& rel, QList<QByteArray>& names)
{
    names.clear();
    if (rel.isEmpty() || rel.startsWith(QLatin1Char('/'))) {
        errno = EINVAL;
        return false;
    }
    for (const QString& part : rel.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) {
            errno = EINVAL;
            return false;
        }
        names.append(enc(part));
    }
    return true;
}

// Opens the folder `name` in `dir` without following a link: -1 with errno
// ELOOP for a link, ENOTDIR for anything else that is not a folder.
int openFolderIn(int dir, const QByteArray& name, int access = O_PATH)
{
    const int fd = ::openat(dir, name.constData(), access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) {
        if ((errno == ENOTDIR || errno == ELOOP)
            && ::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        const int why = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        ::close(fd);
        errno = why;
        return -1;
    }
    return fd;
}

// The folder `names` lead to from `cur`, each opened without following
// links; none (errno set) when one is missing, a link or not a folder.
Fd openFolders(Fd cur, const QList<QByteArray>& names)
{
    for (const QByteArray& name : names) {
        const int next = openFolderIn(cur.fd, name);
        if (next < 0)
            return {};
        cur = Fd(next, true);
    }
    return cur;
}

// The folder holding the last name of `rel` below `dir`, each folder on the
// way opened without following links; the last name goes to `leaf`.
Fd openParent(int dir, const QString& rel, QByteArray& leaf)
{
    QList<QByteArray> names;
    if (dir < 0 || !splitRel(rel, names)) {
        if (dir < 0)
            errno = EBADF;
        return {};
    }
    leaf = names.takeLast();
    return openFolders(Fd(dir, false), names);
}

Kind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return Kind::File;
    if (S_ISDIR(mode))
        return Kind::Folder;
    if (S_ISLNK(mode))
        return Kind::Link;
    return Kind::Other;
}

bool writeAll(int fd, const char* data, std::int64_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// The steps of one Folder::removeTree: `steps` left for names looked at
// (each try counts), so that a tree refilled as fast as it goes cannot keep
// the removal going.
struct Removal {
    std::int64_t steps = Folder::kMaxRemoveSteps;
};

bool emptyFolder(int fd, int depth, Removal& removal);

// Removes `name` in `dir`, a folder emptied first, `depth` more folder
// levels allowed below it. Nothing is followed: a folder is opened with
// O_NOFOLLOW, anything else unlinked as it is. When the entry changes kind
// between the look and the removal (a folder swapped for a link or a file,
// or refilled), it is looked at again, a bounded number of times.
bool removeEntry(int dir, const char* name, int depth, Removal& removal)
{
    for (int tries = 0; tries < Folder::kMaxRemovePasses; ++tries) {
        if (--removal.steps < 0) {
            errno = ENOTEMPTY;
            return false;
        }
        struct stat st {};
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT;
        if (!S_ISDIR(st.st_mode)) {
            if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT)
                return true;
            if (errno == EISDIR)
                continue; // a folder now
            return false;
        }
        if (depth <= 0) {
            errno = ENAMETOOLONG;
            return false;
        }
        const int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (sub < 0) {
            if (errno == ENOENT)
                return true;
            if (errno == ENOTDIR || errno == ELOOP)
                continue; // a file or a link now
            return false;
        }
        if (!emptyFolder(sub, depth - 1, removal))
            return false;
        if (::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT)
            return true;
        if (errno != ENOTEMPTY && errno != EEXIST && errno != ENOTDIR)
            return false;
        // Refilled, or something else put under the name: once more.
    }
    errno = ENOTEMPTY;
    return false;
}

// Removes everything in the folder open at `fd` (closed here), reading it
// again until a read finds it empty, at most kMaxRemovePasses times. Holds
// one descriptor per level while it goes down.
bool emptyFolder(int fd, int depth, Removal& removal)
{
    DIR* const stream = ::fdopendir(fd);
    if (!stream) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    struct Closer {
        void operator()(DIR* d) const
        {
            const int saved = errno;
            ::closedir(d);
            errno = saved;
        }
    };
    const std::unique_ptr<DIR, Closer> closer(stream);
    for (int pass = 0; pass < Folder::kMaxRemovePasses; ++pass) {
        if (pass > 0)
            ::rewinddir(stream);
        bool sawAny = false;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(stream);
            if (!entry) {
                if (errno != 0)
                    return false;
                break;
            }
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            sawAny = true;
            if (!removeEntry(::dirfd(stream), entry->d_name, depth, removal))
                return false;
        }
        if (!sawAny)
            return true;
    }
    errno = ENOTEMPTY;
    return false;
}

// What a mode that is not a regular file's names, for a refusal.
QString kindName(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    return QStringLiteral("of an unknown kind");
}

QString notRegular(const QString& kind)
{
    return QStringLiteral("not a regular file (%1)").arg(kind);
}

FileCheck cannotOpen(int error, QString& why)
{
    why = QStringLiteral("cannot open the file: ") + QString::fromLocal8Bit(std::strerror(error));
    return error == ENOENT ? FileCheck::Missing : FileCheck::Failed;
}

} // namespace

FileCheck checkRegularFile(const QString& path, QString& why, bool followLinks)
{
    why.clear();
    const QByteArray name = enc(path);
    struct stat st {};
    if ((followLinks ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0)
        return cannotOpen(errno, why);
    if (!S_ISREG(st.st_mode)) {
        why = notRegular(kindName(st.st_mode));
        return FileCheck::NotRegular;
    }
    return FileCheck::Regular;
}

FileCheck openRegularFile(const QString& path, QFile& file, QIODevice::OpenMode mode, QString& why, bool followLinks)
{
    file.close();
    // What the path names now: anything but a regular file is not opened.
    const FileCheck now = checkRegularFile(path, why, followLinks);
    if (now != FileCheck::Regular)
        return now;
    // Something else may take the name before the open: the open cannot
    // block on it, and the descriptor decides.
    const QByteArray name = enc(path);
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW);
    Fd fd(::open(name.constData(), flags), true);
    if (fd.fd < 0) {
        const int error = errno;
        // A socket does not open (ENXIO), nor, unfollowed, does a link: the
        // path is looked at again only to name what it is.
        if (error == ENXIO || (!followLinks && error == ELOOP)) {
            if (checkRegularFile(path, why, followLinks) != FileCheck::NotRegular)
                why = notRegular(QStringLiteral("a device"));
            return FileCheck::NotRegular;
        }
        return cannotOpen(error, why);
    }
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0)
        return cannotOpen(errno, why);
    if (!S_ISREG(st.st_mode)) {
        why = notRegular(kindName(st.st_mode));
        return FileCheck::NotRegular;
    }
    const int status = ::fcntl(fd.fd, F_GETFL);
    if (status < 0 || ::fcntl(fd.fd, F_SETFL, status & ~O_NONBLOCK) != 0)
        return cannotOpen(errno, why);
    // The file takes the descriptor over; when it cannot (Qt leaves the
    // descriptor alone then), it is closed here.
    if (!file.open(fd.fd, mode | QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        why = QStringLiteral("cannot open the file: ") + file.errorString();
        return FileCheck::Failed;
    }
    fd.fd = -1;
    return FileCheck::Regular;
}

Info look(const QString& path)
{
    struct stat st {};
    if (::lstat(enc(path).constData(), &st) != 0)
        return {errno == ENOENT ? Kind::Missing : Kind::Unreadable, 0};
    return {kindOf(st.st_mode), unsigned(st.st_mode & 07777)};
}

bool makeFolder(const QString& path, unsigned mode)
{
    return ::mkdir(enc(path).constData(), mode_t(mode)) == 0;
}

bool makeFolders(const QString& root, const QString& rel, unsigned clearBits,
                 const std::function<void(const QString&)>& made)
{
    QString path = root;
    for (const QString& part : rel.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        const Kind kind = look(path).kind;
        if (kind == Kind::Missing) {
            if (!makeFolder(path, 0777))
                return false;
            const Info info = look(path);
            if (info.mode & clearBits)
                ::chmod(enc(path).constData(), mode_t(info.mode & 0777 & ~clearBits));
            if (made)
                made(path);
        } else if (kind != Kind::Folder) {
            return false;
        }
    }
    return true;
}

bool removeFile(const QString& path)
{
    return ::unlink(enc(path).constData()) == 0;
}

bool removeTree(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        errno = EINVAL;
        return false;
    }
    Folder parent;
    if (!parent.open(slash == 0 ? QStringLiteral("/") : path.left(slash)))
        return errno == ENOENT;
    return parent.removeTree(path.mid(slash + 1));
}

bool canWriteFolder(const QString& path)
{
    return ::access(enc(path).constData(), W_OK | X_OK) == 0;
}

bool canExecute(const QString& path)
{
    struct stat st {};
    return ::stat(enc(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)
        && ::access(enc(path).constData(), X_OK) == 0;
}

QString errorText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

std::FILE* readStream(int fd)
{
    Fd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0), true);
    if (copy.fd < 0)
        return nullptr;
    std::FILE* stream = ::fdopen(copy.fd, "rb");
    if (stream)
        copy.fd = -1; // the stream holds it now
    return stream;
}

NewFile::~NewFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool NewFile::create(const QString& path, bool executable)
{
    fd_ = ::open(enc(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0777 : 0666);
    return fd_ >= 0;
}

bool NewFile::write(const char* data, std::int64_t size)
{
    return writeAll(fd_, data, size);
}

bool NewFile::finish(unsigned clearBits)
{
    struct stat st {};
    bool ok = ::fstat(fd_, &st) == 0;
    if (ok && (st.st_mode & clearBits))
        ok = ::fchmod(fd_, st.st_mode & 07777 & ~mode_t(clearBits)) == 0;
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 && ok;
}

Folder::~Folder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool Folder::open(const QString& path)
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!path.startsWith(QLatin1Char('/')) || QDir::cleanPath(path) != path) {
        errno = EINVAL;
        return false;
    }
    Fd cur(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), true);
    if (cur.fd < 0)
        return false;
    if (path != QLatin1String("/")) {
        QList<QByteArray> names;
        if (!splitRel(path.mid(1), names))
            return false;
        cur = openFolders(std::move(cur), names);
        if (cur.fd < 0)
            return false;
    }
    fd_ = cur.fd;
    cur.fd = -1;
    return true;
}

bool Folder::isPrivate() const
{
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

Folder::Way Folder::wayTo(const QString& rel) const
{
    QByteArray leaf;
    if (openParent(fd_, rel, leaf).fd >= 0)
        return Way::Clear;
    return errno == ENOENT ? Way::Missing : Way::Blocked;
}

Info Folder::look(const QString& rel) const
{
    QByteArray leaf;
    const Fd parent = openParent(fd_, rel, leaf);
    if (parent.fd < 0)
        return {errno == ENOENT ? Kind::Missing : Kind::Unreadable, 0};
    struct stat st {};
    if (::fstatat(parent.fd, leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {errno == ENOENT ? Kind::Missing : Kind::Unreadable, 0};
    return {kindOf(st.st_mode), unsigned(st.st_mode & 07777)};
}

bool Folder::rename(const QString& fromRel, const Folder& to, const QString& toRel) const
{
    QByteArray fromLeaf;
    QByteArray toLeaf;
    const Fd fromParent = openParent(fd_, fromRel, fromLeaf);
    if (fromParent.fd < 0)
        return false;
    const Fd toParent = openParent(to.fd_, toRel, toLeaf);
    return toParent.fd >= 0 && ::renameat(fromParent.fd, fromLeaf.constData(), toParent.fd, toLeaf.constData()) == 0;
}

bool Folder::makeFolders(const QString& rel, unsigned clearBits, const std::function<void(const QString&)>& made) const
{
    QList<QByteArray> names;
    if (fd_ < 0 || !splitRel(rel, names))
        return false;
    Fd cur(fd_, false);
    QString sofar;
    for (const QByteArray& name : std::as_const(names)) {
        sofar += (sofar.isEmpty() ? QString() : QStringLiteral("/")) + QFile::decodeName(name);
        int next = openFolderIn(cur.fd, name);
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(cur.fd, name.constData(), 0777) != 0)
                return false;
            // Opened for reading, so that the mode can be set through it.
            Fd fresh(openFolderIn(cur.fd, name, O_RDONLY), true);
            struct stat st {};
            if (fresh.fd < 0 || ::fstat(fresh.fd, &st) != 0
                || ((st.st_mode & clearBits) && ::fchmod(fresh.fd, st.st_mode & 0777 & ~mode_t(clearBits)) != 0))
                return false;
            if (made)
                made(sofar);
            cur = std::move(fresh);
            continue;
        }
        if (next < 0)
            return false;
        cur = Fd(next, true);
    }
    return true;
}

bool Folder::removeEmptyFolder(const QString& rel) const
{
    QByteArray leaf;
    const Fd parent = openParent(fd_, rel, leaf);
    return parent.fd >= 0 && ::unlinkat(parent.fd, leaf.constData(), AT_REMOVEDIR) == 0;
}

bool Folder::removeTree(const QString& rel) const
{
    QByteArray leaf;
    const Fd parent = openParent(fd_, rel, leaf);
    if (parent.fd < 0)
        return errno == ENOENT;
    Removal removal;
    return removeEntry(parent.fd, leaf.constData(), kMaxRemoveDepth, removal);
}

bool Folder::setMode(const QString& rel, unsigned mode) const
{
    QByteArray leaf;
    const Fd parent = openParent(fd_, rel, leaf);
    if (parent.fd < 0)
        return false;
    const Fd file(::openat(parent.fd, leaf.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC), true);
    return file.fd >= 0 && ::fchmod(file.fd, mode_t(mode)) == 0;
}

bool Folder::readFile(const QString& rel, std::int64_t maxBytes, QByteArray& bytes) const
{
    bytes.clear();
    QByteArray leaf;
    const Fd parent = openParent(fd_, rel, leaf);
    if (parent.fd < 0)
        return false;
    const Fd file(::openat(parent.fd, leaf.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC), true);
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode) || st.st_size > maxBytes) {
        errno = S_ISREG(st.st_mode) ? EFBIG : EINVAL;
        return false;
    }
    // Read to the end, never past the cap even when the file grows meanwhile.
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (bytes.size() + n > maxBytes) {
            bytes.clear();
            errno = EFBIG;
            return false;
        }
        bytes.append(chunk, n);
    }
}

bool Folder::writeFile(const QString& rel, const QByteArray& bytes) const
{
    QByteArray leaf;
    const Fd parent = openParent(fd_, rel, leaf);
    if (parent.fd < 0)
        return false;
    const QByteArray part = leaf + ".part";
    if (::unlinkat(parent.fd, part.constData(), 0) != 0 && errno != ENOENT)
        return false;
    Fd file(::openat(parent.fd, part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600), true);
    bool ok = file.fd >= 0 && writeAll(file.fd, bytes.constData(), bytes.size()) && ::fsync(file.fd) == 0;
    if (file.fd >= 0) {
        const int fd = file.fd;
        file.fd = -1;
        ok = ::close(fd) == 0 && ok;
    }
    ok = ok && ::renameat(parent.fd, part.constData(), parent.fd, leaf.constData()) == 0;
    if (!ok) {
        const int saved = errno;
        ::unlinkat(parent.fd, part.constData(), 0);
        errno = saved;
    }
    return ok;
}

} // namespace platform::files
