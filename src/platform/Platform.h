#pragma once

#include "platform/AutoStart.h"
#include "platform/Clipboard.h"
#include "platform/Input.h"
#include "platform/InstanceGuard.h"
#include "platform/NetworkAdapters.h"
#include "platform/Processes.h"
#include "platform/Registry.h"
#include "platform/Screen.h"
#include "platform/SecretStore.h"
#include "platform/SharedSlot.h"
#include "platform/Shell.h"
#include "platform/Signals.h"
#include "platform/WindowHints.h"
#include "platform/Windows.h"

#include <memory>

namespace platform {

enum class Backend { Sim, X11 };

// The operating-system layer. The backend is chosen once at start and lives
// until the end of the process.
class Platform {
public:
    virtual ~Platform() = default;

    virtual Backend backend() const = 0;

    virtual Registry& registry() = 0;
    virtual AutoStart& autoStart() = 0;
    virtual Screen& screen() = 0;
    virtual WindowHints& windowHints() = 0;
    virtual Processes& processes() = 0;
    virtual NetworkAdapters& networkAdapters() = 0;
    virtual SecretStore& secretStore() = 0;
    virtual Windows& windows() = 0;
    virtual Input& input() = 0;
    virtual Clipboard& clipboard() = 0;
    virtual Shell& shell() = 0;
    virtual TerminationSignals& terminationSignals() = 0;

    // Each guard or slot is an object of its own.
    virtual std::unique_ptr<InstanceGuard> newInstanceGuard() = 0;
    virtual std::unique_ptr<SharedSlot> newSharedSlot() = 0;
};

// The backend named by VELQUORA_PLATFORM ("sim" or "x11"); without it x11
// when a display is present, else sim.
Backend backendFromEnvironment();

// Chooses the backend. Later calls replace it (tests only).
Platform& initPlatform(Backend backend);

// The chosen backend; chosen from the environment on first use.
Platform& current();

} // namespace platform
