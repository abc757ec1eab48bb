// A private world for one test on Windows: its own temporary directory (so
// its own runtime directory), a PATH of system folders only, and the stand-in
// core named by DIZOZE_ROVADE. The fake reg.exe and where.exe lie beside the
// test program, where the program search looks first. Every variable it
// touches is restored when it goes out of scope.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace reda::test {

namespace fs = std::filesystem;

inline std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

inline std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// A path as UTF-8 text, the way the host shows paths.
inline std::string text(const fs::path& p) { return narrow(p.native()); }

inline std::optional<std::wstring> get_env(const std::wstring& k) {
    ::SetLastError(0);
    DWORD n = ::GetEnvironmentVariableW(k.c_str(), nullptr, 0);
    if (n == 0) return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::wstring>(L"");
    std::wstring v(n, L'\0');
    n = ::GetEnvironmentVariableW(k.c_str(), v.data(), n);
    v.resize(n);
    return v;
}

// The temporary directory the test process started with, before any
// sandbox moved TMP.
inline fs::path original_temp() {
    static const fs::path base = [] {
        wchar_t buf[MAX_PATH + 1];
        DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
        return fs::path(std::wstring(buf, n));
    }();
    return base;
}

inline fs::path system_dir() {
    wchar_t buf[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(buf, MAX_PATH);
    return fs::path(std::wstring(buf, n));
}

class Sandbox {
public:
    Sandbox() {
        static std::atomic<unsigned> counter{0};
        root = original_temp() / (L"reda-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(counter.fetch_add(1)));
        fs::remove_all(root);
        fs::create_directories(root / "tmp");
        // GetTempPathW reads TMP first: the runtime directory moves with it.
        set("TMP", text(root / "tmp") + "\\");
        set("TEMP", text(root / "tmp") + "\\");
        wchar_t win[MAX_PATH];
        UINT n = ::GetWindowsDirectoryW(win, MAX_PATH);
        set("PATH", text(system_dir()) + ";" + narrow(std::wstring(win, n)));
        set("FAKE_TOOL_LOG", text(root / "events"));
        set("STAND_IN_RECORD", text(root / "events"));
        set("DIZOZE_ROVADE", STAND_IN_CORE);
        unset("FAKE_TOOL_EXIT");
        unset("STAND_IN_MODE");
        for (const char* k :
             {"STAND_IN_EXIT_CODE", "STAND_IN_EXIT_TEXT", "STAND_IN_EXIT_REPEAT", "STAND_IN_EXIT_AFTER_MS",
              "STAND_IN_EXIT_SIGNAL", "STAND_IN_CONTROLLER_AFTER_MS", "STAND_IN_STEER"})
            unset(k);
    }
    ~Sandbox() {
        // A core left running by a failed test would hold the runner's pipes.
        for (int pid : started_pids()) {
            if (HANDLE h = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid))) {
                ::TerminateProcess(h, 1);
                ::WaitForSingleObject(h, 5000);
                ::CloseHandle(h);
            }
        }
        for (auto& [k, v] : saved_) ::SetEnvironmentVariableW(widen(k).c_str(), v ? v->c_str() : nullptr);
        std::error_code ec;
        for (int i = 0; i < 50 && fs::exists(root); ++i) {
            fs::remove_all(root, ec);
            if (ec) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void set(const std::string& k, const std::string& v) {
        remember(k);
        ::SetEnvironmentVariableW(widen(k).c_str(), widen(v).c_str());
    }
    void unset(const std::string& k) {
        remember(k);
        ::SetEnvironmentVariableW(widen(k).c_str(), nullptr);
    }

    fs::path runtime_dir() const { return root / "tmp" / "vavaze-raru"; }
    // Placeholder geodata in `dir`: the host starts no core that has none anywhere.
    static void place_geodata(const fs::path& dir) {
        for (const char* name : {"GeoSite.dat", "Country.mmdb"}) std::ofstream(dir / name) << "stand-in geodata";
    }
    fs::path config_file() const { return runtime_dir() / "config.yaml"; }
    fs::path log_file() const { return runtime_dir() / "mihomo.log"; }

    // The lines the fake tools and the stand-in core recorded, in order.
    std::vector<std::string> events() const { return lines(root / "events"); }

    std::vector<int> started_pids() const {
        std::vector<int> pids;
        for (auto& e : events())
            if (e.rfind("run ", 0) == 0) pids.push_back(std::stoi(e.substr(4)));
        return pids;
    }

    static std::vector<std::string> lines(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            out.push_back(l);
        }
        return out;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static bool alive(int pid) {
        HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
        if (h == nullptr) return false;
        DWORD code = 0;
        bool running = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
        ::CloseHandle(h);
        return running;
    }

    // Running processes whose parent is this test process.
    static std::vector<int> own_children() {
        std::vector<int> kids;
        HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snap == INVALID_HANDLE_VALUE) return kids;
        PROCESSENTRY32W e{};
        e.dwSize = sizeof e;
        for (BOOL ok = ::Process32FirstW(snap, &e); ok; ok = ::Process32NextW(snap, &e)) {
            if (e.th32ParentProcessID == ::GetCurrentProcessId() && alive(static_cast<int>(e.th32ProcessID)))
                kids.push_back(static_cast<int>(e.th32ProcessID));
        }
        ::CloseHandle(snap);
        return kids;
    }

    // Polls until `cond` holds or about ten seconds have passed (Wine starts
    // processes slowly).
    template <class F>
    static bool eventually(F cond) {
        for (int i = 0; i < 1000; ++i) {
            if (cond()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return cond();
    }

    fs::path root;

private:
    void remember(const std::string& k) {
        if (saved_.count(k)) return;
        saved_[k] = get_env(widen(k));
    }
    std::map<std::string, std::optional<std::wstring>> saved_;
};

// Watches a process by id so its exit code can be read after it has ended.
class Watched {
public:
    explicit Watched(int pid)
        : h_(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid))) {}
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
    ~Watched() {
        if (h_) ::CloseHandle(h_);
    }
    bool valid() const { return h_ != nullptr; }
    // The exit code once ended within the limit; STILL_ACTIVE otherwise.
    DWORD exit_code(DWORD limit_ms = 10000) const {
        if (!h_) return STILL_ACTIVE;
        ::WaitForSingleObject(h_, limit_ms);
        DWORD code = STILL_ACTIVE;
        ::GetExitCodeProcess(h_, &code);
        return code;
    }

private:
    HANDLE h_;
};

}  // namespace reda::test
