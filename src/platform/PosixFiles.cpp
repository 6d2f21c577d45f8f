#include "platform/PosixFiles.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

namespace {

QByteArray enc(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

Info look(const QString& path)
{
    struct stat st {};
    if (::lstat(enc(path).constData(), &st) != 0)
        return {errno == ENOENT ? Kind::Missing : Kind::Unreadable, 0};
    Kind kind = Kind::Other;
    if (S_ISREG(st.st_mode))
        kind = Kind::File;
    else if (S_ISDIR(st.st_mode))
        kind = Kind::Folder;
    else if (S_ISLNK(st.st_mode))
        kind = Kind::Link;
    return {kind, unsigned(st.st_mode & 07777)};
}

bool rename(const QString& from, const QString& to)
{
    return ::rename(enc(from).constData(), enc(to).constData()) == 0;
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
                setMode(path, info.mode & 0777 & ~clearBits);
            if (made)
                made(path);
        } else if (kind != Kind::Folder) {
            return false;
        }
    }
    return true;
}

bool removeEmptyFolder(const QString& path)
{
    return ::rmdir(enc(path).constData()) == 0;
}

bool removeFile(const QString& path)
{
    return ::unlink(enc(path).constData()) == 0;
}

bool setMode(const QString& path, unsigned mode)
{
    return ::chmod(enc(path).constData(), mode_t(mode)) == 0;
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
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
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

} // namespace platform::files
