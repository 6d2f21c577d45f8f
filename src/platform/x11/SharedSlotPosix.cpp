#include "platform/x11/X11Parts.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::x11 {

QByteArray PosixSharedSlot::objectName(const QString& name)
{
    QString safe = name;
    safe.replace(QLatin1Char('/'), QLatin1Char('_'));
    return "/velquora-" + QByteArray::number(getuid()) + "-" + QFile::encodeName(safe);
}

bool PosixSharedSlot::openOrCreate(const QString& name, std::size_t size)
{
    close();
    const QByteArray object = objectName(name);
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::shm_open(object.constData(), O_RDWR | O_CLOEXEC, 0);
        bool made = false;
        if (fd < 0 && errno == ENOENT) {
            fd = ::shm_open(object.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0 && errno == EEXIST)
                continue; // made by another process meanwhile
            made = fd >= 0;
            if (made && ::ftruncate(fd, off_t(size)) != 0) {
                ::close(fd);
                ::shm_unlink(object.constData());
                return false;
            }
        }
        if (fd < 0)
            return false;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || std::size_t(st.st_size) < size) {
            ::close(fd);
            return false;
        }
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (p == MAP_FAILED)
            return false;
        data_ = p;
        size_ = size;
        created_ = made;
        if (made)
            std::memset(data_, 0, size_);
        return true;
    }
    return false;
}

void PosixSharedSlot::close()
{
    if (data_)
        ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

} // namespace platform::x11
