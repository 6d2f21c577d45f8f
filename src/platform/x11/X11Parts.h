#pragma once

// The pieces of the x11 backend; private to src/platform/x11.

#include "platform/Platform.h"

#include <QElapsedTimer>
#include <QJsonObject>

#include <functional>
#include <mutex>

class QLocalServer;
class QTimer;

namespace platform::x11 {

class FileRegistry final : public Registry {
public:
    FileRegistry();
    std::optional<QString> read(RegRoot root, const QString& key, const QString& name) override;
    bool write(RegRoot root, const QString& key, const QString& name, const QString& value) override;
    bool remove(RegRoot root, const QString& key, const QString& name) override;
    QStringList subKeys(RegRoot root, const QString& key) override;

    QString pathFor(RegRoot root) const;

private:
    bool change(RegRoot root, const std::function<void(QJsonObject&)>& edit);
};

// Autostart entries as XDG desktop files in $XDG_CONFIG_HOME/autostart.
class XdgAutoStart final : public AutoStart {
public:
    std::optional<QString> command(const QString& name) override;
    bool setCommand(const QString& name, const QString& commandLine) override;
    bool remove(const QString& name) override;

    static QString entryPath(const QString& name);
};

class QtScreen final : public Screen {
public:
    int dpiFor(const QWidget* widget) override;
    QRect workArea(const QWidget* widget) override;
};

class X11WindowHints final : public WindowHints {
public:
    void setSkipTaskbar(QWidget* window, bool skip) override;
    bool translucentWindows() override;
};

// Processes through /proc and posix_spawn-style starts (QProcess), no shell.
class PosixProcesses final : public Processes {
public:
    int run(const QString& program, const QStringList& args, const QString& workDir, int timeLimitMs) override;
    QList<ProcessInfo> list() override;
    bool terminate(std::int64_t pid) override;
    std::unique_ptr<ProcessHandle> open(std::int64_t pid) override;
    QStringList commandLine(std::int64_t pid) override;
    std::int64_t startDetached(const QString& program, const QStringList& args, const QString& workDir) override;
    std::uint32_t currentUid() override;
};

// Opens http/https addresses and local folders with the desktop's programs.
class DesktopShell final : public Shell {
public:
    bool openUrl(const QString& url) override;
    bool openFolder(const QString& path) override;
};

// The image path of a process as /proc shows it ("(deleted)" cut when the
// file is gone); empty when unreadable.
QString ExecutableOfProcess(std::int64_t pid);
// The program a process runs: its image path, or for a Windows program run
// under Wine the Windows path Wine started it with (argv[0]).
QString ProgramOfProcess(std::int64_t pid);

// Adapters by interface index (loopback left out); gateways from /proc/net/route.
class LinuxNetworkAdapters final : public NetworkAdapters {
public:
    std::optional<QList<NetworkAdapter>> adapters() override;
};

// Guard: an flock()ed file in the user's runtime folder (released by the
// system when the holder dies, so a crash leaves nothing stale) and a local
// socket beside it, reachable by the same user only.
class PosixInstanceGuard final : public InstanceGuard {
public:
    PosixInstanceGuard();
    ~PosixInstanceGuard() override;

    bool claim(const QString& name) override;
    bool holds() const override { return holds_; }
    QString problem() const override { return problem_; }
    GuardRefusal refusal() const override { return refusal_; }
    bool activateRunning() override;
    void serve(std::function<void()> onActivate, std::function<void()> onTakenOver) override;
    void release() override;

private:
    bool tryLock();
    void listen();
    void acceptConnection();

    QString base_;
    QString problem_;
    GuardRefusal refusal_;
    int fd_ = -1;
    bool holds_ = false;
    QLocalServer* server_ = nullptr;
    QTimer* takeover_ = nullptr;
    std::function<void()> onActivate_;
    std::function<void()> onTakenOver_;
    bool heardEarly_ = false; // an activation came before serve()
};

// Secrets in the user's keyring through QtKeychain (service "Velquora"; the
// Secret Service, KWallet or GNOME Keyring, whichever QtKeychain finds). The
// plain-file fallback of QtKeychain is off on every job: without a keyring
// nothing is stored.
//
// Each call waits for its job in a local event loop (other events run
// meanwhile, user input does not) for at most `timeLimitMs`; a job past the
// limit counts as failed and is left to end and delete itself. QtKeychain runs its jobs one after another, so while
// such a job is still pending every call fails at once rather than waiting
// behind it.
//
// The jobs always run on the main thread: QtKeychain's job queue is not
// thread-safe and reports through the thread it was first used on. A call
// from another thread hands its job to the main thread and waits; when the
// main thread does not take it up within the limit (busy, or itself waiting
// for the caller) the call fails and the job is dropped unstarted. Without
// an application object every call fails.
//
// available() reads a probe key: a keyring answers when that read succeeds
// or finds nothing. The answer is kept for 30 s; every call's outcome
// renews it.
//
// Without a session bus (DBUS_SESSION_BUS_ADDRESS unset, no bus socket in
// $XDG_RUNTIME_DIR, no dbus-launch to start one for $DISPLAY) or without a
// keyring service on it, every job fails at once; nothing is written.
class KeychainSecretStore final : public SecretStore {
public:
    static constexpr int kDefaultTimeLimitMs = 10000;

    explicit KeychainSecretStore(int timeLimitMs = kDefaultTimeLimitMs) : timeLimitMs_(timeLimitMs) {}

    bool available() override;
    std::optional<QString> read(const QString& key) override;
    bool write(const QString& key, const QString& secret) override;
    bool remove(const QString& key) override;

private:
    // Keeps whether the keyring answered; returns it.
    bool note(bool answered);

    const int timeLimitMs_;
    std::mutex mutex_;
    std::optional<bool> answer_;
    QElapsedTimer answeredAt_;
};

class PosixSharedSlot final : public SharedSlot {
public:
    ~PosixSharedSlot() override { close(); }
    bool openOrCreate(const QString& name, std::size_t size) override;
    bool created() const override { return created_; }
    void* data() override { return data_; }
    std::size_t size() const override { return size_; }
    void close() override;

    // The object name used for `name` (tests remove it with shm_unlink).
    static QByteArray objectName(const QString& name);

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
    bool created_ = false;
};

} // namespace platform::x11
