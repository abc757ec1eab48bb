// What the network watcher does the same on every system: a resume handed
// to it arrives on its own thread, and it stops at once when it goes.
#include <gtest/gtest.h>

#include <memory>

#include "network_event_recorder.h"

using reda::platform::NetworkEvent;
using reda::platform::NetworkWatcher;
using reda::test::NetworkEventRecorder;

TEST(NetworkWatcher, AResumeHandedToItArrivesOnItsThreadAndItStopsAtOnce) {
    NetworkEventRecorder recorder;
    auto watcher = std::make_unique<NetworkWatcher>(recorder.handler());
    watcher->notify_resumed();
    ASSERT_TRUE(recorder.wait_for([](const NetworkEvent& e) { return e.kind == NetworkEvent::Kind::resumed; },
                                  std::chrono::seconds(5)))
        << recorder.describe();
    for (auto id : recorder.threads()) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_LT(reda::test::time_to_destroy(watcher).count(), 1000);
}

TEST(NetworkWatcher, StopsAtOnceWhenItHasSeenNothing) {
    NetworkEventRecorder recorder;
    auto watcher = std::make_unique<NetworkWatcher>(recorder.handler());
    EXPECT_LT(reda::test::time_to_destroy(watcher).count(), 1000);
}
