// The core's health and the run record on Windows: a core ending on its own
// with its exit code and last line, a start that fails, a core we stop, and
// a leftover core from a host that was ended outright.
#include <gtest/gtest.h>

#include "core/run_record.h"
#include "host/commands/command_table.h"
#include "platform/process.h"
#include "sandbox.h"
#include "shared/core_calls.h"
#include "win32/win32_helpers.h"

using reda::host::dispatch;
using reda::host::HostState;
using reda::host::Json;
using reda::test::health;
using reda::test::health_once;
using reda::test::Sandbox;
using reda::test::settle_workers;
using reda::test::start;
using reda::test::Watched;
namespace fs = std::filesystem;
namespace core = reda::core;
namespace platform = reda::platform;

namespace {

fs::path record_file(const Sandbox& box) { return box.runtime_dir() / "core.run"; }

// The id of a process that has come and gone.
std::int64_t dead_pid(const Sandbox& box) {
    auto p = platform::start_with_log(STAND_IN_CORE, {"-v"}, box.root / "probe.log");
    EXPECT_TRUE(p.ok());
    p->wait_for(std::chrono::milliseconds(-1));
    return p->id();
}

}  // namespace

TEST(CoreHealthWindows, EveryState) {
    // The sandbox is declared before the host state, so it is destroyed after it and outlives
    // whatever the state still does on destruction.
    Sandbox box;
    HostState s;
    EXPECT_EQ(health(s),
              (Json{{"state", "idle"}, {"pid", nullptr}, {"exit_code", nullptr}, {"message", "内核未运行"}}));

    box.set("STAND_IN_EXIT_CODE", "3");
    box.set("STAND_IN_EXIT_TEXT", "starting\r\nwintun: access denied\r\n");
    start(s);
    Json exited = health_once(s, "exited");
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; }));
    // The message carries the last line of the output without its CRLF: of "starting" and "wintun:
    // access denied" only the second appears.
    EXPECT_EQ(exited, (Json{{"state", "exited"},
                            {"pid", box.started_pids()[0]},
                            {"exit_code", 3},
                            {"message", "内核已退出（退出码 3）：wintun: access denied"},
                            {"kind", "exited"}}));

    box.unset("STAND_IN_EXIT_CODE");
    start(s);
    Json running = health_once(s, "running");
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 2; }));
    EXPECT_EQ(running["pid"], box.started_pids()[1]);
    EXPECT_EQ(running["message"], "内核运行中");
    ASSERT_TRUE(dispatch(s, "stop_core", Json::object()).resolved);
    // The stop is answered before its background work is done, so the state is read only after the
    // workers have settled.
    settle_workers(s);
    EXPECT_EQ(health(s)["state"], "idle");  // ended by us, not on its own

    // A directory in the core's place is found by the search but cannot be started, which leads to
    // the "failed" state with the system's error text.
    fs::create_directories(box.root / "bin" / "mihomo");
    Sandbox::place_geodata(box.root / "bin");
    box.set("DIZOZE_ROVADE", reda::test::text(box.root / "bin" / "mihomo"));
    start(s);
    settle_workers(s);
    Json failed = health(s);
    EXPECT_EQ(failed["state"], "failed");
    EXPECT_EQ(failed["kind"], "start");
    const std::string msg = failed["message"].get<std::string>();
    EXPECT_EQ(msg.rfind("内核启动失败：", 0), 0u) << msg;
    EXPECT_NE(msg.find(" (os error "), std::string::npos) << msg;
    reda::host::run_exit_sequence(s);
}

TEST(CoreHealthWindows, RunRecordFollowsTheCore) {
    Sandbox box;
    HostState s;
    start(s);
    settle_workers(s);
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; }));
    auto r = core::parse_run_record(Sandbox::read(record_file(box)));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->pid, box.started_pids()[0]);
    // The start time tells this core from a later process that was given the same id.
    EXPECT_EQ(r->start_time, platform::process_start_time(r->pid).value());
    EXPECT_EQ(r->host_pid, static_cast<std::int64_t>(::GetCurrentProcessId()));
    ASSERT_TRUE(dispatch(s, "stop_core", Json::object()).resolved);
    settle_workers(s);
    // A core that was stopped leaves no record, so a later host finds nothing to clean up.
    EXPECT_FALSE(fs::exists(record_file(box)));
    reda::host::run_exit_sequence(s);
}

TEST(CoreHealthWindows, LeftoverCoreIsEndedAndOthersAreLeftAlone) {
    Sandbox box;
    // No host has started a core here, and an ofstream does not create missing folders, so the
    // runtime folder must exist before a record is written.
    fs::create_directories(box.runtime_dir());
    auto leftover = platform::start_with_log(STAND_IN_CORE, {"-f", "leftover.yaml"}, box.root / "leftover.log");
    auto bystander = platform::start_with_log(STAND_IN_CORE, {"-f", "bystander.yaml"}, box.root / "leftover.log");
    ASSERT_TRUE(leftover.ok() && bystander.ok());
    // Takes the host's place in the records below, so that they name a host that has already
    // ended.
    const auto gone = dead_pid(box);
    // Builds a record for a live process. A shift of 0 gives its true start time; a shift of 1
    // keeps the id but no longer matches the process, as if the id had been reused.
    auto record = [&](const platform::Process& p, std::uint64_t shift) {
        return core::format_run_record(
            {p.id(), platform::process_start_time(p.id()).value() + shift, STAND_IN_CORE, gone, 1});
    };
    // Another process under the recorded id: only the record goes.
    std::ofstream(record_file(box), std::ios::binary) << record(*bystander, 1);
    EXPECT_FALSE(core::end_leftover_core());
    EXPECT_FALSE(fs::exists(record_file(box)));
    // A wait of 0 ms only polls: no value means the bystander is still running.
    EXPECT_FALSE(bystander->wait_for(std::chrono::milliseconds(0)).has_value());

    // The temporary stream closes at the end of this statement, so the whole record is on disk
    // before it is read.
    std::ofstream(record_file(box), std::ios::binary) << record(*leftover, 0);
    EXPECT_TRUE(core::end_leftover_core());
    EXPECT_EQ(leftover->wait_for(std::chrono::milliseconds(5000)), 1);  // terminated as kill_child does
    EXPECT_FALSE(fs::exists(record_file(box)));
    EXPECT_EQ(box.events().back(), reda::test::kProxyOffEvent);  // the proxy switched off once
    // The bystander was spared above and would run on by itself, so the test ends it.
    bystander->end();
}
