// A look at the core's road through the IP helper: the adapter by its
// friendly name (an interface's alias), its unicast addresses, and the
// routes through its interface. Windows has no policy rules; the core's
// routes belong to its adapter.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <string>

#include "platform/errors.h"
#include "platform/road.h"
#include "platform/win32/wide.h"

namespace reda::platform {

namespace {

// A table the IP helper handed out, freed when its owner goes.
template <class Table>
struct MibTable {
    Table* rows = nullptr;
    ~MibTable() {
        if (rows != nullptr) ::FreeMibTable(rows);
    }
};

std::string address_text(const SOCKADDR_INET& address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes = address.si_family == AF_INET6 ? static_cast<const void*>(&address.Ipv6.sin6_addr)
                                                      : static_cast<const void*>(&address.Ipv4.sin_addr);
    if (::inet_ntop(address.si_family, bytes, text, sizeof text) == nullptr) return "?";
    return text;
}

std::string family_name(const SOCKADDR_INET& address) { return address.si_family == AF_INET6 ? "ipv6" : "ipv4"; }

}  // namespace

Result<RoadSnapshot> take_road_snapshot(const std::string& device, const CoreRoutingRules&) {
    RoadSnapshot road;
    if (device.empty()) return road;
    const std::wstring alias = win32::widen(device);

    MibTable<MIB_IF_TABLE2> interfaces;
    if (DWORD result = ::GetIfTable2(&interfaces.rows); result != NO_ERROR) return Error{error_text(result)};
    NET_IFINDEX index = 0;
    for (ULONG i = 0; i < interfaces.rows->NumEntries; ++i) {
        const MIB_IF_ROW2& row = interfaces.rows->Table[i];
        // The filter layers stacked on an adapter are not the adapter.
        if (row.InterfaceAndOperStatusFlags.FilterInterface || alias != row.Alias) continue;
        road.device_exists = true;
        road.device_up = row.OperStatus == IfOperStatusUp;
        index = row.InterfaceIndex;
        break;
    }
    if (!road.device_exists) return road;

    MibTable<MIB_UNICASTIPADDRESS_TABLE> addresses;
    DWORD result = ::GetUnicastIpAddressTable(AF_UNSPEC, &addresses.rows);
    if (result != NO_ERROR && result != ERROR_NOT_FOUND) return Error{error_text(result)};
    for (ULONG i = 0; addresses.rows != nullptr && i < addresses.rows->NumEntries; ++i) {
        const MIB_UNICASTIPADDRESS_ROW& row = addresses.rows->Table[i];
        if (row.InterfaceIndex != index) continue;
        road.addresses.push_back(address_text(row.Address) + "/" + std::to_string(row.OnLinkPrefixLength));
    }

    MibTable<MIB_IPFORWARD_TABLE2> routes;
    result = ::GetIpForwardTable2(AF_UNSPEC, &routes.rows);
    if (result != NO_ERROR && result != ERROR_NOT_FOUND) return Error{error_text(result)};
    for (ULONG i = 0; routes.rows != nullptr && i < routes.rows->NumEntries; ++i) {
        const MIB_IPFORWARD_ROW2& row = routes.rows->Table[i];
        if (row.InterfaceIndex != index) continue;
        // What picks the route and where it sends traffic; its age and
        // origin stay out.
        const IP_ADDRESS_PREFIX& prefix = row.DestinationPrefix;
        road.routes.push_back(family_name(prefix.Prefix) + " " + address_text(prefix.Prefix) + "/" +
                              std::to_string(prefix.PrefixLength) + " via " + address_text(row.NextHop) + " metric " +
                              std::to_string(row.Metric));
    }
    return road;
}

}  // namespace reda::platform
