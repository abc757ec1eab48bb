// Node and mode changes of a running core: which texts steer it instead of
// replacing it, the locked control interface every start carries, the
// fall-back to a fresh start, and starts skipped because a later one
// replaced them. Runs on both platforms with the stand-in core.
#include "core/steering.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "core/control_lock.h"
#include "platform/network.h"
#include "sandbox.h"
#include "shared/core_calls.h"

using reda::core::locked_config;
using reda::core::steer_plan;
using reda::host::HostState;
using reda::host::Json;
using reda::test::resolved;
using reda::test::Sandbox;
using reda::test::settle_workers;

namespace {

struct Page {
    std::vector<std::string> nodes = {"香港 A", "O'Neil B", "C"};
    std::string selected = "香港 A";
    std::string mode = "rule";
    int port = 0;  // the control interface's
    int node_port = 443;
};

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
}

// A configuration in the form the page writes.
std::string text(const Page& p) {
    std::string t = "mixed-port: 7890\nexternal-controller: 127.0.0.1:" + std::to_string(p.port) +
                    "\nallow-lan: false\nmode: " + p.mode + "\nlog-level: warning\n\nproxies:\n";
    for (const auto& n : p.nodes)
        t += "  - name: " + quoted(n) +
             "\n    type: hysteria2\n    server: '192.0.2.1'\n    port: " + std::to_string(p.node_port) + "\n";
    t += "\nproxy-groups:\n  - name: 节点选择\n    type: select\n    proxies:\n      - " + quoted(p.selected) + "\n";
    for (const auto& n : p.nodes)
        if (n != p.selected) t += "      - " + quoted(n) + "\n";
    t +=
        "      - DIRECT\n  - name: GLOBAL\n    type: select\n    proxies:\n      - 节点选择\n      - DIRECT\n      - " +
        quoted(p.selected) + "\n\nrules:\n  - GEOIP,LAN,DIRECT\n  - MATCH,节点选择";
    return t;
}

Page with(Page p, const std::function<void(Page&)>& change) {
    change(p);
    return p;
}

int free_port() {
    auto port = reda::platform::free_loopback_port();
    EXPECT_TRUE(port) << port.error();
    return port ? *port : 0;
}

std::vector<std::string> steering_events(const Sandbox& box) {
    std::vector<std::string> out;
    for (const auto& e : box.events())
        if (e.rfind("select ", 0) == 0 || e.rfind("mode ", 0) == 0) out.push_back(e);
    return out;
}

}  // namespace

TEST(Steering, OnlyANodeOrModeChangeSteers) {
    const Page base;
    const struct {
        const char* what;
        Page wanted;
        bool steers;
        std::string node, mode;
    } cases[] = {
        {"the same text", base, true, "香港 A", "rule"},
        {"another node", with(base, [](Page& p) { p.selected = "O'Neil B"; }), true, "O'Neil B", "rule"},
        {"global mode", with(base, [](Page& p) { p.mode = "global"; }), true, "香港 A", "global"},
        {"both", with(base, [](Page& p) { p.selected = "C", p.mode = "global"; }), true, "C", "global"},
        {"a node more", with(base, [](Page& p) { p.nodes.push_back("D"); }), false, "", ""},
        {"a node's port", with(base, [](Page& p) { p.node_port = 8443; }), false, "", ""},
        // The host sets the control address itself: the page's has no effect.
        {"the control port", with(base, [](Page& p) { p.port = 9191; }), true, "香港 A", "rule"},
        {"a node renamed", with(base, [](Page& p) { p.nodes[2] = "C2"; }), false, "", ""},
    };
    for (const auto& c : cases) {
        auto plan = steer_plan(text(base), text(c.wanted));
        ASSERT_EQ(plan.has_value(), c.steers) << c.what;
        if (!plan) continue;
        EXPECT_EQ(plan->node, c.node) << c.what;
        EXPECT_EQ(plan->old_node, "香港 A") << c.what;
        EXPECT_EQ(plan->mode, c.mode) << c.what;
    }
    // GLOBAL's other members, the rules, and texts whose groups are not read.
    const std::string t = text(base);
    auto changed = [&](const std::string& from, const std::string& to) {
        std::string s = t;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    EXPECT_FALSE(steer_plan(t, changed("      - 节点选择\n      - DIRECT\n", "      - DIRECT\n      - 节点选择\n")));
    EXPECT_FALSE(steer_plan(t, changed("  - GEOIP,LAN,DIRECT\n", "")));
    EXPECT_FALSE(steer_plan(t, changed("      - 'C'\n      - DIRECT\n", "      - DIRECT\n")));
    const std::string flow = "mode: rule\nproxy-groups:\n  - name: 节点选择\n    type: select\n    proxies: [a, b]\n";
    EXPECT_FALSE(steer_plan(flow, flow));
    EXPECT_FALSE(steer_plan("mode: rule\n", "mode: global\n"));  // no node group
}

TEST(Steering, TheHostsLinesReplaceThePagesWithoutRepeatingAKey) {
    const auto a = reda::core::new_control_secret();
    const auto b = reda::core::new_control_secret();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{32}")));
    EXPECT_NE(*a, *b);
    const std::string tail =
        "external-controller: 127.0.0.1:1\nsecret: 'S'\nexternal-controller-cors:\n  allow-origins:\n    - "
        "'no-origin'\n  allow-private-network: false\n"
        "profile:\n  store-selected: false\n";
    const struct {
        std::string page, kept;
    } cases[] = {
        {"mode: rule", "mode: rule\n"},
        {"mode: rule\n", "mode: rule\n"},
        {"secret: ''\nmode: rule\nsecretive: 1", "mode: rule\nsecretive: 1\n"},
        {"external-controller-cors:\n  allow-origins:\n  - '*'\n  allow-private-network: true\nmode: rule",
         "mode: rule\n"},
        {"profile:\n  store-selected: true\n\n  store-fake-ip: true\nsecret : x\ndns:\n  enable: true",
         "dns:\n  enable: true\n"},
        {"profile: {store-selected: true}\nexternal-controller-cors:\n- x\nmode: rule", "mode: rule\n"},
        // The page's control address, and any second listener, give way to the host's.
        {"external-controller: 0.0.0.0:9090\nexternal-controller-unix: a.sock\nexternal-controller-pipe: x\n"
         "external-controller-tls: :9443\nmode: rule",
         "mode: rule\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(locked_config(c.page, "S", "127.0.0.1:1"), c.kept + tail) << c.page;
}

// Connected with a controller: a node change, then a mode change, reach the
// running core through its controller with its secret; the file follows, so
// a later start routes the same way. Another change starts a fresh core with
// a fresh secret.
TEST(Steering, ANodeOrModeChangeSteersTheRunningCore) {
    Sandbox box;
    HostState s;
    Page page;
    page.port = free_port();
    reda::test::start(s, text(page));
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; }));
    const std::string first_secret = reda::test::host_secret(Sandbox::read(box.config_file()));
    ASSERT_FALSE(first_secret.empty());

    page.selected = "O'Neil B";
    reda::test::start(s, text(page));
    page.mode = "global";
    reda::test::start(s, text(page));
    settle_workers(s);
    EXPECT_EQ(box.started_pids().size(), 1u);
    EXPECT_EQ(steering_events(box), (std::vector<std::string>{"select O'Neil B", "mode global"}));
    const std::string file = Sandbox::read(box.config_file());
    EXPECT_EQ(file, locked_config(text(page), first_secret, reda::test::host_controller(file)));
    EXPECT_EQ(reda::test::health(s)["state"], "running");

    page.node_port = 8443;
    reda::test::start(s, text(page));
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 2; }));
    const std::string second_secret = reda::test::host_secret(Sandbox::read(box.config_file()));
    EXPECT_FALSE(second_secret.empty());
    EXPECT_NE(second_secret, first_secret);
    EXPECT_FALSE(Sandbox::alive(box.started_pids()[0]));
    reda::host::run_exit_sequence(s);
}

// A controller that refuses the change gets a fresh start with the new text,
// never a core left on the old node.
TEST(Steering, AFailedSteerFallsBackToAFreshStart) {
    Sandbox box;
    box.set("STAND_IN_STEER", "refuse");
    HostState s;
    Page page;
    page.port = free_port();
    reda::test::start(s, text(page));
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; }));
    page.selected = "C";
    reda::test::start(s, text(page));
    settle_workers(s);
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 2; }));
    EXPECT_TRUE(steering_events(box).empty());
    EXPECT_EQ(reda::test::health(s)["state"], "running");
    const std::string file = Sandbox::read(box.config_file());
    EXPECT_EQ(file, locked_config(text(page), reda::test::host_secret(file), reda::test::host_controller(file)));
    reda::host::run_exit_sequence(s);
}

// A fault inside a turn fails that turn only: here a mode that is not UTF-8,
// which the JSON writer refuses while the running core is steered to it. The
// core is ended with the reason, and the next start works.
TEST(Steering, AFaultInATurnFailsThatTurnAndTheNextStartWorks) {
    Sandbox box;
    HostState s;
    Page page;
    page.port = free_port();
    reda::test::start(s, text(page));
    settle_workers(s);
    ASSERT_EQ(reda::test::health(s)["state"], "running");
    page.mode = "bad \xff";
    reda::test::start(s, text(page));
    settle_workers(s);
    EXPECT_EQ(reda::test::health(s)["state"], "failed");
    EXPECT_FALSE(Sandbox::alive(box.started_pids()[0]));
    page.mode = "global";
    reda::test::start(s, text(page));
    settle_workers(s);
    EXPECT_EQ(reda::test::health(s)["state"], "running");
    reda::host::run_exit_sequence(s);
}

// Fifteen quick starts while the slot is busy: only the last one runs. A
// stop after them leaves nothing started at all.
TEST(Steering, StartsReplacedBeforeTheyBeganAreSkipped) {
    for (bool stop_last : {false, true}) {
        Sandbox box;
        HostState s;
        std::mutex m;
        std::condition_variable cv;
        bool release = false;
        std::atomic<bool> holding{false};
        std::thread holder([&] {
            s.core->in_turn([&] {
                holding = true;
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return release; });
            });
        });
        ASSERT_TRUE(Sandbox::eventually([&] { return holding.load(); }));
        Page page;
        for (int i = 0; i < 15; ++i) {
            page.node_port = 1000 + i;
            reda::test::start(s, text(page));
        }
        if (stop_last) resolved(s, "stop_core");
        {
            std::lock_guard lock(m);
            release = true;
        }
        cv.notify_one();
        holder.join();
        settle_workers(s);
        if (stop_last) {
            EXPECT_TRUE(box.started_pids().empty());
            EXPECT_EQ(s.core->held_pid(), -1);
            EXPECT_EQ(reda::test::health(s)["state"], "idle");
        } else {
            ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; }));
            EXPECT_NE(Sandbox::read(box.config_file()).find("port: 1014\n"), std::string::npos);
            EXPECT_EQ(reda::test::health(s)["state"], "running");
        }
        reda::host::run_exit_sequence(s);
    }
}
