/*
 * Backs the sim platform's services with state kept in SimPlatform fields, each read or write
 * taken under the shared p_.mutex. Parts owns one instance of each long-lived service and the
 * accessors hand out references into it, while instance guards and shared slots are built fresh
 * per call. Guards let one process stand in for several: the name-to-holder map in p_.guards
 * decides who holds a name, and callbacks reach the holder through zero-delay timers on the event
 * loop. simPlatform() recovers this backend from the current platform.
 */
#include "platform/sim/SimPlatform.h"
#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimParts.h"

#include <QTimer>

#include <cstdlib>

namespace platform::sim {

// Parts keeps the store this returns behind a unique_ptr, reached through secretStore().
std::unique_ptr<SecretStore> newSimSecretStore(SimPlatform& p); // SimSecretStore.cpp

namespace {

// Values live in p_.registryValues per root, as key path (passed through normalizeKey) to
// lower-cased value name to string; writes depend on p_.registryWritable.
class SimRegistry final : public Registry {
public:
    explicit SimRegistry(SimPlatform& p) : p_(p) {}

    std::optional<QString> read(RegRoot root, const QString& key, const QString& name) override
    {
        std::lock_guard lock(p_.mutex);
        auto& keys = p_.registryValues[int(root)];
        auto k = keys.find(normalizeKey(key));
        if (k == keys.end())
            return std::nullopt;
        // Write stores value names lower-cased, so lookup lowers too: "Path" and "PATH" reach the
        // same entry.
        auto v = k->second.find(name.toLower());
        if (v == k->second.end())
            return std::nullopt;
        return v->second;
    }

    QStringList subKeys(RegRoot root, const QString& key) override
    {
        std::lock_guard lock(p_.mutex);
        QStringList paths;
        // Collects every stored key path under this root and leaves the choosing of sub keys to
        // subKeysAmong.
        for (const auto& entry : p_.registryValues[int(root)])
            paths.append(entry.first);
        return subKeysAmong(paths, key);
    }

    bool write(RegRoot root, const QString& key, const QString& name, const QString& value) override
    {
        std::lock_guard lock(p_.mutex);
        // A read-only registry refuses every write and leaves the map unchanged.
        if (!p_.registryWritable)
            return false;
        p_.registryValues[int(root)][normalizeKey(key)][name.toLower()] = value;
        return true;
    }

    bool remove(RegRoot root, const QString& key, const QString& name) override
    {
        std::lock_guard lock(p_.mutex);
        auto& keys = p_.registryValues[int(root)];
        auto k = keys.find(normalizeKey(key));
        // A missing key counts as already removed, even when the registry is read-only.
        if (k == keys.end())
            return true;
        // Read-only blocks only the removal of a value that exists; removing an absent name still
        // succeeds, since erase on a missing name does nothing.
        if (!p_.registryWritable && k->second.count(name.toLower()))
            return false;
        k->second.erase(name.toLower());
        return true;
    }

private:
    SimPlatform& p_;
};

// Entries map name to command line; a name also in p_.autoStartDisabled is hidden from command()
// without being deleted.
class SimAutoStart final : public AutoStart {
public:
    explicit SimAutoStart(SimPlatform& p) : p_(p) {}

    std::optional<QString> command(const QString& name) override
    {
        std::lock_guard lock(p_.mutex);
        auto it = p_.autoStartEntries.find(name);
        // For example, an entry "App" with "App" also marked disabled reads as absent.
        if (it == p_.autoStartEntries.end() || p_.autoStartDisabled.count(name))
            return std::nullopt;
        return it->second;
    }

    bool setCommand(const QString& name, const QString& commandLine) override
    {
        std::lock_guard lock(p_.mutex);
        if (!p_.autoStartWritable)
            return false;
        p_.autoStartEntries[name] = commandLine;
        // Writing a command re-enables a name that was marked disabled.
        p_.autoStartDisabled.erase(name);
        return true;
    }

    bool remove(const QString& name) override
    {
        std::lock_guard lock(p_.mutex);
        // As with the registry, read-only blocks removal only of an existing entry; on success the
        // disabled mark goes too.
        if (!p_.autoStartWritable && p_.autoStartEntries.count(name))
            return false;
        p_.autoStartEntries.erase(name);
        p_.autoStartDisabled.erase(name);
        return true;
    }

private:
    SimPlatform& p_;
};

class SimScreen final : public Screen {
public:
    explicit SimScreen(SimPlatform& p) : p_(p) {}
    // The widget argument is ignored: every window gets the single p_.dpi and p_.workArea.
    int dpiFor(const QWidget*) override
    {
        std::lock_guard lock(p_.mutex);
        return p_.dpi;
    }
    QRect workArea(const QWidget*) override
    {
        std::lock_guard lock(p_.mutex);
        return p_.workArea;
    }

private:
    SimPlatform& p_;
};

class SimWindowHints final : public WindowHints {
public:
    explicit SimWindowHints(SimPlatform& p) : p_(p) {}
    void setSkipTaskbar(QWidget* window, bool skip) override
    {
        std::lock_guard lock(p_.mutex);
        // Drops this window's earlier entry, then any entries whose widgets were destroyed (their
        // QPointer is null), so each live window appears at most once.
        p_.skipTaskbarWindows.removeAll(QPointer<QWidget>(window));
        p_.skipTaskbarWindows.removeAll(QPointer<QWidget>());
        if (skip)
            p_.skipTaskbarWindows.append(window);
    }
    bool translucentWindows() override { return true; }

private:
    SimPlatform& p_;
};

// Guards of one process standing in for several: the first claim of a name
// holds it, the holder's activation callback is what a later start reaches.
class SimInstanceGuard final : public InstanceGuard {
public:
    explicit SimInstanceGuard(SimPlatform& p) : p_(p) {}
    ~SimInstanceGuard() override
    {
        // The timer goes first so its polling lambda, which captures this, cannot fire into a
        // guard being destroyed; release then frees the name if held.
        timer_.reset();
        release();
    }

    bool claim(const QString& name) override
    {
        std::lock_guard lock(p_.mutex);
        name_ = name;
        // Problem and refusal are copied at claim time, so later changes to p_.guardProblem do not
        // alter this guard's answers.
        problem_ = p_.guardProblem;
        refusal_ = problem_.isEmpty() ? GuardRefusal() : p_.guardRefusal;
        // A problem always comes with a refusal kind: a configured None becomes FolderNotOwn.
        if (!problem_.isEmpty() && refusal_.kind == GuardRefusal::Kind::None)
            refusal_.kind = GuardRefusal::Kind::FolderNotOwn;
        // A claim of a name already held fails and leaves holder_ empty, which is what marks this
        // guard as a later start for activateRunning and serve.
        if (!problem_.isEmpty() || p_.guards.count(name))
            return false;
        holder_ = std::make_shared<SimPlatform::GuardHolder>();
        p_.guards[name] = holder_;
        return true;
    }

    bool holds() const override { return holder_ != nullptr; }
    QString problem() const override { return problem_; }
    GuardRefusal refusal() const override { return refusal_; }

    bool activateRunning() override
    {
        std::function<void()> fn;
        {
            std::lock_guard lock(p_.mutex);
            auto it = p_.guards.find(name_);
            // Fails when claim saw a problem, nobody holds the name, or this guard is the holder
            // itself, so only a later start can signal the holder.
            if (!problem_.isEmpty() || it == p_.guards.end() || it->second == holder_)
                return false;
            // Every signal is counted, whether or not the holder has installed its callback yet.
            ++it->second->activations;
            fn = it->second->onActivate;
            // With no callback installed yet, heardEarly keeps the signal for serve to answer.
            if (!fn)
                it->second->heardEarly = true;
        }
        // The callback was copied under the lock and is queued as a zero-delay timer, so it runs
        // from the event loop rather than inside this call.
        if (fn)
            QTimer::singleShot(0, fn);
        return true;
    }

    void serve(std::function<void()> onActivate, std::function<void()> onTakenOver) override
    {
        std::lock_guard lock(p_.mutex);
        // As holder, serve only installs the activation callback; onTakenOver is not kept on this
        // path.
        if (holder_) {
            holder_->onActivate = std::move(onActivate);
            // Starts that reached the holder before it served: coming to
            // the front once answers them all.
            if (holder_->heardEarly && holder_->onActivate)
                QTimer::singleShot(0, holder_->onActivate);
            // Cleared so a later serve does not answer the same early signals again.
            holder_->heardEarly = false;
            return;
        }
        if (!problem_.isEmpty())
            return; // no guard to take over
        // A restart beside a running holder takes the guard over once the
        // old holder has released it.
        pendingActivate_ = std::move(onActivate);
        pendingTakenOver_ = std::move(onTakenOver);
        // Polls every 20 ms; the timer belongs to this guard, so polling ends when it takes over
        // or is destroyed.
        timer_ = std::make_unique<QTimer>();
        timer_->setInterval(20);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] {
            // tryTakeOver returns true once this guard holds the name, which ends the polling.
            if (tryTakeOver())
                timer_->stop();
        });
        timer_->start();
    }

    void release() override
    {
        std::lock_guard lock(p_.mutex);
        if (!holder_)
            return;
        // The map entry is erased only while it still points at this guard's holder; holder_ is
        // reset either way, so holds() turns false.
        auto it = p_.guards.find(name_);
        if (it != p_.guards.end() && it->second == holder_)
            p_.guards.erase(it);
        holder_.reset();
    }

private:
    // Succeeds at once if this guard already holds; returns false while another holder still owns
    // the name; otherwise registers a new holder carrying the pending activation callback.
    bool tryTakeOver()
    {
        std::function<void()> taken;
        {
            std::lock_guard lock(p_.mutex);
            if (holder_ || p_.guards.count(name_))
                return holder_ != nullptr;
            holder_ = std::make_shared<SimPlatform::GuardHolder>();
            holder_->onActivate = std::move(pendingActivate_);
            p_.guards[name_] = holder_;
            // The takeover callback is moved out under the lock and called after it is released,
            // so it runs once, on the first success.
            taken = std::move(pendingTakenOver_);
        }
        if (taken)
            taken();
        return true;
    }

    SimPlatform& p_;
    QString name_;
    QString problem_;
    GuardRefusal refusal_;
    // Exists only while this guard waits to take over a name another guard holds.
    std::unique_ptr<QTimer> timer_;
    // Shared with p_.guards while held; null means this guard does not hold its name.
    std::shared_ptr<SimPlatform::GuardHolder> holder_;
    std::function<void()> pendingActivate_;
    std::function<void()> pendingTakenOver_;
};

class SimSharedSlot final : public SharedSlot {
public:
    explicit SimSharedSlot(SimPlatform& p) : p_(p) {}

    // An existing name yields the same shared bytes and ignores size: after a first open of "x"
    // with 16, a second open with 4 sees 16 bytes and created() false. A new name gets size zero
    // bytes; both paths return true.
    bool openOrCreate(const QString& name, std::size_t size) override
    {
        std::lock_guard lock(p_.mutex);
        auto it = p_.slots.find(name);
        if (it != p_.slots.end()) {
            bytes_ = it->second;
            created_ = false;
        } else {
            bytes_ = std::make_shared<std::vector<unsigned char>>(size, 0);
            p_.slots[name] = bytes_;
            created_ = true;
        }
        return true;
    }
    bool created() const override { return created_; }
    void* data() override { return bytes_ ? bytes_->data() : nullptr; }
    std::size_t size() const override { return bytes_ ? bytes_->size() : 0; }
    // Drops only this handle's reference; the bytes stay in p_.slots for later opens, and
    // afterwards data() is null and size() is 0.
    void close() override { bytes_.reset(); }

private:
    SimPlatform& p_;
    std::shared_ptr<std::vector<unsigned char>> bytes_;
    bool created_ = false;
};

} // namespace

// Members are built in declaration order, each handed the platform, and destroyed in reverse when
// the platform destroys parts_.
struct SimPlatform::Parts {
    explicit Parts(SimPlatform& p)
        : registry(p), autoStart(p), screen(p), hints(p), processes(p), adapters(p), secrets(newSimSecretStore(p)),
          windows(p), input(p), clipboard(p), shell(p)
    {
    }
    SimRegistry registry;
    SimAutoStart autoStart;
    SimScreen screen;
    SimWindowHints hints;
    SimProcesses processes;
    SimNetworkAdapters adapters;
    std::unique_ptr<SecretStore> secrets;
    SimWindows windows;
    SimInput input;
    SimClipboard clipboard;
    SimShell shell;
};

// Parts is built from *this while the platform is still being constructed; the part constructors
// shown here only store the reference.
SimPlatform::SimPlatform() : parts_(std::make_unique<Parts>(*this)) {}
SimPlatform::~SimPlatform() = default;

Registry& SimPlatform::registry() { return parts_->registry; }
AutoStart& SimPlatform::autoStart() { return parts_->autoStart; }
Screen& SimPlatform::screen() { return parts_->screen; }
WindowHints& SimPlatform::windowHints() { return parts_->hints; }
Processes& SimPlatform::processes() { return parts_->processes; }
NetworkAdapters& SimPlatform::networkAdapters() { return parts_->adapters; }
SecretStore& SimPlatform::secretStore() { return *parts_->secrets; }
Windows& SimPlatform::windows() { return parts_->windows; }
Input& SimPlatform::input() { return parts_->input; }
Clipboard& SimPlatform::clipboard() { return parts_->clipboard; }
Shell& SimPlatform::shell() { return parts_->shell; }
// Unlike the services above, each call returns a new guard or slot owned by the caller, while the
// state they share stays in the platform.
std::unique_ptr<InstanceGuard> SimPlatform::newInstanceGuard() { return std::make_unique<SimInstanceGuard>(*this); }
std::unique_ptr<SharedSlot> SimPlatform::newSharedSlot() { return std::make_unique<SimSharedSlot>(*this); }

SimPlatform& simPlatform()
{
    // Aborts the process when current() is not a sim platform, so callers never receive a null or
    // mis-cast reference.
    auto* sim = dynamic_cast<SimPlatform*>(&current());
    if (!sim)
        std::abort();
    return *sim;
}

} // namespace platform::sim
