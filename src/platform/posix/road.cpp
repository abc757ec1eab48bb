// A look at the core's road through rtnetlink on one socket: the device
// asked for by name, then dumps of its addresses, the core's rules of both
// families and the routes of the core's table, each dump narrowed by the
// kernel to what it names where the kernel can.
#include "platform/road.h"

#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

#include "platform/errors.h"
#include "platform/posix/core_rules.h"
#include "platform/posix/road_text.h"
#include "platform/posix/route_socket.h"

namespace reda::platform {

namespace {

using posix::NamedDevice;
using posix::RouteMessage;
using posix::RouteSocket;

// The device by name: whether it exists, its index and whether it is up.
// 0 or an errno.
int read_device(RouteSocket& socket, const std::string& name, RoadSnapshot& road, NamedDevice& device) {
    // Names the kernel could not hold belong to no device.
    if (name.empty() || name.size() >= IFNAMSIZ) return 0;
    ifinfomsg body{};
    RouteMessage request = posix::route_request(RTM_GETLINK, &body, sizeof body);
    posix::add_attribute(request, IFLA_IFNAME, name.c_str(), name.size() + 1);
    std::vector<RouteMessage> answer;
    const int error = socket.request(request, &answer);
    if (error == ENODEV) return 0;
    if (error != 0) return error;
    for (const auto& message : answer) {
        const auto* header = reinterpret_cast<const nlmsghdr*>(message.data());
        if (header->nlmsg_type != RTM_NEWLINK || header->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) continue;
        const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
        unsigned char operstate = IF_OPER_UNKNOWN;
        int length = static_cast<int>(IFLA_PAYLOAD(header));
        for (const auto* a = IFLA_RTA(info); RTA_OK(a, length); a = RTA_NEXT(a, length))
            if (a->rta_type == IFLA_OPERSTATE && RTA_PAYLOAD(a) >= 1)
                operstate = *static_cast<const unsigned char*>(RTA_DATA(a));
        road.device_exists = true;
        // A TUN device is up while it is set up and its owner holds it open
        // (no carrier otherwise, and its state reads down); a device whose
        // driver does not say reads "unknown", which is not down.
        road.device_up = (info->ifi_flags & IFF_UP) != 0 && operstate != IF_OPER_DOWN;
        device = {info->ifi_index, name};
        return 0;
    }
    return EPROTO;
}

int read_addresses(RouteSocket& socket, const NamedDevice& device, RoadSnapshot& road) {
    ifaddrmsg body{};
    body.ifa_family = AF_UNSPEC;
    body.ifa_index = static_cast<unsigned>(device.index);
    RouteMessage request = posix::route_request(RTM_GETADDR, &body, sizeof body);
    int error = 0;
    for (const auto& message : socket.dump(request, error)) {
        const auto* header = reinterpret_cast<const nlmsghdr*>(message.data());
        if (header->nlmsg_type != RTM_NEWADDR || header->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) continue;
        if (static_cast<const ifaddrmsg*>(NLMSG_DATA(header))->ifa_index != body.ifa_index) continue;
        if (std::string text = posix::address_text(message); !text.empty()) road.addresses.push_back(text);
    }
    return error;
}

int read_rules(RouteSocket& socket, unsigned char family, const CoreRoutingRules& core, RoadSnapshot& road) {
    int error = 0;
    for (const auto& rule : posix::core_rules(socket, family, core, error))
        road.rules.push_back(posix::rule_text(rule));
    return error;
}

int read_routes(RouteSocket& socket, unsigned char family, const CoreRoutingRules& core, const NamedDevice& device,
                RoadSnapshot& road) {
    rtmsg body{};
    body.rtm_family = family;
    RouteMessage request = posix::route_request(RTM_GETROUTE, &body, sizeof body);
    const std::uint32_t table = core.table;
    posix::add_attribute(request, RTA_TABLE, &table, sizeof table);
    int error = 0;
    for (const auto& route : socket.dump(request, error)) {
        const auto* header = reinterpret_cast<const nlmsghdr*>(route.data());
        if (header->nlmsg_type != RTM_NEWROUTE || header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) continue;
        const auto* body = static_cast<const rtmsg*>(NLMSG_DATA(header));
        // Only the family asked for: a kernel without it may answer for all.
        if (body->rtm_family != family) continue;
        // Copies the kernel keeps of routes it used are not routes anyone set.
        if (body->rtm_flags & RTM_F_CLONED) continue;
        if (posix::route_table(route) != core.table) continue;
        road.routes.push_back(posix::route_text(route, device));
    }
    // A table that was never made (or is gone with its last route, for
    // IPv6) has no routes; a kernel that filters for it says so this way.
    return error == ENOENT ? 0 : error;
}

}  // namespace

Result<RoadSnapshot> take_road_snapshot(const std::string& device_name, const CoreRoutingRules& core) {
    RouteSocket socket;
    if (!socket.valid()) return Error{last_error_text()};
    RoadSnapshot road;
    NamedDevice device;
    if (int error = read_device(socket, device_name, road, device); error != 0) return Error{error_text(error)};
    if (road.device_exists) {
        if (int error = read_addresses(socket, device, road); error != 0) return Error{error_text(error)};
    }
    for (unsigned char family : {AF_INET, AF_INET6}) {
        int error = read_rules(socket, family, core, road);
        if (error == 0) error = read_routes(socket, family, core, device, road);
        // A system without IPv6 has no rules or routes of that family.
        if (error == EAFNOSUPPORT && family == AF_INET6) continue;
        if (error != 0) return Error{error_text(error)};
    }
    return road;
}

}  // namespace reda::platform
