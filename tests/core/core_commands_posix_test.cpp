#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/core_commands.h"
#include "host/commands/command_table.h"
#include "sandbox.h"
#include "shared/core_calls.h"

using reda::host::dispatch;
using reda::host::HostState;
using reda::host::Json;
using reda::test::resolved;
using reda::test::result;
using reda::test::Sandbox;
using reda::test::settle_workers;
namespace fs = std::filesystem;

namespace {}  // namespace

// A missing core is no failure for a start, which still saves the configuration, but it is one for
// core_status. Both answers carry the kind not_found.
TEST(Supervisor, StartWithoutACoreOnlySavesTheConfig) {
    Sandbox box;
    box.unset("DIZOZE_ROVADE");
    HostState s;
    EXPECT_EQ(resolved(s, "start_core", Json{{"config", "a: 1"}}),
              result(true, true, "未找到 mihomo/clash 内核，已保存配置：" + box.config_file().string(), "not_found"));
    // The saved text gains a line end: "a: 1" is read back as "a: 1\n".
    EXPECT_EQ(reda::test::page_part(Sandbox::read(box.config_file())), "a: 1\n");
    // Waiting first gives the check below its meaning: an event written late by a worker would
    // otherwise be missed.
    settle_workers(s);
    EXPECT_TRUE(box.events().empty());
    EXPECT_EQ(resolved(s, "core_status"), result(false, true, "未找到 mihomo/clash 内核", "not_found"));
}

TEST(Supervisor, StartReplacesTheRunningCoreAndAppendsToTheLog) {
    Sandbox box;
    HostState s;
    EXPECT_EQ(resolved(s, "start_core", Json{{"config", "first"}}), result(true, false, "TUN 模式正在后台启动"));
    // The answer to start_core comes before the process exists, so the pid list must be waited for
    // before it is indexed.
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; }));
    const int first = box.started_pids()[0];
    // The core reads a file of this host's own, holding what config.yaml holds.
    const fs::path own_file = box.runtime_dir() / ("core-" + std::to_string(::getpid()) + ".yaml");
    EXPECT_EQ(box.events()[0], "run " + std::to_string(first) + " -f " + own_file.string());
    // The sandbox keeps a copy of the configuration for each core under its pid, so this shows
    // what this very run was given.
    EXPECT_EQ(reda::test::page_part(Sandbox::read(box.root / ("events." + std::to_string(first) + ".yaml"))),
              "first\n");

    resolved(s, "start_core", Json{{"config", "second"}});
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 2; }));
    const int second = box.started_pids()[1];
    EXPECT_EQ(box.events()[1], "term " + std::to_string(first));  // the old core ends before the new starts
    EXPECT_FALSE(Sandbox::alive(first));
    EXPECT_TRUE(Sandbox::alive(second));
    // The supervisor holds the new core once its start returns, a moment
    // after the core itself has said it runs.
    EXPECT_TRUE(Sandbox::eventually([&] { return s.core->held_pid() == second; }));

    // Output of both runs, stdout and stderr, the newer after the older.
    ASSERT_TRUE(Sandbox::eventually([&] { return Sandbox::lines(box.log_file()).size() == 4; }));
    // Two runs with one line each on stdout and stderr make the four lines. Only the first and
    // last are checked, which is enough to show that the second run did not truncate the log.
    auto log = Sandbox::lines(box.log_file());
    EXPECT_NE(log[0].find(std::to_string(first)), std::string::npos);
    EXPECT_NE(log[3].find(std::to_string(second)), std::string::npos);
    struct stat st;
    ::stat(box.log_file().c_str(), &st);
    // The mask leaves only the permission bits: the owner may read and write the log, and nobody
    // else may open it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(resolved(s, "stop_core"), result(true, false, "代理正在后台停止"));
    ASSERT_TRUE(Sandbox::eventually([&] { return !Sandbox::alive(second); }));
    // A dead process does not yet show that the worker has finished with the slot, so the held pid
    // is checked only after this.
    settle_workers(s);
    auto ev = box.events();
    EXPECT_EQ(ev[ev.size() - 2], "gsettings set org.gnome.system.proxy mode none");  // proxy off first,
    EXPECT_EQ(ev.back(), "term " + std::to_string(second));                          // then the core ends
    EXPECT_EQ(s.core->held_pid(), -1);
}

// A stop that comes while the core is still starting, before it can shut
// down cleanly (and take down its routes), waits for that rather than
// ending it halfway.
TEST(Supervisor, AStopInTheCoresFirstMomentsLetsItEndCleanly) {
    Sandbox box;
    box.set("STAND_IN_HANDLER_AFTER_MS", "300");
    HostState s;
    resolved(s, "start_core", Json{{"config", "x"}});
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; }));
    const int pid = box.started_pids()[0];
    resolved(s, "stop_core");
    settle_workers(s);
    EXPECT_FALSE(Sandbox::alive(pid));
    // The term line shows a clean end; a core killed before its handler was in place would not
    // have left one.
    EXPECT_EQ(box.events().back(), "term " + std::to_string(pid));
}

// The read of the proxy mode fails here too, and the switch to none is still attempted after it.
TEST(Supervisor, StopWithNothingRunningStillSwitchesTheProxyOff) {
    Sandbox box;
    box.set("FAKE_TOOL_EXIT", "1");  // a failing tool changes nothing for the caller
    HostState s;
    EXPECT_EQ(resolved(s, "stop_core"), result(true, false, "代理正在后台停止"));
    settle_workers(s);
    EXPECT_EQ(box.events(), (std::vector<std::string>{"gsettings get org.gnome.system.proxy mode",
                                                      "gsettings set org.gnome.system.proxy mode none"}));
}

TEST(Supervisor, StartsAndStopsTakeEffectInCommandOrder) {
    Sandbox box;
    HostState s;
    // Eighty commands are handed out without waiting, so jobs pile up and would show any that
    // overtake each other. How many cores really start is left open; the checks below go over
    // whichever pids were recorded.
    for (int i = 0; i < 40; ++i) {
        resolved(s, "start_core", Json{{"config", "round " + std::to_string(i)}});
        resolved(s, "stop_core");
    }
    settle_workers(s);
    EXPECT_EQ(s.core->held_pid(), -1);
    EXPECT_TRUE(Sandbox::own_children().empty());  // no core survives, no zombie is left
    for (int pid : box.started_pids()) EXPECT_FALSE(Sandbox::alive(pid)) << pid;

    resolved(s, "stop_core");
    resolved(s, "start_core", Json{{"config", "last"}});
    settle_workers(s);
    EXPECT_NE(s.core->held_pid(), -1);  // the last command was a start
    reda::host::run_exit_sequence(s);   // waits for the start handed out before it
    EXPECT_EQ(s.core->held_pid(), -1);
    EXPECT_TRUE(Sandbox::own_children().empty());
}

TEST(Supervisor, ExitSequenceRunsTwiceAndEndsTheCore) {
    Sandbox box;
    {
        // The inner scope destroys the state before the events are read, so the count of six below
        // also shows that destruction adds none.
        HostState s;
        resolved(s, "start_core", Json{{"config", "x"}});
        ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; }));
        reda::host::run_exit_sequence(s);
        reda::host::run_exit_sequence(s);
        EXPECT_EQ(s.core->held_pid(), -1);
    }
    const std::string pid = std::to_string(box.started_pids().at(0));
    const std::string read = "gsettings get org.gnome.system.proxy mode";
    const std::string off = "gsettings set org.gnome.system.proxy mode none";
    auto ev = box.events();
    ASSERT_EQ(ev.size(), 6u);
    // The first event, the core's own run line, is skipped. The second exit sequence reads and
    // switches the proxy again but finds no core, so there is just one term line.
    EXPECT_EQ(std::vector<std::string>(ev.begin() + 1, ev.end()),
              (std::vector<std::string>{read, off, "term " + pid, read, off}));
}

TEST(Supervisor, ExitStillEndsTheCoreWithoutTheProxyTool) {
    Sandbox box;
    HostState s;
    resolved(s, "start_core", Json{{"config", "x"}});
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; }));
    // PATH changes only after the core is up, so the missing tool affects the exit alone.
    box.set("PATH", (box.root / "no-tools").string());
    reda::host::run_exit_sequence(s);
    EXPECT_EQ(s.core->held_pid(), -1);
    ASSERT_EQ(box.started_pids().size(), 1u);
    EXPECT_FALSE(Sandbox::alive(box.started_pids()[0]));
}

TEST(Supervisor, CoreThatIsNotAProgramLeavesTheSlotEmpty) {
    Sandbox box;
    HostState s;
    resolved(s, "start_core", Json{{"config", "x"}});
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; }));
    fs::create_directories(box.root / "core-dir");
    // A directory exists but cannot be executed, so the attempt ends in "Permission denied" rather
    // than not_found.
    box.set("DIZOZE_ROVADE", (box.root / "core-dir").string());
    // The start still answers with success because the failure happens later, in the worker;
    // core_status below runs its own probe and so can report the error directly.
    EXPECT_EQ(resolved(s, "start_core", Json{{"config", "y"}}), result(true, false, "TUN 模式正在后台启动"));
    settle_workers(s);
    EXPECT_EQ(s.core->held_pid(), -1);  // the previous core was still ended
    EXPECT_FALSE(Sandbox::alive(box.started_pids()[0]));
    EXPECT_EQ(resolved(s, "core_status"), result(false, true, "Permission denied (os error 13)", "start"));
}

TEST(Supervisor, CoreStatusGivesUpOnAProbeThatNeverEnds) {
    Sandbox box;
    box.set("STAND_IN_MODE", "hang");
    // Calling the function directly allows a limit of 300 ms, so the hanging probe does not hold
    // up the test.
    auto r = reda::core::core_status(std::chrono::milliseconds(300));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.dry_run);
    EXPECT_EQ(r.message, "内核版本检测超时");
}
