/*
 * Declares the sim backend's process, network adapter and shell services, each built around a
 * reference to the SimPlatform whose state it reads. The platform's Parts owns one of each and
 * hands them out through its accessors, so the services live exactly as long as the platform they
 * point at.
 */
#pragma once

// The process and adapter pieces of the sim backend; private to src/platform/sim.

#include "platform/sim/SimPlatform.h"

namespace platform::sim {

class SimProcesses final : public Processes {
public:
    explicit SimProcesses(SimPlatform& p) : p_(p) {}
    int run(const QString& program, const QStringList& args, const QString& workDir, int timeLimitMs) override;
    QList<ProcessInfo> list() override;
    bool terminate(std::int64_t pid) override;
    std::unique_ptr<ProcessHandle> open(std::int64_t pid) override;
    QStringList commandLine(std::int64_t pid) override;
    std::int64_t startDetached(const QString& program, const QStringList& args, const QString& workDir) override;
    std::uint32_t currentUid() override;

private:
    SimPlatform& p_;
};

class SimNetworkAdapters final : public NetworkAdapters {
public:
    explicit SimNetworkAdapters(SimPlatform& p) : p_(p) {}
    // Returns p_.adapters as stored, so an unset optional passes through unchanged to the caller.
    std::optional<QList<NetworkAdapter>> adapters() override;

private:
    SimPlatform& p_;
};

class SimShell final : public Shell {
public:
    explicit SimShell(SimPlatform& p) : p_(p) {}
    bool openUrl(const QString& url) override;
    bool openFolder(const QString& path) override;

private:
    SimPlatform& p_;
};

} // namespace platform::sim
