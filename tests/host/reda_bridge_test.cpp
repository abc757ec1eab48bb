#include <gtest/gtest.h>

#include "host/bridge.h"
#include "sandbox.h"

using reda::host::Json;
using reda::test::Sandbox;

namespace {

// Feeds the lines to reda-bridge and returns its output lines. With
// `until_started`, input stays open until a core has recorded its start (at
// most 10 s), so end of input finds it running.
std::vector<std::string> run_bridge(Sandbox& box, const std::string& input, bool until_started = false) {
    std::ofstream(box.root / "in", std::ios::binary) << input;
    const std::string wait = "; for i in $(seq 200); do grep -qs '^run ' " + (box.root / "events").string() +
                             " && break; sleep 0.05; done";
    const std::string cmd = "(cat " + (box.root / "in").string() + (until_started ? wait : "") + ") | " +
                            REDA_BRIDGE_EXE + " > " + (box.root / "out").string();
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return Sandbox::lines(box.root / "out");
}

}  // namespace

TEST(RedaBridge, AnswersEachLineInOrder) {
    Sandbox box;
    box.unset("DIZOZE_ROVADE");
    auto out = run_bridge(box,
                          R"({"command":"test_proxy_node","args":{"name":"abc"}})"
                          "\n"
                          R"({"command":"test_proxy_node","args":{"name":"香港"}})"
                          "\n\n"
                          R"({"command":"nope"})"
                          "\n"
                          R"({"command":"stop_core"})"
                          "\n"
                          "not json\n"
                          R"({"command":"select_proxy_node","args":{}})"
                          "\n");
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0], R"({"resolve":{"ok":true,"dry_run":true,"message":"abc：154 ms"}})");
    EXPECT_EQ(out[1], R"({"resolve":{"ok":true,"dry_run":true,"message":"香港：101 ms"}})");
    EXPECT_EQ(out[2], R"({"reject":"command nope not found"})");
    EXPECT_EQ(out[3], R"({"resolve":{"ok":true,"dry_run":false,"message":"代理正在后台停止"}})");
    EXPECT_EQ(Json::parse(out[4]).begin().key(), "reject");
    EXPECT_EQ(out[5],
              R"({"reject":"invalid args `name` for command `select_proxy_node`: command select_proxy_node missing required key name"})");
    // One stop worker plus the exit sequence run twice at end of input.
    EXPECT_EQ(box.events(), std::vector<std::string>(3, "gsettings set org.gnome.system.proxy mode none"));
}

TEST(RedaBridge, EndOfInputEndsTheCoreItStarted) {
    Sandbox box;
    auto out = run_bridge(box, R"({"command":"start_core","args":{"config":"mode: rule"}})" "\n", true);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], R"({"resolve":{"ok":true,"dry_run":false,"message":"TUN 模式正在后台启动"}})");
    ASSERT_EQ(box.started_pids().size(), 1u);
    EXPECT_FALSE(Sandbox::alive(box.started_pids()[0]));
    EXPECT_EQ(box.events().back(), "gsettings set org.gnome.system.proxy mode none");
}
