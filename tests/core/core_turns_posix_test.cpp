// The core's orders on the supervisor's one worker: quick starts where each
// core reads only its own start's text, the observer hearing every change in
// order, an exit bounded when the system tool hangs, and no thread of the
// host's left once its state is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "host/commands/command_table.h"
#include "sandbox.h"
#include "shared/core_calls.h"

using reda::host::dispatch;
using reda::host::HostState;
using reda::host::Json;
using reda::test::health_once;
using reda::test::Sandbox;
using reda::test::settle_workers;
using reda::test::start;
namespace fs = std::filesystem;

namespace {

int thread_count() {
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) (void)entry, ++n;
    return n;
}

}  // namespace

TEST(CoreTurns, QuickStartsEachCoreReadsItsOwnTextAndTheLastOneRuns) {
    Sandbox box;
    HostState s;
    for (const std::string text : {"one", "two", "three", "four"}) start(s, text);
    settle_workers(s);
    // The last start runs; starts that never began were dropped, and whatever
    // core did start read its own start's text, secret and address included.
    const auto pids = box.started_pids();
    ASSERT_FALSE(pids.empty());
    EXPECT_EQ(reda::test::page_part(box.started_config(pids.back())), "four\n");
    EXPECT_EQ(box.started_config(pids.back()), Sandbox::read(box.config_file()));
    for (int pid : pids) EXPECT_NE(reda::test::page_part(box.started_config(pid)), "(other host lines)");
    EXPECT_EQ(health_once(s, "running")["pid"], pids.back());
    reda::host::run_exit_sequence(s);
    EXPECT_EQ(Sandbox::own_children(), std::vector<int>{});
}

TEST(CoreTurns, TheObserverHearsEachChangeWithItsOrder) {
    Sandbox box;
    HostState s;
    std::mutex m;
    std::vector<Json> heard;
    s.core->observe([&](const reda::core::CoreHealth& h) {
        std::lock_guard lock(m);
        heard.push_back(reda::host::to_json(h));
    });
    const auto seen = [&](const std::string& state, std::uint64_t order) {
        return Sandbox::eventually([&] {
            std::lock_guard lock(m);
            for (const auto& h : heard)
                if (h["state"] == state && h["order"] == order) return true;
            return false;
        });
    };
    auto started = dispatch(s, "start_core", Json{{"config", "x"}});
    ASSERT_TRUE(started.resolved);
    const std::uint64_t order = started.value["order"];
    EXPECT_TRUE(seen("starting", order));
    EXPECT_TRUE(seen("running", order));
    auto stopped = dispatch(s, "stop_core", Json::object());
    EXPECT_EQ(stopped.value["order"], order + 1);
    EXPECT_TRUE(seen("idle", order + 1));
    {
        std::lock_guard lock(m);
        EXPECT_EQ(heard.front()["state"], "idle");  // where things stood when the observer came
        for (std::size_t i = 1; i < heard.size(); ++i) EXPECT_NE(heard[i], heard[i - 1]);  // changes only
    }
    reda::host::run_exit_sequence(s);
}

TEST(CoreTurns, AnExitWithAHangingProxyToolStillEndsTheCoreWithinItsLimit) {
    Sandbox box;
    box.set("FAKE_TOOL_SLEEP_MS", "60000");
    HostState s;
    start(s);
    settle_workers(s);
    const int core = s.core->held_pid();
    ASSERT_GT(core, 0);
    const auto began = std::chrono::steady_clock::now();
    reda::host::run_exit_sequence(s);  // the exit request
    reda::host::run_exit_sequence(s);  // the final exit: a tool that hung is not waited for again
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_LT(took, std::chrono::milliseconds(4500));
    EXPECT_FALSE(Sandbox::alive(core));
    EXPECT_EQ(Sandbox::own_children(), std::vector<int>{});  // the hanging tool was ended too
}

TEST(CoreTurns, NoThreadOfTheHostOutlivesItsState) {
    Sandbox box;
    const int before = thread_count();
    {
        HostState s;
        start(s);
        settle_workers(s);
        // An account call and a measurement leave threads of their own.
        (void)dispatch(s, "fetch_subscription", Json{{"url", "http://127.0.0.1:1/none"}});
        (void)dispatch(
            s, "measure_node_delays",
            Json{{"config", "x"}, {"names", Json::array({"a"})}, {"url", "http://127.0.0.1:1/"}, {"timeout_ms", 200}});
        reda::host::run_exit_sequence(s);
        reda::host::run_exit_sequence(s);
    }
    EXPECT_EQ(thread_count(), before);
}
