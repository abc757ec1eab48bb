// The program search on Windows: the executable's directory, the system
// directory, the Windows directory, then PATH, with ".exe" completion; never
// the current directory.
#include <windows.h>

#include "platform/paths.h"
#include "platform/program_search.h"
#include "platform/run_tool.h"
#include "platform/win32/wide.h"

namespace reda::platform {

using win32::widen;

namespace {

bool exists(const std::wstring& p) { return ::GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool ends_with_exe(std::wstring_view p) {
    if (p.size() < 4) return false;
    return ::CompareStringOrdinal(p.data() + p.size() - 4, 4, L".exe", 4, TRUE) == CSTR_EQUAL;
}

std::wstring join(std::wstring dir, std::wstring_view name) {
    if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') dir.push_back(L'\\');
    dir.append(name);
    return dir;
}

std::wstring system_dir(UINT (*query)(LPWSTR, UINT)) {
    std::wstring buf(MAX_PATH, L'\0');
    UINT n = query(buf.data(), static_cast<UINT>(buf.size()));
    if (n >= buf.size()) {
        buf.resize(n);
        n = query(buf.data(), static_cast<UINT>(buf.size()));
    }
    if (n == 0 || n >= buf.size()) return {};
    buf.resize(n);
    return buf;
}

UINT get_system_dir(LPWSTR b, UINT n) { return ::GetSystemDirectoryW(b, n); }
UINT get_windows_dir(LPWSTR b, UINT n) { return ::GetWindowsDirectoryW(b, n); }

// PATH entries the way Windows splits them: ';' between entries, double
// quotes around an entry that itself holds a ';'.
std::vector<std::wstring> path_entries() {
    std::vector<std::wstring> dirs;
    auto path = env_var("PATH");
    if (!path) return dirs;
    const std::wstring text = widen(*path);
    std::wstring cur;
    bool quoted = false;
    for (wchar_t c : text) {
        if (c == L'"') {
            quoted = !quoted;
        } else if (c == L';' && !quoted) {
            dirs.push_back(std::move(cur));
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    dirs.push_back(std::move(cur));
    return dirs;
}

}  // namespace

std::optional<Path> find_program(std::string_view program) {
    if (program.empty()) return std::nullopt;
    const std::wstring name = widen(program);
    if (name.find(L'\0') != std::wstring::npos) return std::nullopt;

    // A path with a directory (or drive) part: used as given, with ".exe"
    // tried first when it does not end so.
    if (name.find_first_of(L"\\/:") != std::wstring::npos) {
        if (!ends_with_exe(name)) {
            std::wstring with_exe = name + L".exe";
            if (exists(with_exe)) return Path(with_exe);
        }
        return Path(name);
    }

    // A bare name: the executable's directory, the system directory, the
    // Windows directory, then PATH; never the current directory.
    const bool has_dot = name.find(L'.') != std::wstring::npos;
    auto candidate = [&](const std::wstring& dir) -> std::optional<Path> {
        if (dir.empty()) return std::nullopt;
        std::wstring p = join(dir, name);
        if (!has_dot) p += L".exe";
        if (exists(p)) return Path(p);
        return std::nullopt;
    };
    if (auto exe = executable_path(); exe && exe->has_parent_path()) {
        if (auto found = candidate(exe->parent_path().native())) return found;
    }
    if (auto found = candidate(system_dir(get_system_dir))) return found;
    if (auto found = candidate(system_dir(get_windows_dir))) return found;
    for (const auto& dir : path_entries()) {
        // A relative entry would be read against the current directory.
        if (dir.empty() || !Path(dir).has_root_directory()) continue;
        if (auto found = candidate(dir)) return found;
    }
    return std::nullopt;
}

// Through `where`, the system's own search.
std::optional<bool> program_on_search_path(std::string_view name, std::chrono::milliseconds limit) {
    auto code = run_quiet("where", {std::string(name)}, limit);
    if (ended_at_limit(code, "where", limit)) return std::nullopt;
    return code && *code == 0;
}

std::vector<std::string> program_file_names(std::string_view name) {
    return {std::string(name), std::string(name) + ".exe"};
}

}  // namespace reda::platform
