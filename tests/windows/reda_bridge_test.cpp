// reda-bridge.exe on Windows: one answer line per call, and the core it
// started ended at end of input.
#include <gtest/gtest.h>

#include "host/bridge.h"
#include "sandbox.h"

using reda::test::Sandbox;
using reda::test::Watched;

namespace {

// Runs reda-bridge.exe with the file as standard input; returns its output lines.
std::vector<std::string> run_bridge(Sandbox& box, const std::string& input) {
    std::ofstream(box.root / "in", std::ios::binary) << input;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE in = ::CreateFileW((box.root / "in").c_str(), GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING, 0, nullptr);
    HANDLE out = ::CreateFileW((box.root / "out").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + reda::test::widen(REDA_BRIDGE_EXE) + L"\"";
    EXPECT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                                 &pi));
    ::CloseHandle(in);
    ::CloseHandle(out);
    ::WaitForSingleObject(pi.hProcess, 60000);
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
                          "\n");
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], R"({"resolve":{"ok":true,"dry_run":true,"message":"香港：101 ms"}})");
    EXPECT_EQ(out[1], R"({"reject":"command nope not found"})");
    EXPECT_EQ(out[2], R"({"resolve":{"ok":true,"dry_run":false,"message":"TUN 模式正在后台启动"}})");
    // The exit sequence at end of input waited for the start worker and ended its core.
    ASSERT_EQ(box.started_pids().size(), 1u);
    for (int pid : box.started_pids()) EXPECT_FALSE(Sandbox::alive(pid)) << pid;
}
