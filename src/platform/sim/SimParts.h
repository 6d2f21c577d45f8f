#pragma once

// The process and adapter pieces of the sim backend; private to src/platform/sim.

#include "SimPlatform.h"

namespace platform::sim {

class SimProcesses final : public Processes {
public:
    explicit SimProcesses(SimPlatform& p) : p_(p) {}
    int run(const QString& program, const QStringList& args, const QString& workDir, int timeLimitMs) override;
    QList<ProcessInfo> list() override;
    bool terminate(std::int64_t pid) override;
    std::uint32_t currentUid() override;

private:
    SimPlatform& p_;
};

class SimNetworkAdapters final : public NetworkAdapters {
public:
    explicit SimNetworkAdapters(SimPlatform& p) : p_(p) {}
    std::optional<QList<NetworkAdapter>> adapters() override;

private:
    SimPlatform& p_;
};

} // namespace platform::sim
