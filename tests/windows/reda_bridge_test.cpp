// reda-bridge.exe on Windows: one answer line per call, and the core it
// started ended at end of input.
#include <gtest/gtest.h>

#include <functional>

#include "host/bridge.h"
#include "sandbox.h"

using reda::test::Sandbox;
using reda::test::Watched;

namespace {

// Runs reda-bridge.exe with `input` on a pipe as its standard input. The pipe
// stays open until `before_end` returns (or 10 s pass), so a test can watch
// what the bridge started before end of input runs its exit sequence.
// Returns the output lines.
std::vector<std::string> run_bridge(Sandbox& box, const std::string& input, const std::function<bool()>& before_end) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    EXPECT_TRUE(::CreatePipe(&read_end, &write_end, &sa, 0));
    ::SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE out = ::CreateFileW((box.root / "out").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = read_end;
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + reda::test::widen(REDA_BRIDGE_EXE) + L"\"";
    EXPECT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                                 &pi));
    ::CloseHandle(read_end);
    ::CloseHandle(out);
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(write_end, input.data(), static_cast<DWORD>(input.size()), &written, nullptr));
    EXPECT_TRUE(Sandbox::eventually(before_end));
    ::CloseHandle(write_end);
    EXPECT_EQ(::WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    ::GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
    return Sandbox::lines(box.root / "out");
}

}  // namespace

TEST(RedaBridgeWindows, AnswersEachLineAndEndsItsCore) {
    Sandbox box;
    auto out = run_bridge(box,
                          R"({"command":"test_proxy_node","args":{"name":"香港"}})"
                          "\r\n"
                          R"({"command":"nope"})"
                          "\n"
                          R"({"command":"start_core","args":{"config":"mode: rule"}})"
                          "\n",
                          [&] { return box.started_pids().size() == 1; });
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], R"({"resolve":{"ok":true,"dry_run":true,"message":"香港：101 ms"}})");
    EXPECT_EQ(out[1], R"({"reject":"command nope not found"})");
    EXPECT_EQ(out[2], R"({"resolve":{"ok":true,"dry_run":false,"message":"TUN 模式正在后台启动"}})");
    // End of input ran the exit sequence, which ended the core.
    ASSERT_EQ(box.started_pids().size(), 1u);
    for (int pid : box.started_pids()) EXPECT_FALSE(Sandbox::alive(pid)) << pid;
}
