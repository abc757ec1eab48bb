// The network watcher's links on Linux against the real kernel: TUN links
// made, changed and removed in a network namespace of the test's own. Needs
// root and /dev/net/tun; skipped without them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "network_event_recorder.h"
#include "own_network_namespace.h"

using reda::platform::NetworkEvent;
using reda::platform::NetworkWatcher;
using reda::test::can_make_tun_links;
using reda::test::NetworkEventRecorder;
using reda::test::OwnNetworkNamespace;
using reda::test::run;
using Kind = NetworkEvent::Kind;

// Runs real `ip` commands on TUN links and checks what the watcher hands to the recorder. The
// first test walks a table of cases, each in a new namespace: prepare the links, start the
// watcher, make one change, wait for the matching event. The second changes a namespace the
// watcher does not belong to and expects silence. In both, the thread enters the namespace before
// the watcher is made, because a socket belongs to the namespace its thread is in when it opens.
TEST(NetworkWatcherLinks, ReportsTheLinkThatChangesWithinASecond) {
    if (!can_make_tun_links()) GTEST_SKIP() << "needs root and /dev/net/tun";
    const std::vector<std::string> add = {"ip", "tuntap", "add", "dev", "rw0", "mode", "tun"};
    const std::vector<std::string> up = {"ip", "link", "set", "rw0", "up"};
    const struct {
        const char* what;
        // Run to completion before the watcher exists, so that the awaited event comes from
        // `change`.
        std::vector<std::vector<std::string>> before;
        std::vector<std::string> change;
        Kind kind;
        // The exact name the event must carry. The rename case expects the old name, rw0, reported
        // as not up.
        const char* link;
        bool link_up;
    } cases[] = {
        {"removed", {add}, {"ip", "link", "del", "rw0"}, Kind::link_changed, "rw0", false},
        {"removed while up", {add, up}, {"ip", "link", "del", "rw0"}, Kind::link_changed, "rw0", false},
        {"down", {add, up}, {"ip", "link", "set", "rw0", "down"}, Kind::link_changed, "rw0", false},
        {"up", {add}, up, Kind::link_changed, "rw0", true},
        {"added", {}, add, Kind::link_changed, "rw0", false},
        {"renamed", {add}, {"ip", "link", "set", "rw0", "name", "rw1"}, Kind::link_changed, "rw0", false},
        {"address",
         {add, up},
         {"ip", "address", "add", "192.0.2.1/24", "dev", "rw0"},
         Kind::network_changed,
         "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new namespace for each case lets them all reuse the name rw0 without clearing up after
        // one another.
        OwnNetworkNamespace scope;
        ASSERT_TRUE(scope.entered());
        for (const auto& step : c.before) ASSERT_EQ(run(step), 0);
        NetworkEventRecorder recorder;
        // Declared after the recorder, so that a failed assertion's early return destroys the
        // watcher before the recorder its handler came from.
        auto watcher = std::make_unique<NetworkWatcher>(recorder.handler());
        ASSERT_TRUE(watcher->watches_links());
        ASSERT_EQ(run(c.change), 0);
        // One event must match in all three fields; others that arrive beside it do not fail the
        // case.
        EXPECT_TRUE(recorder.wait_for([&](const NetworkEvent& e) {
            return e.kind == c.kind && e.link == c.link && e.link_up == c.link_up;
        })) << recorder.describe();
        for (auto id : recorder.threads()) EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_LT(reda::test::time_to_destroy(watcher).count(), 1000);
    }
}

TEST(NetworkWatcherLinks, HearsOnlyItsOwnNetworkNamespace) {
    if (!can_make_tun_links()) GTEST_SKIP() << "needs root and /dev/net/tun";
    NetworkEventRecorder recorder;
    OwnNetworkNamespace watched;
    ASSERT_TRUE(watched.entered());
    auto watcher = std::make_unique<NetworkWatcher>(recorder.handler());
    {
        // The home this one remembers is the watched namespace, so the end of the block brings the
        // thread back there, not to the machine's own.
        OwnNetworkNamespace other;
        ASSERT_TRUE(other.entered());
        ASSERT_EQ(run({"ip", "tuntap", "add", "dev", "rw9", "mode", "tun"}), 0);
        ASSERT_EQ(run({"ip", "link", "del", "rw9"}), 0);
    }
    // The kernel tells one socket in order: once a later change in the
    // watched namespace has arrived, one heard from elsewhere would have too.
    ASSERT_EQ(run({"ip", "tuntap", "add", "dev", "rw0", "mode", "tun"}), 0);
    ASSERT_TRUE(recorder.wait_for([](const NetworkEvent& e) { return e.link == "rw0"; })) << recorder.describe();
    // A zero wait, since the rw0 event above already marks the point by which an rw9 event would
    // have been recorded.
    EXPECT_FALSE(recorder.wait_for([](const NetworkEvent& e) { return e.link == "rw9"; }, std::chrono::milliseconds(0)))
        << recorder.describe();
    EXPECT_LT(reda::test::time_to_destroy(watcher).count(), 1000);
}
