// What the host knows about the core it started: core_health for every
// state, a core ending on its own in its different ways, and the exit that
// closes the slot for good.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "host/commands/command_table.h"
#include "sandbox.h"
#include "shared/core_calls.h"

using reda::host::dispatch;
using reda::host::HostState;
using reda::host::Json;
using reda::test::health;
using reda::test::health_once;
using reda::test::Sandbox;
using reda::test::settle_workers;
using reda::test::start;

namespace {

Json record(const std::string& state, Json pid, Json exit_code, const std::string& message,
            const std::string& kind = {}) {
    Json r{{"state", state}, {"pid", pid}, {"exit_code", exit_code}, {"message", message}};
    if (!kind.empty()) r["kind"] = kind;
    return r;
}

// Starts a core that takes half a second to end once asked to; the next start
// finds the quick one again.
void start_slow_core(Sandbox& box, HostState& s) {
    const auto slow = box.root / "slow-core";
    std::filesystem::create_symlink(STAND_IN_CORE, slow);
    box.set("DIZOZE_ROVADE", slow.string());
    start(s);
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; }));
    box.set("DIZOZE_ROVADE", STAND_IN_CORE);
}

}  // namespace

TEST(CoreHealth, IdleRunningAndStoppedByUs) {
    Sandbox box;
    HostState s;
    EXPECT_EQ(health(s), record("idle", nullptr, nullptr, "内核未运行"));
    start(s, "first");
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; }));
    settle_workers(s);
    EXPECT_EQ(health(s), record("running", box.started_pids()[0], nullptr, "内核运行中"));

    // Replacing the core is not the core ending on its own.
    start(s, "second");
    settle_workers(s);
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 2; }));
    EXPECT_EQ(health(s), record("running", box.started_pids()[1], nullptr, "内核运行中"));

    ASSERT_TRUE(dispatch(s, "stop_core", Json::object()).resolved);
    EXPECT_EQ(health(s)["state"], "idle");  // the stop's ticket is counted at once
    settle_workers(s);
    EXPECT_EQ(health(s), record("idle", nullptr, nullptr, "内核未运行"));
    reda::host::run_exit_sequence(s);
}

TEST(CoreHealth, CoresThatEndOnTheirOwn) {
    const std::string long_line(300, 'x');
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
        Json exit_code;
        std::string message;
    } cases[] = {
        {"at once",
         {{"STAND_IN_EXIT_CODE", "3"}, {"STAND_IN_EXIT_TEXT", "info start\nfatal: permission denied\n\n"}},
         3,
         "内核已退出（退出码 3）：fatal: permission denied"},
        {"no output", {{"STAND_IN_EXIT_CODE", "0"}}, 0, "内核已退出（退出码 0）"},
        {"endless line",
         {{"STAND_IN_EXIT_CODE", "2"}, {"STAND_IN_EXIT_TEXT", "x"}, {"STAND_IN_EXIT_REPEAT", "100000"}},
         2,
         "内核已退出（退出码 2）：" + long_line},
        {"invalid UTF-8",
         {{"STAND_IN_EXIT_CODE", "1"}, {"STAND_IN_EXIT_TEXT", "bad \xff\xfe end\r\n"}},
         1,
         "内核已退出（退出码 1）：bad \uFFFD\uFFFD end"},
        {"signal", {{"STAND_IN_EXIT_CODE", "0"}, {"STAND_IN_EXIT_SIGNAL", "9"}}, nullptr, "内核已退出（信号 9）"},
    };
    for (const auto& c : cases) {
        Sandbox box;
        // Earlier runs' output in the same log is not this run's last line.
        std::filesystem::create_directories(box.runtime_dir());
        std::ofstream(box.log_file()) << "an older run's line\n";
        for (const auto& [k, v] : c.env) box.set(k, v);
        HostState s;
        start(s);
        Json h = health_once(s, "exited");
        ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; })) << c.name;
        EXPECT_EQ(h, record("exited", box.started_pids()[0], c.exit_code, c.message, "exited")) << c.name;
        EXPECT_EQ(health(s), h) << c.name;  // it stays so until the next start or stop
        reda::host::run_exit_sequence(s);
        EXPECT_TRUE(Sandbox::own_children().empty()) << c.name;  // the ended core is reaped by its owner
    }
}

// A live process is not a routing core: one that ends before it is up was
// never running.
TEST(CoreHealth, ACoreThatEndsBeforeItIsUpIsNeverRunning) {
    Sandbox box;
    box.set("STAND_IN_EXIT_CODE", "1");
    box.set("STAND_IN_EXIT_AFTER_MS", "1500");
    box.set("STAND_IN_EXIT_TEXT", "listening\nconfiguration refused\n");
    HostState s;
    start(s);
    bool ever_running = false;
    Json h;
    Sandbox::eventually([&] {
        h = health(s);
        ever_running = ever_running || h["state"] == "running";
        return h["state"] == "exited";
    });
    EXPECT_FALSE(ever_running);
    EXPECT_EQ(h["message"], "内核已退出（退出码 1）：configuration refused");
    reda::host::run_exit_sequence(s);
}

TEST(CoreHealth, AStartThatFailsIsRecorded) {
    Sandbox box;
    std::filesystem::create_directories(box.root / "core-dir");
    box.set("DIZOZE_ROVADE", (box.root / "core-dir").string());
    Sandbox::place_geodata(box.root);
    HostState s;
    start(s);
    settle_workers(s);
    EXPECT_EQ(health(s), record("failed", nullptr, nullptr, "内核启动失败：Permission denied (os error 13)", "start"));
}

// A health question never waits behind a slot job: right after a start that
// must first wait for the previous, slow core to end, it answers
// "starting" while that core is still ending.
TEST(CoreHealth, AnswersAtOnceWhileAStopIsUnderWay) {
    Sandbox box;
    HostState s;
    start_slow_core(box, s);
    settle_workers(s);
    const std::string slow_asked = "term " + std::to_string(box.started_pids()[0]);
    start(s);
    // The worker is now ending the slow core: it has been asked to end.
    ASSERT_TRUE(Sandbox::eventually([&] {
        const auto ev = box.events();
        return std::find(ev.begin(), ev.end(), slow_asked) != ev.end();
    }));
    EXPECT_EQ(health(s), record("starting", nullptr, nullptr, "内核正在启动"));
    // Answered before the slot job went on: the slow core still runs and no
    // new core has started.
    EXPECT_TRUE(Sandbox::alive(box.started_pids()[0]));
    EXPECT_EQ(box.started_pids().size(), 1u);
    Json running = health_once(s, "running");
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 2; }));
    EXPECT_EQ(running["pid"], box.started_pids()[1]);
    reda::host::run_exit_sequence(s);
}

TEST(CoreHealth, NothingStartsAfterTheExitSequence) {
    Sandbox box;
    HostState s;
    start_slow_core(box, s);
    // The exit runs while the slow core takes its time to end; a start whose
    // ticket is drawn after the exit's is served after it and starts nothing.
    std::thread exit([&] { reda::host::run_exit_sequence(s); });
    ASSERT_TRUE(Sandbox::eventually([&] { return box.events().size() >= 2; }));  // the proxy tool ran: ticket drawn
    start(s, "after exit");
    exit.join();
    settle_workers(s);
    EXPECT_EQ(box.started_pids().size(), 1u);
    EXPECT_EQ(s.core->held_pid(), -1);
    EXPECT_EQ(health(s)["state"], "idle");
    EXPECT_TRUE(Sandbox::own_children().empty());
}
