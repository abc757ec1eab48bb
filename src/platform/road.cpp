// Comparing two looks at the core's road: the same on every system, since
// each writes its addresses, rules and routes as lines of text.
#include "platform/road.h"

#include <algorithm>
#include <iterator>

#include "platform/network.h"

namespace reda::platform {

namespace {

// Whether every line of `before` is still among `now`.
bool all_still_there(const std::vector<std::string>& before, const std::vector<std::string>& now) {
    return std::all_of(before.begin(), before.end(), [&now](const std::string& line) {
        return std::find(now.begin(), now.end(), line) != now.end();
    });
}

// 169.254.0.0/16 and fe80::/10, which the system gives a device itself.
bool link_local(const std::string& address) {
    const std::string bare = address.substr(0, address.find('/'));
    if (auto v4 = ipv4_address(bare)) return (*v4)[0] == 169 && (*v4)[1] == 254;
    if (auto v6 = ipv6_address(bare)) return (*v6)[0] == 0xfe && ((*v6)[1] & 0xc0) == 0x80;
    return false;
}

std::vector<std::string> routable(const std::vector<std::string>& addresses) {
    std::vector<std::string> kept;
    std::copy_if(addresses.begin(), addresses.end(), std::back_inserter(kept),
                 [](const std::string& address) { return !link_local(address); });
    return kept;
}

}  // namespace

RoadBreak compare_roads(const RoadSnapshot& baseline, const RoadSnapshot& now) {
    if (baseline.device_exists && !now.device_exists) return RoadBreak::device_gone;
    if (baseline.device_up && !now.device_up) return RoadBreak::device_down;
    if (!all_still_there(routable(baseline.addresses), now.addresses)) return RoadBreak::address_gone;
    if (!all_still_there(baseline.rules, now.rules)) return RoadBreak::rules_removed;
    if (!all_still_there(baseline.routes, now.routes)) return RoadBreak::routes_removed;
    return RoadBreak::none;
}

std::string road_break_text(RoadBreak broken) {
    switch (broken) {
        case RoadBreak::none: return {};
        case RoadBreak::device_gone: return "TUN 设备已丢失";
        case RoadBreak::device_down: return "TUN 设备已关闭";
        case RoadBreak::address_gone: return "TUN 设备地址已丢失";
        case RoadBreak::rules_removed: return "路由规则已被移除";
        case RoadBreak::routes_removed: return "路由表已被清空";
    }
    return {};
}

}  // namespace reda::platform
