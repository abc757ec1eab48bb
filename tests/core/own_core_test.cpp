// Confirming the host's own core before it says running: a TUN device the
// core could not make fails the start with the core's words and ends it; a
// local port it could not open is a note; whatever answers on a control
// address without the host's secret, or holding other nodes, is not ours.
#include "core/own_core.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/control_lock.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "sandbox.h"
#include "shared/core_calls.h"

using reda::host::HostState;
using reda::host::Json;
using reda::test::health_once;
using reda::test::Sandbox;
using reda::test::start;

namespace {

const std::string kPage =
    "mixed-port: 7890\nexternal-controller: 127.0.0.1:9090\nmode: rule\n\ntun:\n  enable: true\n  device: Didedu\n\n"
    "proxies:\n  - name: 'A'\n    type: trojan\n\nproxy-groups:\n  - name: 节点选择\n    type: select\n    proxies:\n"
    "      - 'A'\n      - DIRECT\n\nrules:\n  - MATCH,节点选择\n";

}  // namespace

TEST(OwnCore, ATunDeviceThatFailsEndsTheStartWithTheCoresWords) {
    const struct {
        const char* why;
        std::string message;
    } cases[] = {
        {"configure tun interface: device or resource busy",
         "内核启动失败：TUN 设备已被另一个连接占用，请先断开那个连接再试：Start TUN listening error: configure tun "
         "interface: device or resource busy"},
        {"open /dev/net/tun: no such device",
         "内核启动失败：无法创建 TUN 设备：Start TUN listening error: open /dev/net/tun: no such device"},
    };
    for (const auto& c : cases) {
        Sandbox box;
        box.set("STAND_IN_TUN", "fail");
        box.set("STAND_IN_TUN_ERROR", c.why);
        HostState s;
        start(s, kPage);
        const Json h = health_once(s, "failed");
        EXPECT_EQ(h["message"], c.message);
        ASSERT_EQ(box.started_pids().size(), 1u);
        EXPECT_TRUE(Sandbox::eventually([&] { return !Sandbox::alive(box.started_pids()[0]); }));
        reda::host::run_exit_sequence(s);
    }
}

TEST(OwnCore, RunningOnlyOnceConfirmedAndATakenLocalPortIsANote) {
    Sandbox box;
    box.set("STAND_IN_CONTROLLER_AFTER_MS", "300");
    box.set("STAND_IN_MIXED_TAKEN", "1");
    HostState s;
    start(s, kPage);
    // Until its controller answers the core is starting, though it lives.
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; }));
    EXPECT_EQ(reda::test::health(s)["state"], "starting");
    const Json h = health_once(s, "running");
    EXPECT_EQ(
        h["message"],
        "内核运行中；本地代理端口 7890 未能打开（可能被其他程序占用），流量照常经 TUN 转发：Start Mixed(http+socks) "
        "server error: listen tcp 127.0.0.1:7890: bind: address already in use");
    // The host's control address, not the page's.
    const std::string file = Sandbox::read(box.config_file());
    EXPECT_EQ(file.find("127.0.0.1:9090"), std::string::npos);
    EXPECT_NE(reda::test::host_controller(file).rfind("127.0.0.1:", 0), std::string::npos);
    reda::host::run_exit_sequence(s);
}

// A stand-in core serving a control address with a text of the test's: as
// another program on that address would.
TEST(OwnCore, AnotherProgramOnTheAddressIsNeverTakenForOurs) {
    const std::string address = "127.0.0.1:{port}";
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> group;
        reda::core::Confirmed outcome;
    } cases[] = {
        {"no secret",
         "external-controller: " + address + "\n" + kPage.substr(kPage.find("mode:")),
         {"A", "DIRECT"},
         reda::core::Confirmed::controller_taken},
        {"a secret of its own",
         reda::core::locked_config(kPage, "other", address),
         {"A", "DIRECT"},
         reda::core::Confirmed::controller_taken},
        {"other nodes",
         reda::core::locked_config(kPage, "ours", address),
         {"B", "DIRECT"},
         reda::core::Confirmed::controller_taken},
        {"ours", reda::core::locked_config(kPage, "ours", address), {"A", "DIRECT"}, reda::core::Confirmed::yes},
    };
    for (const auto& c : cases) {
        Sandbox box;
        // A port of its own for each case: a closed listener's port stays
        // busy for a while.
        const auto port = reda::platform::free_loopback_port();
        ASSERT_TRUE(port);
        const std::string here = "127.0.0.1:" + std::to_string(*port);
        std::string text = c.text;
        text.replace(text.find(address), address.size(), here);
        const auto file = box.root / "other.yaml";
        std::ofstream(file, std::ios::binary) << text;
        auto other = reda::platform::start_with_log(STAND_IN_CORE, {"-f", reda::platform::path_to_utf8(file)},
                                                    box.root / "other.log", {});
        ASSERT_TRUE(other) << other.error();
        reda::core::OwnCore own{{here, "ours"}, c.group, true, 0};
        const auto never = [] { return false; };
        const auto confirmed =
            reda::core::confirm_own_core(own, {box.root / "other.log", 0}, std::chrono::seconds(5), never, never);
        EXPECT_EQ(confirmed.outcome, c.outcome) << c.what;
        other->end();
    }
}
