// The proxy core's life on Windows: started with its output appended to
// mihomo.log through two handles, replaced, terminated with exit code 1, and
// a -v probe that never ends ended.
#include <gtest/gtest.h>

#include "core/core_commands.h"
#include "host/commands/command_table.h"
#include "sandbox.h"
#include "shared/core_calls.h"
#include "win32/win32_helpers.h"

using reda::host::dispatch;
using reda::host::HostState;
using reda::host::Json;
using reda::test::kProxyOffEvent;
using reda::test::resolved;
using reda::test::result;
using reda::test::Sandbox;
using reda::test::settle_workers;
using reda::test::Watched;
namespace fs = std::filesystem;

TEST(CoreLifecycle, StartReplaceAndStop) {
    Sandbox box;
    HostState s;
    EXPECT_EQ(resolved(s, "start_core", Json{{"config", "first"}}), result(true, false, "TUN 模式正在后台启动"));
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; }));
    const int first = box.started_pids()[0];
    Watched first_proc(first);
    ASSERT_TRUE(first_proc.valid());
    // The core reads a file of this host's own, holding what config.yaml
    // holds. One argument per item: the path with its backslashes arrives
    // whole.
    const fs::path own_file = box.runtime_dir() / ("core-" + std::to_string(::GetCurrentProcessId()) + ".yaml");
    EXPECT_EQ(box.events()[0], "run " + std::to_string(first) + " -f " + reda::test::text(own_file));
    EXPECT_EQ(Sandbox::read(own_file), Sandbox::read(box.config_file()));
    EXPECT_EQ(reda::test::page_part(Sandbox::read(box.root / ("events." + std::to_string(first) + ".yaml"))),
              "first\n");

    resolved(s, "start_core", Json{{"config", "second"}});
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 2; }));
    const int second = box.started_pids()[1];
    Watched second_proc(second);
    EXPECT_EQ(first_proc.exit_code(), 1u);  // terminated with exit code 1 before the new one started
    EXPECT_TRUE(Sandbox::alive(second));
    settle_workers(s);
    EXPECT_EQ(s.core->held_pid(), second);

    // Standard output and standard error of both runs, the newer after the older.
    ASSERT_TRUE(Sandbox::eventually([&] { return Sandbox::lines(box.log_file()).size() == 4; }));
    const std::vector<std::string> expected_log = {
        "stand-in core " + std::to_string(first) + " running", "stand-in core " + std::to_string(first) + " stderr",
        "stand-in core " + std::to_string(second) + " running", "stand-in core " + std::to_string(second) + " stderr"};
    EXPECT_EQ(Sandbox::lines(box.log_file()), expected_log);

    EXPECT_EQ(resolved(s, "stop_core"), result(true, false, "代理正在后台停止"));
    EXPECT_EQ(second_proc.exit_code(), 1u);
    settle_workers(s);
    EXPECT_EQ(s.core->held_pid(), -1);
    auto ev = box.events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[2], kProxyOffEvent);  // the switch goes off; then the core ends
    // Wine takes down a console child's helpers a moment after the child
    // itself has ended: none may outlive the stop.
    EXPECT_TRUE(Sandbox::eventually([] { return Sandbox::own_children().empty(); }))
        << Sandbox::describe(Sandbox::own_children());
}

TEST(CoreLifecycle, LogFileSharing) {
    Sandbox box;
    HostState s;
    ASSERT_TRUE(dispatch(s, "apply_config", Json{{"config", "x"}}).resolved);
    // A log held without sharing by another program: no core starts, the
    // answer is the same, and the slot stays empty.
    HANDLE locker = ::CreateFileW(box.log_file().c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(locker, INVALID_HANDLE_VALUE);
    EXPECT_EQ(resolved(s, "start_core", Json{{"config", "y"}}), result(true, false, "TUN 模式正在后台启动"));
    settle_workers(s);
    ::CloseHandle(locker);
    EXPECT_EQ(s.core->held_pid(), -1);
    EXPECT_TRUE(box.started_pids().empty());

    // A reader with full sharing does not stop the core from logging, and the
    // core's handles let others read, write and delete the file.
    HANDLE reader =
        ::CreateFileW(box.log_file().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    resolved(s, "start_core", Json{{"config", "x"}});
    ASSERT_TRUE(Sandbox::eventually([&] { return Sandbox::lines(box.log_file()).size() == 2; }));
    ::CloseHandle(reader);
    HANDLE writer =
        ::CreateFileW(box.log_file().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    reda::host::run_exit_sequence(s);
}

TEST(CoreLifecycle, ExitSequenceRunsTwiceProxyOffFirst) {
    Sandbox box;
    HostState s;
    resolved(s, "start_core", Json{{"config", "x"}});
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; }));
    Watched core(box.started_pids()[0]);
    reda::host::run_exit_sequence(s);
    EXPECT_EQ(core.exit_code(), 1u);
    reda::host::run_exit_sequence(s);
    auto ev = box.events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[1], kProxyOffEvent);
    EXPECT_EQ(ev[2], kProxyOffEvent);
    EXPECT_EQ(s.core->held_pid(), -1);
}

TEST(CoreLifecycle, FailingProxyToolStillEndsTheCore) {
    Sandbox box;
    HostState s;
    resolved(s, "start_core", Json{{"config", "x"}});
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; }));
    Watched core(box.started_pids()[0]);
    box.set("FAKE_TOOL_EXIT", "1");
    resolved(s, "stop_core");
    EXPECT_EQ(core.exit_code(), 1u);
}

TEST(CoreLifecycle, StatusGivesUpOnAHungProbeAndEndsIt) {
    Sandbox box;
    box.set("STAND_IN_MODE", "hang");
    auto hung = reda::core::core_status(std::chrono::milliseconds(1500));
    EXPECT_EQ(hung.message, "内核版本检测超时");
    EXPECT_TRUE(Sandbox::eventually([] { return Sandbox::own_children().empty(); }))
        << Sandbox::describe(Sandbox::own_children());
}

TEST(CoreLifecycle, ACoreThatIsNotAProgram) {
    Sandbox box;
    HostState s;
    // A directory named like a core is found, cannot be started, and the
    // probe reports the system's text.
    fs::create_directories(box.root / "bin" / "mihomo");
    Sandbox::place_geodata(box.root / "bin");
    box.set("DIZOZE_ROVADE", reda::test::text(box.root / "bin" / "mihomo"));
    EXPECT_EQ(resolved(s, "start_core", Json{{"config", "y"}}), result(true, false, "TUN 模式正在后台启动"));
    settle_workers(s);
    EXPECT_EQ(s.core->held_pid(), -1);
    auto status = resolved(s, "core_status");
    EXPECT_EQ(status["ok"], false);
    EXPECT_EQ(status["dry_run"], true);
    const std::string msg = status["message"].get<std::string>();
    EXPECT_NE(msg.find(" (os error "), std::string::npos) << msg;
}
