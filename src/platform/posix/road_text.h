// The kernel's rules, routes and addresses as the lines of a RoadSnapshot:
// everything that makes each that rule, route or address, and nothing the
// kernel changes on its own (counters, timers, flags that follow a
// device's state), so that the same one reads the same in every dump.
#pragma once

#include <string>

#include "platform/posix/route_socket.h"

namespace reda::platform::posix {

// The device the lines may name: its index, written as its name.
struct NamedDevice {
    int index = 0;
    std::string name;
};

// A rule message (RTM_NEWRULE), e.g. "ipv4 pref 9001 not iif lo lookup 2022".
std::string rule_text(const RouteMessage& rule);
// A route message (RTM_NEWROUTE), e.g. "ipv6 table 2022 unicast ::/0 dev
// tun0 metric 1024"; a device other than `device` by its index.
std::string route_text(const RouteMessage& route, const NamedDevice& device);
// The table a route message belongs to.
unsigned route_table(const RouteMessage& route);
// An address message (RTM_NEWADDR): "198.18.0.1/30".
std::string address_text(const RouteMessage& address);

}  // namespace reda::platform::posix
