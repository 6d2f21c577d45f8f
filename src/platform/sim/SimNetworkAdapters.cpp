/*
 * Answers the adapter query with a copy of the platform's stored list, read under its mutex.
 */
#include "platform/sim/SimParts.h"

namespace platform::sim {

std::optional<QList<NetworkAdapter>> SimNetworkAdapters::adapters()
{
    std::lock_guard lock(p_.mutex);
    return p_.adapters;
}

} // namespace platform::sim
