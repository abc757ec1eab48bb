#include "core/delay_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>

#include "core/controller_client.h"
#include "host/commands/command_table.h"
#include "net/request_url.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "sandbox.h"
#include "shared/core_calls.h"

using reda::host::HostState;
using reda::host::Json;
using reda::host::Settle;
using reda::test::resolved;
using reda::test::Sandbox;
using reda::test::settle_workers;

namespace {

// Names the stand-in's control interface answers by: a figure, a time-out,
// a failure, an unknown name; with the characters a name may hold.
const std::vector<std::string> kNames = {"香港 01 | it's", "慢 超时", "坏 失败", "缺 节点"};

Json delays(HostState& s, const std::vector<std::string>& names, int timeout_ms = 800) {
    return resolved(s, "measure_node_delays",
                    Json{{"config", "mixed-port: 0\nproxies: []"},
                         {"names", names},
                         {"url", "http://www.gstatic.com/generate_204"},
                         {"timeout_ms", timeout_ms}});
}

void expect_every_kind(const Json& answer) {
    const Json& r = answer["results"];
    ASSERT_EQ(r.size(), 4u) << answer.dump();
    EXPECT_EQ(r[0],
              (Json{{"name", kNames[0]}, {"delay_ms", 42}, {"message", kNames[0] + "：42 ms"}, {"outcome", "ok"}}));
    EXPECT_EQ(
        r[1],
        (Json{{"name", kNames[1]}, {"delay_ms", nullptr}, {"message", kNames[1] + "：超时"}, {"outcome", "timeout"}}));
    EXPECT_EQ(r[2]["message"], kNames[2] + "：失败（经此节点无法访问测速地址）");
    EXPECT_EQ(r[2]["outcome"], "failed");
    EXPECT_EQ(r[3]["message"], kNames[3] + "：失败（内核中没有这个节点）");
    EXPECT_EQ(r[3]["outcome"], "failed");
}

}  // namespace

// No core of ours runs: a measuring core is started with the page's text and
// a controller line of the host's, asked, and ended.
TEST(NodeDelays, AMeasuringCoreIsStartedAskedAndEnded) {
    Sandbox box;
    HostState s;
    expect_every_kind(delays(s, kNames));
    ASSERT_EQ(box.started_pids().size(), 1u);
    const std::string probe = box.started_config(box.started_pids()[0]);
    EXPECT_EQ(probe.rfind("mixed-port: 0\nproxies: []\nexternal-controller: 127.0.0.1:", 0), 0u) << probe;
    EXPECT_TRUE(Sandbox::eventually([&] { return !Sandbox::alive(box.started_pids()[0]); }));
    EXPECT_FALSE(std::filesystem::exists(box.config_file()));  // the connection's files are left alone
}

// Connected: the running core is asked through the control address the host
// gave it, not the one the page's text names; no other core starts.
TEST(NodeDelays, ARunningCoreIsAskedThroughItsController) {
    Sandbox box;
    box.set("STAND_IN_CONTROLLER_AFTER_MS", "400");
    HostState s;
    reda::test::start(s, "mixed-port: 7890\nexternal-controller: 127.0.0.1:1\n");
    ASSERT_TRUE(Sandbox::eventually([&] { return reda::test::health(s)["state"] == "running"; }));
    expect_every_kind(delays(s, kNames));
    EXPECT_EQ(box.started_pids().size(), 1u);
    reda::host::run_exit_sequence(s);
}

// A start or stop asked for meanwhile wins: the measurement answers at once
// with what it has, and its core ends; the stop itself answers at once.
TEST(NodeDelays, AStopMeanwhileEndsTheMeasurement) {
    Sandbox box;
    HostState s;
    std::promise<Settle> done;
    reda::host::dispatch_async(s, "measure_node_delays",
                               Json{{"config", "mixed-port: 0"},
                                    {"names", std::vector<std::string>(10, "慢 超时")},
                                    {"url", "http://x/"},
                                    {"timeout_ms", 8000}},
                               [&](Settle r) { done.set_value(std::move(r)); });
    auto answer = done.get_future();
    // A probe is in flight: the measuring core's controller has its request,
    // which it holds for the whole 8 s time-out.
    ASSERT_TRUE(Sandbox::eventually([&] {
        const auto ev = box.events();
        return std::find(ev.begin(), ev.end(), "delay 慢 超时") != ev.end();
    }));
    const auto t0 = std::chrono::steady_clock::now();
    resolved(s, "stop_core");
    // The stop did not wait for the probe: far less than its time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(4)), std::future_status::ready);
    const Json results = answer.get().value["results"];
    ASSERT_EQ(results.size(), 10u);
    EXPECT_EQ(results[9]["message"], "慢 超时：失败（测速已中断）");
    EXPECT_EQ(results[9]["outcome"], "failed");  // named as a time-out, but it was never measured
    EXPECT_TRUE(Sandbox::eventually([&] { return !Sandbox::alive(box.started_pids()[0]); }));
    settle_workers(s);
}

TEST(NodeDelays, ArgumentsAreRefusedWithTheBridgeTexts) {
    Sandbox box;
    HostState s;
    const struct {
        Json args;
        std::string text;
    } cases[] = {
        {Json{{"config", ""}, {"url", ""}, {"timeout_ms", 1}},
         "invalid args `names` for command `measure_node_delays`: command measure_node_delays missing required key "
         "names"},
        {Json{{"config", ""}, {"names", {"a", 1}}, {"url", ""}, {"timeout_ms", 1}},
         "invalid args `names` for command `measure_node_delays`: invalid type: integer `1`, expected a string"},
        {Json{{"config", ""}, {"names", "a"}, {"url", ""}, {"timeout_ms", 1}},
         "invalid args `names` for command `measure_node_delays`: invalid type: string \"a\", expected a sequence"},
        {Json{{"config", ""}, {"names", Json::array()}, {"url", ""}, {"timeout_ms", 1.5}},
         "invalid args `timeout_ms` for command `measure_node_delays`: invalid type: floating point `1.5`, expected a "
         "whole number"},
    };
    for (const auto& c : cases) {
        auto r = reda::host::dispatch(s, "measure_node_delays", c.args);
        EXPECT_FALSE(r.resolved);
        EXPECT_EQ(r.value, c.text);
    }
    EXPECT_EQ(resolved(s, "measure_node_delays",
                       Json{{"config", ""}, {"names", Json::array()}, {"url", ""}, {"timeout_ms", 1000}}),
              (Json{{"results", Json::array()}, {"kind", "ok"}}));
}

TEST(NodeDelays, PathSegments) { EXPECT_EQ(reda::net::url_escaped("香 a|'/"), "%E9%A6%99%20a%7C%27%2F"); }

// The control interface's failures keep their kind: nothing listening is not
// a question that went unanswered in time.
TEST(NodeDelays, ControlCallsTellNoAnswerFromNoConnection) {
    using reda::core::CoreErrorKind;
    Sandbox box;
    const auto port = reda::platform::free_loopback_port();
    ASSERT_TRUE(port);
    const reda::core::Controller nobody{"127.0.0.1:" + std::to_string(*port), "s"};
    auto refused = reda::core::control_call(nobody, reda::core::ControlMethod::get, "/version");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, CoreErrorKind::controller_unreachable);

    // A stand-in core holds a delay question for the test's whole time.
    const auto file = box.root / "slow.yaml";
    std::ofstream(file, std::ios::binary) << "external-controller: " << nobody.address << "\nsecret: 's'\n";
    auto core = reda::platform::start_with_log(STAND_IN_CORE, {"-f", reda::platform::path_to_utf8(file)},
                                               box.root / "slow.log", {});
    ASSERT_TRUE(core) << core.error();
    ASSERT_TRUE(Sandbox::eventually(
        [&] { return bool(reda::core::control_call(nobody, reda::core::ControlMethod::get, "/version")); }));
    auto late = reda::core::control_call(nobody, reda::core::ControlMethod::get,
                                         reda::core::proxy_path("慢 超时") + "/delay?url=x&timeout=5000", {},
                                         std::chrono::milliseconds(300));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind, CoreErrorKind::controller_timed_out);
    EXPECT_EQ(late.error().text(), "内核控制接口没有及时答复");
    core->end();
}
