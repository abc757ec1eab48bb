// reda-bridge on both platforms: one answer line per call, in order, and the
// core it started ended at end of input.
#include <gtest/gtest.h>

#include "bridge_process.h"
#include "host/commands/command_table.h"
#include "sandbox.h"

using reda::host::Json;
using reda::test::BridgeProcess;
using reda::test::kProxyOffEvent;
using reda::test::Sandbox;

TEST(RedaBridge, AnswersEachLineInOrder) {
    Sandbox box;
    box.unset("DIZOZE_ROVADE");
    {
        BridgeProcess bridge(box.root / "out");
        ASSERT_TRUE(bridge.started());
        EXPECT_TRUE(bridge.write(R"({"command":"test_proxy_node","args":{"name":"abc"}})"
                                 "\n"
                                 R"({"command":"test_proxy_node","args":{"name":"香港"}})"
                                 "\r\n\n"
                                 R"({"command":"nope"})"
                                 "\n"
                                 R"({"command":"stop_core"})"
                                 "\n"
                                 "not json\n"
                                 R"({"command":"select_proxy_node","args":{}})"
                                 "\n"));
        EXPECT_EQ(bridge.finish(), 0);
    }
    auto out = Sandbox::lines(box.root / "out");
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0], R"({"resolve":{"ok":true,"dry_run":true,"message":"abc：154 ms","kind":"ok"}})");
    EXPECT_EQ(out[1], R"({"resolve":{"ok":true,"dry_run":true,"message":"香港：101 ms","kind":"ok"}})");
    EXPECT_EQ(out[2], R"({"reject":"command nope not found"})");
    EXPECT_EQ(out[3], R"({"resolve":{"ok":true,"dry_run":false,"message":"代理正在后台停止","kind":"ok","order":1}})");
    EXPECT_EQ(Json::parse(out[4]).begin().key(), "reject");
    EXPECT_EQ(
        out[5],
        R"({"reject":"invalid args `name` for command `select_proxy_node`: command select_proxy_node missing required key name"})");
    // The exit sequence runs twice at end of input, each switching the proxy
    // off; the stop does so too unless it was still waiting when the first
    // exit came, which takes its place.
    const auto events = box.events();
    EXPECT_TRUE(events == reda::test::proxy_resets(3) || events == reda::test::proxy_resets(2))
        << testing::PrintToString(events);
}

TEST(RedaBridge, EndOfInputEndsTheCoreItStarted) {
    Sandbox box;
    {
        BridgeProcess bridge(box.root / "out");
        ASSERT_TRUE(bridge.started());
        EXPECT_TRUE(bridge.write(R"({"command":"start_core","args":{"config":"mode: rule"}})"
                                 "\n"));
        // End of input comes once the core is up, so the exit sequence finds it running.
        EXPECT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; }));
        EXPECT_EQ(bridge.finish(), 0);
    }
    auto out = Sandbox::lines(box.root / "out");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0],
              R"({"resolve":{"ok":true,"dry_run":false,"message":"TUN 模式正在后台启动","kind":"ok","order":1}})");
    ASSERT_EQ(box.started_pids().size(), 1u);
    EXPECT_FALSE(Sandbox::alive(box.started_pids()[0]));
    EXPECT_EQ(box.events().back(), kProxyOffEvent);
}
