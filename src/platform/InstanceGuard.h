#pragma once

#include <QString>
#include <functional>

namespace platform {

// What a claim that could not be had at all was refused on: the facts the
// message to the user is made of (problem() keeps the detail for the log).
struct GuardRefusal {
    enum class Kind {
        None,          // no problem: the guard was had, or an instance holds it
        RuntimeFolder, // the user's runtime folder (XDG_RUNTIME_DIR) is unusable
        FolderNotMade, // the guard's own folder cannot be made
        FolderNotOwn,  // the guard's own folder is not a folder of this user with mode 0700
        LockFile,      // the lock file in the folder cannot be opened
    };
    Kind kind = Kind::None;
    QString path; // the folder or the lock file
};

// One running instance per user. The guard is claimed under a name; a later
// start that finds it held asks the holder to come to the front and ends.
// Only the fixed word "activate" travels between the two, and only processes
// of the same user can reach the holder.
class InstanceGuard {
public:
    virtual ~InstanceGuard() = default;

    // Tries to take the guard. True when this process holds it now (and is
    // reachable from then on); false when a running instance holds it (or
    // the guard cannot be had).
    virtual bool claim(const QString& name) = 0;

    // True while this process holds the guard.
    virtual bool holds() const = 0;

    // Why the last claim could not be had at all (its folder is refused,
    // say); empty when it failed because a running instance holds the guard.
    virtual QString problem() const = 0;
    // What the problem is about; Kind::None exactly when problem() is empty.
    virtual GuardRefusal refusal() const = 0;

    // Asks the holder to come to the front. True when it was reached.
    virtual bool activateRunning() = 0;

    // Serves activation requests on the main thread from now on; requests
    // that reached the holder since its claim are answered then. A process
    // that does not hold the guard yet (a restart beside the old instance)
    // keeps trying and takes the guard over once the old holder is gone;
    // `onTakenOver` is called then.
    virtual void serve(std::function<void()> onActivate,
                       std::function<void()> onTakenOver = {}) = 0;

    // Gives the guard up (also done by the destructor).
    virtual void release() = 0;
};

} // namespace platform
