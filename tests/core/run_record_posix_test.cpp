// The run record in the runtime directory, and the check a host makes at
// start for a core that an earlier host, killed outright, left running.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "core/run_record.h"
#include "host/commands/command_table.h"
#include "platform/process.h"
#include "sandbox.h"
#include "shared/core_calls.h"

using reda::host::dispatch;
using reda::host::HostState;
using reda::host::Json;
using reda::test::Sandbox;
using reda::test::settle_workers;
namespace core = reda::core;
namespace platform = reda::platform;
namespace fs = std::filesystem;

namespace {

fs::path record_file(const Sandbox& box) { return box.runtime_dir() / "core.run"; }

// The id of a process that has come and gone.
std::int64_t dead_pid() {
    // The child leaves through _exit, so it runs none of the test program's exit handlers and
    // flushes none of its copied buffers. Until waitpid reaps it, it would remain as a zombie that
    // still holds the id.
    pid_t p = ::fork();
    if (p == 0) ::_exit(0);
    ::waitpid(p, nullptr, 0);
    return p;
}

// A stand-in core owned by the test, as a killed host would have left it.
platform::Process live_core(const Sandbox& box) {
    // The tests write their record into this directory before any host code has run, so it has to
    // exist already.
    fs::create_directories(box.runtime_dir());
    auto p = platform::start_with_log(STAND_IN_CORE, {"-f", "leftover.yaml"}, box.root / "leftover.log");
    EXPECT_TRUE(p.ok());
    // Waiting for the start event fixes the event list: later checks count on exactly one entry
    // from this core.
    EXPECT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; }));
    return std::move(*p);
}

// Builds a record for a real process. A start_shift of 0 describes it exactly; 1 keeps the id but
// gives a start time that does not match, as if the id had been reused. If the host's start time
// cannot be read, 12345 stands in for it.
std::string record_for(const platform::Process& p, std::uint64_t start_shift, std::int64_t host_pid) {
    auto start = platform::process_start_time(p.id());
    EXPECT_TRUE(start.has_value());
    auto host_start = platform::process_start_time(host_pid);
    return core::format_run_record(
        {p.id(), start.value_or(0) + start_shift, STAND_IN_CORE, host_pid, host_start.value_or(12345)});
}

}  // namespace

TEST(RunRecord, WrittenWhileOurCoreRunsAndRemovedWhenWeEndIt) {
    Sandbox box;
    HostState s;
    ASSERT_TRUE(dispatch(s, "start_core", Json{{"config", "x"}}).resolved);
    settle_workers(s);
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; }));
    const int pid = box.started_pids()[0];
    auto r = core::parse_run_record(Sandbox::read(record_file(box)));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->pid, pid);
    EXPECT_EQ(r->start_time, platform::process_start_time(pid).value());
    EXPECT_EQ(r->executable, STAND_IN_CORE);
    // dispatch runs inside the test program, so the host named in the record is this very process.
    EXPECT_EQ(r->host_pid, ::getpid());
    struct stat st;
    ASSERT_EQ(::stat(record_file(box).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_TRUE(dispatch(s, "stop_core", Json::object()).resolved);
    settle_workers(s);
    // Checked before the exit sequence runs, so the removal is the work of stop_core alone.
    EXPECT_FALSE(fs::exists(record_file(box)));
    reda::host::run_exit_sequence(s);
}

TEST(RunRecord, RecordsThatNameNoLeftoverAreOnlyRemoved) {
    Sandbox box;
    platform::Process bystander = live_core(box);
    const std::int64_t gone = dead_pid();
    // Id and start time both match a live process here, and the host is gone. Acting on this
    // record would end the test program itself.
    const std::string own = core::format_run_record(
        {::getpid(), platform::process_start_time(::getpid()).value(), "/usr/bin/mihomo", gone, 1});
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"truncated", record_for(bystander, 0, gone).substr(0, 12)},
        {"garbage", std::string("\xff\x00 not a record\n\n\n\n\n", 21)},
        {"our own pid", own},
        {"an unrelated process under a reused id", record_for(bystander, 1, gone)},
        {"a dead core", core::format_run_record({gone, 1, "/usr/bin/mihomo", gone, 1})},
    };
    // The temporary stream closes at the end of its statement, so the whole text is on disk before
    // the check reads it. Each pass must also remove the file.
    for (const auto& c : cases) {
        std::ofstream(record_file(box), std::ios::binary) << c.text;
        EXPECT_FALSE(core::end_leftover_core()) << c.name;
        EXPECT_FALSE(fs::exists(record_file(box))) << c.name;
        EXPECT_TRUE(platform::process_start_time(bystander.id()).has_value()) << c.name;
    }
    EXPECT_EQ(box.events().size(), 1u);  // the bystander's start; no proxy reset
    bystander.end();
}

TEST(RunRecord, ACoreOfAnotherLiveHostIsLeftAlone) {
    Sandbox box;
    platform::Process other = live_core(box);
    // The parent of the test program serves as the other host: alive, but not us. The core's id
    // and start time match exactly, so the living host is what spares it.
    std::ofstream(record_file(box)) << record_for(other, 0, ::getppid());
    EXPECT_FALSE(core::end_leftover_core());
    // The record stays, unlike in the cases above, because it still describes a running core that
    // has a host.
    EXPECT_TRUE(fs::exists(record_file(box)));
    EXPECT_TRUE(platform::process_start_time(other.id()).has_value());
    other.end();
}

TEST(RunRecord, TheNextHostEndsALeftoverCoreBeforeAnythingElse) {
    Sandbox box;
    platform::Process leftover = live_core(box);
    const int pid = static_cast<int>(leftover.id());
    // The same matching record as for the other live host, but with a host that is gone, which
    // turns the outcome round.
    std::ofstream(record_file(box)) << record_for(leftover, 0, dead_pid());
    // With /dev/null as its input the bridge meets end of file at once. system() returns after it
    // has exited, so the events below are complete.
    const std::string cmd = std::string(REDA_BRIDGE_EXE) + " < /dev/null > " + (box.root / "out").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(leftover.wait_for(std::chrono::milliseconds(0)), 0);  // ended by SIGTERM, as kill_child ends a core
    // No printed mode is set for the fake tool here, so each reset reads nothing and switches the
    // proxy off all the same; hence the read and off pairs.
    const std::string read = "gsettings get org.gnome.system.proxy mode";
    const std::string off = "gsettings set org.gnome.system.proxy mode none";
    // Ended, the proxy switched off once, then the bridge's own exit sequence twice.
    EXPECT_EQ(box.events(), (std::vector<std::string>{"run " + std::to_string(pid) + " -f leftover.yaml",
                                                      "term " + std::to_string(pid), read, off, read, off, read, off}));
    EXPECT_FALSE(fs::exists(record_file(box)));
}
