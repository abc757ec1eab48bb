// The sandbox on Windows: a fresh folder under the temporary directory the
// test started with, made the new TMP (so the runtime directory moves with
// it), and a PATH of system folders only. The fake reg.exe and where.exe lie
// beside the test program, where the program search looks first.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/win32/wide.h"
#include "sandbox.h"
#include "sandbox_os.h"
#include "win32/win32_helpers.h"

namespace reda::test {

using platform::win32::narrow;
using platform::win32::widen;

const char* const kStandInVersionLine = "Stand-in Core v1.2.3 windows amd64";

const char* const kProxyOffEvent =
    "reg add HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings /v ProxyEnable /t REG_DWORD /d 0 /f";
const char* const kProxyReadEvent = "";

std::string text(const fs::path& p) { return narrow(p.native()); }

namespace {
// The runtime buffers standard output fully when it is a pipe, as under
// CTest: a case that runs into its time limit would then show nothing of
// how far it got. Unbuffered, every line is out as soon as it is written.
const bool unbuffered_output = [] {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    return true;
}();
}  // namespace

std::optional<std::string> os::get_env(const std::string& k) {
    const std::wstring name = widen(k);
    ::SetLastError(0);
    DWORD n = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (n == 0) return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
    std::wstring v(n, L'\0');
    n = ::GetEnvironmentVariableW(name.c_str(), v.data(), n);
    v.resize(n);
    return narrow(v);
}

void os::put_env(const std::string& k, const std::optional<std::string>& v) {
    ::SetEnvironmentVariableW(widen(k).c_str(), v ? widen(*v).c_str() : nullptr);
}

namespace {

// The temporary directory the test process started with, before any
// sandbox moved TMP.
fs::path original_temp() {
    static const fs::path base = [] {
        wchar_t buf[MAX_PATH + 1];
        DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
        return fs::path(std::wstring(buf, n));
    }();
    return base;
}

}  // namespace

Sandbox::Sandbox() {
    static std::atomic<unsigned> counter{0};
    root = original_temp() /
           (L"reda-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter.fetch_add(1)));
    fs::remove_all(root);
    fs::create_directories(root / "tmp");
    // GetTempPathW reads TMP first: the runtime directory moves with it.
    set("TMP", text(root / "tmp") + "\\");
    set("TEMP", text(root / "tmp") + "\\");
    wchar_t win[MAX_PATH];
    UINT n = ::GetWindowsDirectoryW(win, MAX_PATH);
    set("PATH", text(system_dir()) + ";" + narrow(std::wstring_view(win, n)));
    reset_stand_in_env();
}

Sandbox::~Sandbox() {
    // A core left running by a failed test would hold the runner's pipes.
    for (int pid : started_pids()) {
        if (HANDLE h = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid))) {
            ::TerminateProcess(h, 1);
            ::WaitForSingleObject(h, 5000);
            ::CloseHandle(h);
        }
    }
    restore_env();
    std::error_code ec;
    for (int i = 0; i < 50 && fs::exists(root); ++i) {
        fs::remove_all(root, ec);
        if (ec) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

fs::path Sandbox::runtime_dir() const { return root / "tmp" / "vavaze-raru"; }

std::chrono::milliseconds Sandbox::patience() { return std::chrono::seconds(10); }

bool Sandbox::alive(int pid) {
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr) return false;
    DWORD code = 0;
    bool running = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    ::CloseHandle(h);
    return running;
}

namespace {

// When a process was created; 0 when it cannot be asked.
ULONGLONG created_at(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// A process still running that was created after this one. A snapshot's
// parent id is only the id the parent had: a process whose parent ended long
// ago (Wine's own services.exe, started by the first program in the prefix)
// names an id the system may since have given to this test.
bool alive_and_younger(DWORD pid) {
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (h == nullptr) return false;
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    const ULONGLONG born = created_at(h);
    ::CloseHandle(h);
    return running && born >= created_at(::GetCurrentProcess());
}

}  // namespace

std::vector<int> Sandbox::own_children() {
    std::vector<int> kids;
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return kids;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = ::Process32FirstW(snap, &e); ok; ok = ::Process32NextW(snap, &e)) {
        if (e.th32ParentProcessID == ::GetCurrentProcessId() && alive_and_younger(e.th32ProcessID))
            kids.push_back(static_cast<int>(e.th32ProcessID));
    }
    ::CloseHandle(snap);
    return kids;
}

std::string Sandbox::describe(const std::vector<int>& pids) {
    std::string out;
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return out;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = ::Process32FirstW(snap, &e); ok; ok = ::Process32NextW(snap, &e)) {
        if (std::find(pids.begin(), pids.end(), static_cast<int>(e.th32ProcessID)) == pids.end()) continue;
        out += (out.empty() ? "" : ", ") + std::to_string(e.th32ProcessID) + " " + narrow(e.szExeFile);
    }
    ::CloseHandle(snap);
    return out;
}

}  // namespace reda::test
