// What only the Windows tests need beside the sandbox: the system folder,
// and a process watched by id so its exit code can be read after it ended.
#pragma once

#include <windows.h>

#include <filesystem>

namespace reda::test {

inline std::filesystem::path system_dir() {
    wchar_t buf[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(buf, MAX_PATH);
    return std::filesystem::path(std::wstring(buf, n));
}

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
