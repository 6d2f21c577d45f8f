/*
 * Lists the non-loopback network adapters that have a nonzero hardware address, in interface index
 * order, each with the IPv4 gateways the kernel routing table names for it. RouteGateways parses
 * /proc/net/route once into a map keyed by interface name. AddressBytes turns the textual hardware
 * address into bytes. adapters() joins the two by name. A failed interface listing gives no value,
 * but an unreadable route file only leaves the gateways empty.
 */
#include "platform/x11/X11Parts.h"

#include <QFile>
#include <QHash>
#include <QNetworkInterface>

#include <algorithm>

namespace platform::x11 {

namespace {

// Interface name -> IPv4 gateways from /proc/net/route. The Gateway column is
// the address in little-endian hex ("0101A8C0" is 192.168.1.1); "00000000"
// (no gateway) is left out.
QHash<QString, QStringList> RouteGateways()
{
    QHash<QString, QStringList> gateways;
    QFile file(QStringLiteral("/proc/net/route"));
    // An unreadable route table gives an empty map, so every adapter simply gets no gateways.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return gateways;
    }
    file.readLine(); // column titles
    while (!file.atEnd()) {
        // simplified() collapses runs of whitespace, so split(' ') gives one field per column:
        // field 0 is the interface name and field 2 is the gateway.
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        if (fields.size() < 3) {
            continue;
        }
        bool ok = false;
        const quint32 value = fields[2].toUInt(&ok, 16);
        if (!ok || value == 0) {
            continue;
        }
        // The low byte is printed first, so the last two hex digits of the text become the first
        // octet.
        const QString address = QStringLiteral("%1.%2.%3.%4")
                                    .arg(value & 0xFF)
                                    .arg((value >> 8) & 0xFF)
                                    .arg((value >> 16) & 0xFF)
                                    .arg((value >> 24) & 0xFF);
        // operator[] creates the list on first sight, and a gateway repeated on one interface is
        // stored once.
        QStringList& list = gateways[QString::fromUtf8(fields[0])];
        if (!list.contains(address)) {
            list.append(address);
        }
    }
    return gateways;
}

// "AA:BB:CC:DD:EE:FF" -> its bytes; empty for no address or an all-zero one.
QByteArray AddressBytes(const QString& text)
{
    const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
    // all_of is true on an empty range, so text with no hex digits also gives an empty result.
    const bool zero = std::all_of(bytes.begin(), bytes.end(), [](char b) { return b == 0; });
    return zero ? QByteArray() : bytes;
}

} // namespace

std::optional<QList<NetworkAdapter>> LinuxNetworkAdapters::adapters()
{
    QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    if (interfaces.isEmpty()) {
        return std::nullopt; // not even loopback: listing failed
    }
    // Sorting by index makes the result order independent of the order allInterfaces() returns.
    std::sort(interfaces.begin(), interfaces.end(),
              [](const QNetworkInterface& a, const QNetworkInterface& b) { return a.index() < b.index(); });

    const QHash<QString, QStringList> gateways = RouteGateways();
    QList<NetworkAdapter> result;
    for (const QNetworkInterface& iface : interfaces) {
        if (iface.flags().testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        NetworkAdapter adapter;
        adapter.hardwareAddress = AddressBytes(iface.hardwareAddress());
        if (adapter.hardwareAddress.isEmpty()) {
            continue;
        }
        // value() gives an empty list for an interface with no gateway route.
        adapter.gateways = gateways.value(iface.name());
        result.append(adapter);
    }
    return result;
}

} // namespace platform::x11
