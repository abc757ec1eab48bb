// reda-bridge on POSIX: a host killed outright takes its core along, and
// core_health through it, one call after another as the page makes them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.h"

#include "host/commands/command_table.h"
#include "sandbox.h"

using reda::host::Json;
using reda::test::Sandbox;
namespace fs = std::filesystem;

// A host killed outright takes its core along, the clean way, within 2 s:
// also a core that has lost its parent-death signal, as Linux drops it for a
// core that carries file capabilities (the guard the core runs under ends it).
TEST(RedaBridge, AHostKilledOutrightLeavesNoCore) {
    for (const bool core_loses_parent_death : {false, true}) {
        SCOPED_TRACE(core_loses_parent_death ? "core without parent-death signal" : "plain core");
        Sandbox box;
        if (core_loses_parent_death) box.set("STAND_IN_NO_PARENT_DEATH", "1");
        int in[2];
        ASSERT_EQ(::pipe(in), 0);
        pid_t bridge = ::fork();
        if (bridge == 0) {
            ::dup2(in[0], 0);
            ::close(in[0]);
            ::close(in[1]);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::execl(REDA_BRIDGE_EXE, REDA_BRIDGE_EXE, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        const std::string calls = R"({"command":"start_core","args":{"config":"x"}})"
                                  "\n"
                                  R"({"command":"core_health"})"
                                  "\n";
        ASSERT_EQ(::write(in[1], calls.data(), calls.size()), static_cast<ssize_t>(calls.size()));
        ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; }));
        const int core = box.started_pids()[0];
        ::kill(bridge, SIGKILL);
        ::waitpid(bridge, nullptr, 0);
        ::close(in[1]);
        const auto t0 = std::chrono::steady_clock::now();
        // Gone means no longer a live process (a zombie waiting for its new parent counts as gone).
        EXPECT_TRUE(Sandbox::eventually([&] { return !reda::platform::process_start_time(core).has_value(); }));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
        EXPECT_EQ(box.events().back(), "term " + std::to_string(core));
    }
}

// core_health through the headless host, one call after another as the page
// makes them, for a core that fails at once, one that runs and is stopped,
// and one the host cannot start.
TEST(RedaBridge, CoreHealthForEveryState) {
    Sandbox box;
    const std::string start = R"({"command":"start_core","args":{"config":"x"}})";
    const std::string health = R"({"command":"core_health","args":{"any":"thing"}})";
    const std::string stop = R"({"command":"stop_core"})";
    // Runs the bridge on the lines ("pause" waits a moment) and returns the
    // core_health answers.
    auto healths = [&](const std::vector<std::string>& lines) {
        std::string script;
        for (const auto& l : lines) script += l == "pause" ? "sleep 1; " : "echo '" + l + "'; ";
        const std::string cmd = "(" + script + ") | " + REDA_BRIDGE_EXE + " > " + (box.root / "out").string();
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        std::vector<Json> answers;
        for (const auto& line : Sandbox::lines(box.root / "out")) {
            Json r = Json::parse(line)["resolve"];
            if (r.contains("state")) answers.push_back(r);
        }
        return answers;
    };
    auto health_record = [](const std::string& state, Json pid, Json code, const std::string& message) {
        return Json{{"state", state}, {"pid", pid}, {"exit_code", code}, {"message", message}};
    };

    box.set("STAND_IN_EXIT_CODE", "4");
    box.set("STAND_IN_EXIT_TEXT", "tun: operation not permitted\n");
    auto a = healths({health, start, health, "pause", health});
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(box.started_pids().size(), 1u);
    EXPECT_EQ(a[0], health_record("idle", nullptr, nullptr, "内核未运行"));
    EXPECT_NE(a[1]["state"], "idle");  // right after the start: starting or further, never idle
    EXPECT_EQ(a[2], health_record("exited", box.started_pids()[0], 4,
                                  "内核已退出（退出码 4）：tun: operation not permitted"));

    box.unset("STAND_IN_EXIT_CODE");
    auto b = healths({start, "pause", health, stop, health});
    ASSERT_EQ(b.size(), 2u);
    ASSERT_EQ(box.started_pids().size(), 2u);
    EXPECT_EQ(b[0], health_record("running", box.started_pids()[1], nullptr, "内核运行中"));
    EXPECT_EQ(b[1], health_record("idle", nullptr, nullptr, "内核未运行"));
    EXPECT_FALSE(Sandbox::alive(box.started_pids()[1]));

    fs::create_directories(box.root / "core-dir");
    box.set("DIZOZE_ROVADE", (box.root / "core-dir").string());
    auto c = healths({start, "pause", health});
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0], health_record("failed", nullptr, nullptr, "内核启动失败：Permission denied (os error 13)"));
}
