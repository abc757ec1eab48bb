// A stand-in for a Windows tool (reg, where), found before the system's own
// because it lies beside the test program. It appends one line, "NAME ARG1
// ARG2 ...", to %FAKE_TOOL_LOG%. "reg" exits with %FAKE_TOOL_EXIT% (default
// 0). "where" answers the way the real one does for a bare name: exit 0 when
// NAME (or NAME.exe) is a file in one of the PATH directories, else 1. With
// %FAKE_TOOL_SLEEP_MS% set, either first waits that long, as a tool that hangs
// would.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::wstring env(const wchar_t* name) {
    wchar_t buf[32768];
    DWORD n = ::GetEnvironmentVariableW(name, buf, 32768);
    return n > 0 && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

bool is_file(const std::wstring& p) {
    DWORD a = ::GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool on_path(const std::wstring& name) {
    const std::wstring path = env(L"PATH");
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring dir = path.substr(start, end - start);
        if (!dir.empty()) {
            if (dir.back() != L'\\') dir += L'\\';
            if (is_file(dir + name) || is_file(dir + name + L".exe")) return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::wstring name = argv[0];
    if (auto slash = name.find_last_of(L"/\\"); slash != std::wstring::npos) name = name.substr(slash + 1);
    if (name.size() > 4 && ::CompareStringOrdinal(name.c_str() + name.size() - 4, 4, L".exe", 4, TRUE) == CSTR_EQUAL)
        name.resize(name.size() - 4);

    std::wstring line = name;
    for (int i = 1; i < argc; ++i) line += L" " + std::wstring(argv[i]);
    line += L"\n";
    const std::wstring log = env(L"FAKE_TOOL_LOG");
    if (!log.empty()) {
        HANDLE h = ::CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            const std::string bytes = utf8(line);
            DWORD w;
            ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &w, nullptr);
            ::CloseHandle(h);
        }
    }
    if (const std::wstring sleep_ms = env(L"FAKE_TOOL_SLEEP_MS"); !sleep_ms.empty())
        ::Sleep(static_cast<DWORD>(_wtoi(sleep_ms.c_str())));
    if (::CompareStringOrdinal(name.c_str(), -1, L"where", -1, TRUE) == CSTR_EQUAL)
        return argc == 2 && on_path(argv[1]) ? 0 : 1;
    const std::wstring code = env(L"FAKE_TOOL_EXIT");
    return code.empty() ? 0 : _wtoi(code.c_str());
}
