// The network watcher's resume on Linux against a real bus: logind's
// PrepareForSleep sent through a private dbus-daemon by a stand-in that owns
// logind's name, and by one that does not. Skipped without dbus-daemon.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "network_event_recorder.h"
#include "private_system_bus.h"

using reda::platform::NetworkEvent;
using reda::platform::NetworkWatcher;
using reda::test::Connection;
using reda::test::NetworkEventRecorder;
using reda::test::other_connections;
using reda::test::ping;
using reda::test::prepare_for_sleep;
using reda::test::PrivateSystemBus;
using reda::test::unique_name;
using Kind = NetworkEvent::Kind;

TEST(NetworkWatcherResume, TakesPrepareForSleepOnlyFromLogindsNameOwner) {
    PrivateSystemBus bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon did not start";
    Connection logind(bus.connect());
    Connection impostor(bus.connect());
    ASSERT_TRUE(logind && impostor);
    ASSERT_GE(sd_bus_request_name(logind.get(), "org.freedesktop.login1", 0), 0);

    NetworkEventRecorder recorder;
    auto watcher = std::make_unique<NetworkWatcher>(recorder.handler());
    ASSERT_TRUE(watcher->watches_resume());
    const auto others = other_connections(impostor.get(), {unique_name(logind.get()), unique_name(impostor.get())});
    ASSERT_EQ(others.size(), 1u);
    const std::string& watcher_name = others[0];

    // Someone without logind's name, to everyone and straight to the watcher.
    prepare_for_sleep(impostor.get(), false);
    prepare_for_sleep(impostor.get(), false, watcher_name.c_str());
    ASSERT_TRUE(ping(impostor.get(), watcher_name));
    EXPECT_EQ(recorder.count(Kind::resumed), 0) << recorder.describe();

    // logind going to sleep is no resume; waking is.
    prepare_for_sleep(logind.get(), true);
    prepare_for_sleep(logind.get(), false);
    EXPECT_TRUE(recorder.wait_for([](const NetworkEvent& e) { return e.kind == Kind::resumed; }));
    ASSERT_TRUE(ping(logind.get(), watcher_name));
    EXPECT_EQ(recorder.count(Kind::resumed), 1) << recorder.describe();
    for (auto id : recorder.threads()) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_LT(reda::test::time_to_destroy(watcher).count(), 1000);
}

TEST(NetworkWatcherResume, FollowsLogindToANewConnection) {
    PrivateSystemBus bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon did not start";
    NetworkEventRecorder recorder;
    // logind appears only after the watcher has started.
    auto watcher = std::make_unique<NetworkWatcher>(recorder.handler());
    ASSERT_TRUE(watcher->watches_resume());
    Connection logind(bus.connect());
    ASSERT_TRUE(logind);
    ASSERT_GE(sd_bus_request_name(logind.get(), "org.freedesktop.login1", 0), 0);
    const auto others = other_connections(logind.get(), {unique_name(logind.get())});
    ASSERT_EQ(others.size(), 1u);
    // The owner change reaches the watcher before this ping does.
    ASSERT_TRUE(ping(logind.get(), others[0]));
    prepare_for_sleep(logind.get(), false);
    EXPECT_TRUE(recorder.wait_for([](const NetworkEvent& e) { return e.kind == Kind::resumed; }))
        << recorder.describe();
    EXPECT_LT(reda::test::time_to_destroy(watcher).count(), 1000);
}

TEST(NetworkWatcherResume, WithoutASystemBusStillWatchesLinks) {
    PrivateSystemBus bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon did not start";
    NetworkEventRecorder recorder;
    {
        // A bus that goes away while watched is dropped, not polled forever.
        auto watcher = std::make_unique<NetworkWatcher>(recorder.handler());
        ASSERT_TRUE(watcher->watches_resume());
        bus.stop();
        bool dropped = false;
        for (int i = 0; i < 200 && !dropped; ++i) {
            dropped = !watcher->watches_resume();
            if (!dropped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(dropped);
        EXPECT_TRUE(watcher->watches_links());
        EXPECT_LT(reda::test::time_to_destroy(watcher).count(), 1000);
    }
    {
        // No bus at the address at all.
        auto watcher = std::make_unique<NetworkWatcher>(recorder.handler());
        EXPECT_FALSE(watcher->watches_resume());
        EXPECT_TRUE(watcher->watches_links());
        watcher->notify_resumed();
        EXPECT_TRUE(recorder.wait_for([](const NetworkEvent& e) { return e.kind == Kind::resumed; }));
        EXPECT_LT(reda::test::time_to_destroy(watcher).count(), 1000);
    }
}
