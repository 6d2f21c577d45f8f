#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <optional>

namespace platform {

struct NetworkAdapter {
    QByteArray hardwareAddress; // the address bytes
    QStringList gateways;       // IPv4 gateway addresses in dotted form
};

class NetworkAdapters {
public:
    virtual ~NetworkAdapters() = default;

    // The adapters in the system's order (loopback left out), or nothing
    // when they cannot be listed.
    virtual std::optional<QList<NetworkAdapter>> adapters() = 0;
};

} // namespace platform
