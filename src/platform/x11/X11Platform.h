#pragma once

#include "platform/Platform.h"

namespace platform::x11 {

// The real desktop: POSIX for guards, shared memory and files, the X server
// (through xcb) for window hints, the user's keyring for secrets.
class X11Platform final : public Platform {
public:
    X11Platform();
    ~X11Platform() override;

    Backend backend() const override { return Backend::X11; }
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
    TerminationSignals& terminationSignals() override; // PosixSignals.cpp
    std::unique_ptr<InstanceGuard> newInstanceGuard() override;
    std::unique_ptr<SharedSlot> newSharedSlot() override;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Folder of the per-user settings files (registry, autostart entries live
// in the XDG folders): $XDG_CONFIG_HOME/velquora.
QString userConfigDir();

} // namespace platform::x11
