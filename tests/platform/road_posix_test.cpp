// The look at the core's road against the real kernel, in a network
// namespace of the test's own: a TUN device held open as a core holds its
// own, with addresses, the core's rules of both families and routes in its
// table. Each way the road can be broken from outside is told apart, and the
// network watcher hears rules and routes go. Needs root and /dev/net/tun;
// skipped without them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "network_event_recorder.h"
#include "own_network_namespace.h"
#include "platform/road.h"

using reda::platform::compare_roads;
using reda::platform::NetworkEvent;
using reda::platform::NetworkWatcher;
using reda::platform::RoadBreak;
using reda::platform::RoadSnapshot;
using reda::platform::take_road_snapshot;
using reda::test::can_make_tun_links;
using reda::test::NetworkEventRecorder;
using reda::test::OwnNetworkNamespace;
using reda::test::run;
using Command = std::vector<std::string>;

namespace {

// A TUN device of this thread's network namespace, open while this lives:
// up and with a carrier, as a core's is, and gone when it closes.
class HeldTun {
public:
    explicit HeldTun(const char* name) : fd_(::open("/dev/net/tun", O_RDWR | O_CLOEXEC)) {
        ifreq request{};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
        if (fd_ >= 0 && ::ioctl(fd_, TUNSETIFF, &request) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~HeldTun() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldTun(const HeldTun&) = delete;
    HeldTun& operator=(const HeldTun&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

// The road a core sets up, with the core's table and band of priorities.
// The device makes no link-local address of its own, so that once these
// commands have returned the kernel has nothing more to say.
const std::vector<Command> road = {
    {"ip", "link", "set", "rd0", "addrgenmode", "none"},
    {"ip", "link", "set", "rd0", "up"},
    {"ip", "-4", "address", "add", "192.0.2.1/30", "dev", "rd0"},
    {"ip", "-4", "route", "add", "default", "dev", "rd0", "table", "2022"},
    {"ip", "-6", "route", "add", "default", "dev", "rd0", "table", "2022"},
    {"ip", "-4", "rule", "add", "pref", "9000", "to", "192.0.2.0/30", "lookup", "2022"},
    {"ip", "-4", "rule", "add", "pref", "9001", "not", "iif", "lo", "lookup", "2022"},
    {"ip", "-4", "rule", "add", "pref", "9010", "nop"},
    {"ip", "-6", "rule", "add", "pref", "9000", "not", "iif", "lo", "lookup", "2022"},
    {"ip", "-6", "rule", "add", "pref", "9010", "nop"},
    // Another program's rule, no part of the core's road.
    {"ip", "-4", "rule", "add", "pref", "100", "to", "198.51.100.0/24", "lookup", "100"},
};

// The device's IPv6 address, which the kernel announces (with a route of
// its own) a moment after `ip` has returned.
const Command ipv6_address = {"ip", "-6", "address", "add", "2001:db8::1/126", "dev", "rd0", "nodad"};

void build(const std::vector<Command>& commands) {
    for (const auto& command : commands) ASSERT_EQ(run(command), 0) << command[3] << " " << command.back();
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

}  // namespace

TEST(Road, ASnapshotReadsTheCoresRoadAndReadsTheSameAgain) {
    if (!can_make_tun_links()) GTEST_SKIP() << "needs root and /dev/net/tun";
    OwnNetworkNamespace scope;
    ASSERT_TRUE(scope.entered());
    HeldTun tun("rd0");
    ASSERT_TRUE(tun.held());
    build(road);
    build({ipv6_address});

    auto first = take_road_snapshot("rd0");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(first->device_exists);
    EXPECT_TRUE(first->device_up);
    EXPECT_TRUE(has(first->addresses, "192.0.2.1/30")) << joined(first->addresses);
    EXPECT_TRUE(has(first->addresses, "2001:db8::1/126")) << joined(first->addresses);
    // The core's five rules and its two routes, no other.
    EXPECT_EQ(first->rules.size(), 5u) << joined(first->rules);
    EXPECT_TRUE(has(first->rules, "ipv4 pref 9001 not iif lo lookup 2022")) << joined(first->rules);
    EXPECT_TRUE(has(first->rules, "ipv6 pref 9010 nop")) << joined(first->rules);
    EXPECT_EQ(first->routes.size(), 2u) << joined(first->routes);
    EXPECT_TRUE(has(first->routes, "ipv4 table 2022 unicast 0.0.0.0/0 dev rd0")) << joined(first->routes);

    auto again = take_road_snapshot("rd0");
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->addresses, first->addresses);
    EXPECT_EQ(again->rules, first->rules);
    EXPECT_EQ(again->routes, first->routes);
    EXPECT_EQ(compare_roads(*first, *again), RoadBreak::none);
}

TEST(Road, TellsEachWayTheRoadIsBrokenFromOutside) {
    if (!can_make_tun_links()) GTEST_SKIP() << "needs root and /dev/net/tun";
    const struct {
        const char* what;
        std::vector<Command> change;
        RoadBreak expected;
    } cases[] = {
        {"device set down", {{"ip", "link", "set", "rd0", "down"}}, RoadBreak::device_down},
        {"IPv4 address removed",
         {{"ip", "-4", "address", "del", "192.0.2.1/30", "dev", "rd0"}},
         RoadBreak::address_gone},
        {"IPv6 address removed",
         {{"ip", "-6", "address", "del", "2001:db8::1/126", "dev", "rd0"}},
         RoadBreak::address_gone},
        {"an IPv4 rule removed", {{"ip", "-4", "rule", "del", "pref", "9001"}}, RoadBreak::rules_removed},
        {"the IPv6 rules removed",
         {{"ip", "-6", "rule", "del", "pref", "9000"}, {"ip", "-6", "rule", "del", "pref", "9010"}},
         RoadBreak::rules_removed},
        {"IPv4 table flushed", {{"ip", "-4", "route", "flush", "table", "2022"}}, RoadBreak::routes_removed},
        {"IPv6 table flushed", {{"ip", "-6", "route", "flush", "table", "2022"}}, RoadBreak::routes_removed},
        {"device deleted", {{"ip", "link", "del", "rd0"}}, RoadBreak::device_gone},
        {"a rule and a route added, another's rule removed",
         {{"ip", "-4", "rule", "add", "pref", "9005", "lookup", "2022"},
          {"ip", "-4", "route", "add", "203.0.113.0/24", "dev", "rd0", "table", "2022"},
          {"ip", "-4", "rule", "del", "pref", "100"}},
         RoadBreak::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OwnNetworkNamespace scope;
        ASSERT_TRUE(scope.entered());
        HeldTun tun("rd0");
        ASSERT_TRUE(tun.held());
        build(road);
        build({ipv6_address});
        auto baseline = take_road_snapshot("rd0");
        ASSERT_TRUE(baseline.ok()) << baseline.error();

        build(c.change);
        auto now = take_road_snapshot("rd0");
        ASSERT_TRUE(now.ok()) << now.error();
        EXPECT_EQ(compare_roads(*baseline, *now), c.expected) << "rules now:\n"
                                                              << joined(now->rules) << "routes now:\n"
                                                              << joined(now->routes);
    }
}

TEST(Road, TheNetworkWatcherHearsRulesAndRoutesGo) {
    if (!can_make_tun_links()) GTEST_SKIP() << "needs root and /dev/net/tun";
    const struct {
        const char* what;
        Command change;
    } cases[] = {
        {"IPv4 rule removed", {"ip", "-4", "rule", "del", "pref", "9001"}},
        {"IPv6 rule removed", {"ip", "-6", "rule", "del", "pref", "9000"}},
        {"IPv4 table flushed", {"ip", "-4", "route", "flush", "table", "2022"}},
        {"IPv6 table flushed", {"ip", "-6", "route", "flush", "table", "2022"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OwnNetworkNamespace scope;
        ASSERT_TRUE(scope.entered());
        HeldTun tun("rd0");
        ASSERT_TRUE(tun.held());
        build(road);
        NetworkEventRecorder recorder;
        auto watcher = std::make_unique<NetworkWatcher>(recorder.handler());
        ASSERT_TRUE(watcher->watches_links());
        // A link made and heard first: the kernel tells one socket in order,
        // so by then the watcher has heard whatever else was on its way, and
        // with no network change among it the next one is the change's.
        ASSERT_EQ(run({"ip", "tuntap", "add", "dev", "mk0", "mode", "tun"}), 0);
        ASSERT_TRUE(recorder.wait_for([](const NetworkEvent& e) { return e.link == "mk0"; }, std::chrono::seconds(5)))
            << recorder.describe();
        ASSERT_EQ(recorder.count(NetworkEvent::Kind::network_changed), 0) << recorder.describe();

        ASSERT_EQ(run(c.change), 0);
        EXPECT_TRUE(
            recorder.wait_for([](const NetworkEvent& e) { return e.kind == NetworkEvent::Kind::network_changed; },
                              std::chrono::seconds(5)))
            << recorder.describe();
        EXPECT_LT(reda::test::time_to_destroy(watcher).count(), 1000);
    }
}
