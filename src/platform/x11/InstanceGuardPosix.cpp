#include "platform/x11/X11Parts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform::x11 {

namespace {

const QByteArray kActivateWord = QByteArrayLiteral("activate");
constexpr int kMaxRequest = 64;
constexpr int kTakeoverPollMs = 200;

// The folder for the guard's files: the user's runtime folder, or without
// one <tmp>/velquora-<uid>, made when missing. In the shared temporary
// folder anyone may have made that name first: it is used only when it is a
// folder (not a link) of this user that only they can enter. Empty, with
// the reason in `why` and `refusal`, when no folder can be used.
QString guardFolder(QString* why, GuardRefusal* refusal)
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        // Qt checks the owner and the mode of the runtime folder itself.
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (dir.isEmpty()) {
            *why = QStringLiteral("the runtime folder %1 (XDG_RUNTIME_DIR) cannot be used")
                       .arg(qEnvironmentVariable("XDG_RUNTIME_DIR"));
            *refusal = {GuardRefusal::Kind::RuntimeFolder, qEnvironmentVariable("XDG_RUNTIME_DIR")};
        }
        return dir;
    }
    const QString dir = QDir::tempPath() + QStringLiteral("/velquora-") + QString::number(::getuid());
    const QByteArray native = QFile::encodeName(dir);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        *why = QStringLiteral("the single-instance folder %1 cannot be made: %2")
                   .arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
        *refusal = {GuardRefusal::Kind::FolderNotMade, dir};
        return {};
    }
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & 07777) != 0700) {
        *why = QStringLiteral("the single-instance folder %1 is not a folder of this user with mode 0700 "
                              "(another user may have made it): remove it, or set XDG_RUNTIME_DIR")
                   .arg(dir);
        *refusal = {GuardRefusal::Kind::FolderNotOwn, dir};
        return {};
    }
    return dir;
}

// The process at the other end of a local socket runs as this user.
bool peerIsSameUser(QLocalSocket* socket)
{
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    const int fd = int(socket->socketDescriptor());
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == getuid();
}

} // namespace

PosixInstanceGuard::PosixInstanceGuard() = default;

PosixInstanceGuard::~PosixInstanceGuard()
{
    release();
}

bool PosixInstanceGuard::claim(const QString& name)
{
    release();
    const QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    problem_.clear();
    refusal_ = {};
    const QString folder = guardFolder(&problem_, &refusal_);
    if (folder.isEmpty())
        return false;
    base_ = folder + QStringLiteral("/velquora-") + QString::fromLatin1(hash);
    const QString lock = base_ + QStringLiteral(".lock");
    fd_ = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        problem_ = QStringLiteral("the single-instance lock %1 cannot be opened: %2")
                       .arg(lock, QString::fromLocal8Bit(std::strerror(errno)));
        refusal_ = {GuardRefusal::Kind::LockFile, lock};
        base_.clear();
        return false;
    }
    // The holder is reachable from the moment it holds the guard: a second
    // start during this one's start-up is heard, and answered once it
    // serves.
    if (!tryLock())
        return false;
    listen();
    return true;
}

bool PosixInstanceGuard::tryLock()
{
    if (holds_)
        return true;
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0)
        holds_ = true;
    return holds_;
}

bool PosixInstanceGuard::activateRunning()
{
    if (base_.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(base_ + QStringLiteral(".sock"));
    if (!socket.waitForConnected(2000))
        return false;
    if (!peerIsSameUser(&socket)) {
        socket.abort();
        return false;
    }
    socket.write(kActivateWord + '\n');
    const bool sent = socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(1000);
    return sent;
}

void PosixInstanceGuard::serve(std::function<void()> onActivate, std::function<void()> onTakenOver)
{
    onActivate_ = std::move(onActivate);
    onTakenOver_ = std::move(onTakenOver);
    if (holds_) {
        listen();
        // Coming to the front is the same however often it was asked for:
        // the starts heard before now are answered once.
        if (heardEarly_ && onActivate_ && server_)
            QTimer::singleShot(0, server_, onActivate_);
        heardEarly_ = false;
        return;
    }
    if (fd_ < 0)
        return;
    // A restart beside the old instance: take over once it is gone.
    takeover_ = new QTimer;
    takeover_->setInterval(kTakeoverPollMs);
    QObject::connect(takeover_, &QTimer::timeout, takeover_, [this] {
        if (!tryLock())
            return;
        takeover_->stop();
        takeover_->deleteLater();
        takeover_ = nullptr;
        listen();
        if (onTakenOver_)
            onTakenOver_();
    });
    takeover_->start();
}

void PosixInstanceGuard::listen()
{
    if (server_)
        return;
    const QString path = base_ + QStringLiteral(".sock");
    // Only the holder of the lock serves, so a socket file still there was
    // left by a holder that died.
    QLocalServer::removeServer(path);
    server_ = new QLocalServer;
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        delete server_;
        server_ = nullptr;
        return;
    }
    QObject::connect(server_, &QLocalServer::newConnection, server_, [this] { acceptConnection(); });
}

void PosixInstanceGuard::acceptConnection()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(socket)) {
            socket->abort();
            continue;
        }
        auto buffer = std::make_shared<QByteArray>();
        auto done = std::make_shared<bool>(false);
        QPointer<QLocalSocket> guarded(socket);
        auto handle = [this, socket, buffer, done] {
            if (*done)
                return;
            buffer->append(socket->read(kMaxRequest - buffer->size() + 1));
            const int eol = buffer->indexOf('\n');
            if (eol < 0 && buffer->size() <= kMaxRequest)
                return; // wait for the rest
            const QByteArray word = buffer->left(eol < 0 ? buffer->size() : eol).trimmed();
            *done = true;
            socket->disconnectFromServer();
            if (word != kActivateWord)
                return;
            if (onActivate_)
                onActivate_();
            else
                heardEarly_ = true;
        };
        QObject::connect(socket, &QLocalSocket::readyRead, socket, handle);
        // A client that never says anything is dropped.
        QTimer::singleShot(3000, socket, [guarded] {
            if (guarded)
                guarded->abort();
        });
        if (socket->bytesAvailable() > 0)
            handle();
    }
}

void PosixInstanceGuard::release()
{
    delete takeover_;
    takeover_ = nullptr;
    if (server_) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    if (fd_ >= 0) {
        if (holds_)
            ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
    holds_ = false;
    heardEarly_ = false;
}

} // namespace platform::x11
