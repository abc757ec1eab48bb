// Comparing a look at the core's road with the one taken when the core was
// confirmed: what broke first, in the order the one who holds the
// connection reports it, with the words the user sees.
#include <gtest/gtest.h>

#include <string>

#include "platform/road.h"

using reda::platform::compare_roads;
using reda::platform::road_break_text;
using reda::platform::RoadBreak;
using reda::platform::RoadSnapshot;

namespace {

// Checks the comparison of two roads and its wording on hand-made snapshots, with no device or
// privileges needed. Each case takes a copy of this baseline, edits it through changed() and
// compares it with the untouched original. Cases that lose several things at once pin the order of
// the answers: device gone, device down, address, rules, routes. Only losses count, so additions
// and a new order answer none. The edits go by position: the last two addresses are the link-local
// ones, which may vanish unnoticed.
const RoadSnapshot confirmed = {
    true,
    true,
    {"198.18.0.1/30", "fdfe:dcba:9876::1/126", "fe80::1/64", "169.254.7.7/16"},
    {"ipv4 pref 9000 to 198.18.0.0/30 lookup 2022", "ipv4 pref 9010 nop", "ipv6 pref 9001 not iif lo lookup 2022"},
    {"ipv4 table 2022 unicast 0.0.0.0/0 dev tun0", "ipv6 table 2022 unicast ::/0 dev tun0 metric 1024"},
};

// Works on a copy, so cases cannot affect one another. The plain function pointer accepts only
// lambdas without captures.
RoadSnapshot changed(void (*change)(RoadSnapshot&)) {
    RoadSnapshot road = confirmed;
    change(road);
    return road;
}

}  // namespace

TEST(RoadComparison, AnswersTheFirstThingThatBroke) {
    const struct {
        const char* what;
        RoadSnapshot now;
        RoadBreak expected;
    } cases[] = {
        {"nothing changed", confirmed, RoadBreak::none},
        {"everything gone with the device", {}, RoadBreak::device_gone},
        {"down, its IPv6 address and routes gone with it", changed([](RoadSnapshot& r) {
             r.device_up = false;
             r.addresses = {"198.18.0.1/30"};
             // Lost addresses and routes would be breaks by themselves; the device being down must
             // be answered before them.
             r.routes.clear();
         }),
         RoadBreak::device_down},
        {"an address gone, and rules too", changed([](RoadSnapshot& r) {
             // Removes fdfe:dcba:9876::1/126, which is not link-local and therefore counts.
             r.addresses.erase(r.addresses.begin() + 1);
             r.rules.clear();
         }),
         RoadBreak::address_gone},
        {"only the link-local addresses gone", changed([](RoadSnapshot& r) { r.addresses.resize(2); }),
         RoadBreak::none},
        {"one rule gone, and the routes too", changed([](RoadSnapshot& r) {
             // Drops the IPv6 rule and leaves both IPv4 ones, so a loss in one family is enough.
             r.rules.pop_back();
             r.routes.clear();
         }),
         RoadBreak::rules_removed},
        {"a rule changed", changed([](RoadSnapshot& r) { r.rules[1] = "ipv4 pref 9010 lookup 2022"; }),
         RoadBreak::rules_removed},
        {"one route gone", changed([](RoadSnapshot& r) { r.routes.erase(r.routes.begin()); }),
         RoadBreak::routes_removed},
        {"more of everything, in another order", changed([](RoadSnapshot& r) {
             r.addresses.insert(r.addresses.begin(), "192.0.2.9/24");
             r.rules.insert(r.rules.begin(), "ipv4 pref 9005 lookup 2022");
             // Both old routes survive, swapped around a new one. The list copies them before the
             // assignment replaces the vector.
             r.routes = {r.routes[1], "ipv4 table 2022 unicast 203.0.113.0/24 dev tun0", r.routes[0]};
         }),
         RoadBreak::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(compare_roads(confirmed, c.now), c.expected);
    }
    // A baseline that had no device, or had it down, has nothing of it to
    // lose.
    EXPECT_EQ(compare_roads({}, {}), RoadBreak::none);
    // Down in both looks is no change; device_down needs a baseline that was up.
    EXPECT_EQ(compare_roads({true, false, {}, {}, {}}, {true, false, {}, {}, {}}), RoadBreak::none);
}

// Compares the text exactly, so a change of wording in road_break_text has to be made here too.
TEST(RoadComparison, EachBreakHasTheUsersWords) {
    const struct {
        RoadBreak broken;
        const char* text;
    } cases[] = {
        {RoadBreak::none, ""},
        {RoadBreak::device_gone, "TUN 设备已丢失"},
        {RoadBreak::device_down, "TUN 设备已关闭"},
        {RoadBreak::address_gone, "TUN 设备地址已丢失"},
        {RoadBreak::rules_removed, "路由规则已被移除"},
        {RoadBreak::routes_removed, "路由表已被清空"},
    };
    for (const auto& c : cases) EXPECT_EQ(road_break_text(c.broken), c.text);
}

// A missing device is a successful look with its flags false, not an error, which is what lets
// compare_roads answer device_gone.
TEST(RoadSnapshot, ADeviceThatIsNotThereIsASnapshotThatSaysSo) {
    for (const char* name : {"reda-no-such0", "", "a-name-longer-than-any-device-has"}) {
        SCOPED_TRACE(name);
        auto road = reda::platform::take_road_snapshot(name);
        ASSERT_TRUE(road.ok()) << road.error();
        EXPECT_FALSE(road->device_exists);
        EXPECT_FALSE(road->device_up);
        // Nothing is asked of rules and routes, because this test looks at the machine's own
        // network rather than a fresh namespace.
        EXPECT_TRUE(road->addresses.empty());
    }
}
