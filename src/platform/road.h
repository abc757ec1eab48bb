// The road a TUN core's traffic takes, as the system holds it: its device,
// the device's addresses, the core's policy rules and the routes of its
// table. A core that keeps answering can still have lost any of them to
// someone else (a device set down, a network manager that clears every rule
// it does not own, a flushed table), and then traffic goes around it; so
// the one who holds the connection takes a snapshot when the core is
// confirmed and compares later ones against it.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "platform/routing_rules.h"

namespace reda::platform {

// One look at the road. Addresses, rules and routes are each written as one
// line of text that names everything that makes it that address, rule or
// route (never counters or timers), so that the same one reads the same in
// every snapshot and two snapshots compare line by line.
struct RoadSnapshot {
    bool device_exists = false;
    // Linux: administratively up (IFF_UP) and its operational state not
    // down; Windows: the adapter's operational status is up.
    bool device_up = false;
    // The device's addresses with their prefix length: "198.18.0.1/30",
    // "fdfe:dcba:9876::1/126".
    std::vector<std::string> addresses;
    // Linux: the core's policy rules of both families (those that look up
    // its table, and every rule in its band of priorities). Windows: none,
    // there are no policy rules.
    std::vector<std::string> rules;
    // Linux: the routes of the core's table, both families. Windows: the
    // routes through the device's interface.
    std::vector<std::string> routes;
};

// Reads the road of the core whose device is `device` (on Windows the
// adapter's friendly name) in this network namespace: a few questions to
// the system (on Linux each given two seconds at worst; the kernel answers
// in microseconds), cheap enough to take on every network event. A device that does
// not exist is a snapshot that says so. An error text when the system
// cannot be asked or refuses to answer.
Result<RoadSnapshot> take_road_snapshot(const std::string& device, const CoreRoutingRules& core = {});

// What broke between the snapshot taken when the core was confirmed and a
// later one, the first that applies in this order. A rule or route of the
// baseline that is missing now is removed; ones that were added are fine.
// Link-local addresses do not count: the system makes and drops them with
// the device's state, and traffic does not take them.
enum class RoadBreak {
    none,
    device_gone,
    device_down,
    address_gone,
    rules_removed,
    routes_removed,
};

RoadBreak compare_roads(const RoadSnapshot& baseline, const RoadSnapshot& now);

// The user's words for a break, shown after "重新连接中："; empty for none.
std::string road_break_text(RoadBreak broken);

}  // namespace reda::platform
