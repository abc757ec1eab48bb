// reda-bridge.exe on Windows: one answer line per call, the core it started
// ended at end of input, and no core left behind when the host is ended outright.
#include <gtest/gtest.h>

#include "host/commands/command_table.h"
#include "sandbox.h"

using reda::test::Sandbox;

namespace {

struct BridgeRun {
    PROCESS_INFORMATION pi{};
    HANDLE input = nullptr;  // the write end of its standard input
};

// Starts reda-bridge.exe with `input` written to the pipe that is its
// standard input; the pipe stays open.
BridgeRun start_bridge(Sandbox& box, const std::string& input) {
    BridgeRun run;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read_end = nullptr;
    EXPECT_TRUE(::CreatePipe(&read_end, &run.input, &sa, 0));
    ::SetHandleInformation(run.input, HANDLE_FLAG_INHERIT, 0);
    HANDLE out =
        ::CreateFileW((box.root / "out").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = read_end;
    si.hStdOutput = out;
    si.hStdError = out;
    std::wstring cmd = L"\"" + reda::test::widen(REDA_BRIDGE_EXE) + L"\"";
    EXPECT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                                 &run.pi));
    ::CloseHandle(read_end);
    ::CloseHandle(out);
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(run.input, input.data(), static_cast<DWORD>(input.size()), &written, nullptr));
    return run;
}

// Waits for the bridge to end; returns its exit code.
DWORD finish(BridgeRun& run) {
    if (run.input != nullptr) ::CloseHandle(run.input);
    EXPECT_EQ(::WaitForSingleObject(run.pi.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    ::GetExitCodeProcess(run.pi.hProcess, &code);
    ::CloseHandle(run.pi.hProcess);
    ::CloseHandle(run.pi.hThread);
    return code;
}

const std::string start_call = R"({"command":"start_core","args":{"config":"mode: rule"}})"
                               "\n";

}  // namespace

TEST(RedaBridgeWindows, AnswersEachLineAndEndsItsCore) {
    Sandbox box;
    BridgeRun run = start_bridge(box, R"({"command":"test_proxy_node","args":{"name":"香港"}})"
                                      "\r\n"
                                      R"({"command":"nope"})"
                                      "\n" +
                                          start_call);
    // End of input comes once the core is up, so the exit sequence finds it running.
    EXPECT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; }));
    EXPECT_EQ(finish(run), 0u);
    auto out = Sandbox::lines(box.root / "out");
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], R"({"resolve":{"ok":true,"dry_run":true,"message":"香港：101 ms"}})");
    EXPECT_EQ(out[1], R"({"reject":"command nope not found"})");
    EXPECT_EQ(out[2], R"({"resolve":{"ok":true,"dry_run":false,"message":"TUN 模式正在后台启动"}})");
    ASSERT_EQ(box.started_pids().size(), 1u);
    for (int pid : box.started_pids()) EXPECT_FALSE(Sandbox::alive(pid)) << pid;
}

TEST(RedaBridgeWindows, AHostEndedOutrightTakesItsCoreAlong) {
    Sandbox box;
    BridgeRun run = start_bridge(box, start_call);
    ASSERT_TRUE(Sandbox::eventually([&] { return box.started_pids().size() == 1; }));
    const int core = box.started_pids()[0];
    // No exit sequence runs: the host is terminated as a crash would end it.
    ::TerminateProcess(run.pi.hProcess, 9);
    finish(run);
    EXPECT_TRUE(Sandbox::eventually([&] { return !Sandbox::alive(core); })) << core;
}
