#pragma once

#include "../Platform.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::sim {

// The in-memory desktop of the tests. Everything a test may want to look at
// or script is a plain public member, guarded by `mutex` where workers may
// reach it.
class SimPlatform final : public Platform {
public:
    SimPlatform();
    ~SimPlatform() override;

    Backend backend() const override { return Backend::Sim; }
    Registry& registry() override;
    AutoStart& autoStart() override;
    Screen& screen() override;
    WindowHints& windowHints() override;
    Processes& processes() override;
    NetworkAdapters& networkAdapters() override;
    SecretStore& secretStore() override;
    Windows& windows() override;
    Input& input() override;
    Clipboard& clipboard() override;
    Shell& shell() override;
    std::unique_ptr<InstanceGuard> newInstanceGuard() override;
    std::unique_ptr<SharedSlot> newSharedSlot() override;

    std::mutex mutex;

    // Registry: root -> normalised key -> lower-case name -> value.
    std::map<int, std::map<QString, std::map<QString, QString>>> registryValues;
    bool registryWritable = true;

    // Autostart entries by name; `autoStartWritable` false makes writes fail.
    std::map<QString, QString> autoStartEntries;
    bool autoStartWritable = true;

    // DPI every widget reports (-1: unknown) and the work area of every
    // screen (physical pixels).
    int dpi = 96;
    QRect workArea{0, 0, 1920, 1040};

    // Windows kept off the taskbar.
    QList<QPointer<QWidget>> skipTaskbarWindows;

    // Instance guards: name -> the guard holding it.
    struct GuardHolder {
        std::function<void()> onActivate;
        int activations = 0;
    };
    std::map<QString, std::shared_ptr<GuardHolder>> guards;

    // Processes. `processList` is what list() reports (`processListFails`:
    // nothing); `runScripts` says how a run of a program (matched by its
    // full path or base name) ends; every run and termination is journalled.
    QList<ProcessInfo> processList;
    bool processListFails = false;
    std::uint32_t uid = 1000;
    struct RunScript {
        int status = 0;      // exit status reported
        bool hangs = false;  // runs past any limit: -1, and counted as ended
        bool missing = false; // cannot be started: -1
    };
    std::map<QString, RunScript> runScripts; // unscripted programs are missing
    struct RunRecord {
        QString program;
        QStringList args;
        QString workDir;
        int timeLimitMs = 0;
    };
    QList<RunRecord> runJournal;
    QList<std::int64_t> terminated;
    // Arguments by pid (program first) for commandLine().
    std::map<std::int64_t, QStringList> commandLines;
    // Detached starts: each is journalled and gets the next pid (scripted
    // programs only; a missing one gives 0).
    QList<RunRecord> detachedJournal;
    std::int64_t nextPid = 5000;

    // Addresses and folders the shell was asked to open (accepted ones only).
    QStringList openedUrls;
    QStringList openedFolders;

    // Network adapters; nothing when listing fails.
    std::optional<QList<NetworkAdapter>> adapters = QList<NetworkAdapter>();

    // Secrets by key. With `keyringAvailable` false no keyring answers:
    // nothing is read, written or removed. Every read, write and removal is
    // journalled by operation ("read", "write", "remove") and key, never
    // with the secret.
    std::map<QString, QString> secrets;
    bool keyringAvailable = true;
    struct SecretOp {
        QString op;
        QString key;
    };
    QList<SecretOp> secretJournal;

    // Shared slots by name.
    std::map<QString, std::shared_ptr<std::vector<unsigned char>>> slots;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// The current platform as the sim backend; aborts when another is chosen.
SimPlatform& simPlatform();

} // namespace platform::sim
