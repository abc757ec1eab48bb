// Starting children on Windows: CreateProcessW with CREATE_NO_WINDOW,
// command-line quoting of the host's rules, explicit standard handles, and
// for cores a kill-on-close job that ties them to the host.
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "platform/errors.h"
#include "platform/program_search.h"
#include "platform/win32/child_process.h"

namespace reda::platform {

using win32::Handle;
using win32::StdHandles;
using win32::widen;

std::mutex& win32::spawn_lock() {
    static std::mutex m;
    return m;
}

SECURITY_ATTRIBUTES win32::inheritable() { return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

Handle win32::open_null(DWORD access) {
    auto sa = inheritable();
    return Handle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
}

Handle win32::inherited_stdin() {
    HANDLE own = ::GetStdHandle(STD_INPUT_HANDLE);
    if (own == nullptr || own == INVALID_HANDLE_VALUE) return Handle();
    HANDLE dup = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return Handle();
    return Handle(dup);
}

namespace {

// One argument as CommandLineToArgvW reads it back: quoted when empty or when
// it holds a space or tab; a double quote gets a backslash, and so does every
// backslash directly before it or before the closing quote.
void append_arg(std::wstring& cmd, std::wstring_view arg, bool always_quote) {
    const bool quote = always_quote || arg.empty() || arg.find_first_of(L" \t") != std::wstring_view::npos;
    if (quote) cmd.push_back(L'"');
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
        } else {
            if (c == L'"') cmd.append(backslashes + 1, L'\\');
            backslashes = 0;
        }
        cmd.push_back(c);
    }
    if (quote) {
        cmd.append(backslashes, L'\\');
        cmd.push_back(L'"');
    }
}

std::wstring command_line(const std::wstring& program, const std::vector<std::string>& args) {
    std::wstring cmd;
    // The program always in quotes, so a path with spaces is never split.
    append_arg(cmd, program, true);
    for (const auto& a : args) {
        cmd.push_back(L' ');
        append_arg(cmd, widen(a), false);
    }
    return cmd;
}

// The job every core joins. Its one handle is never inherited and lives as
// long as this process: when the process ends in any way, a crash included,
// the system closes it and ends the cores still in the job. Without a job
// (the system refused one) cores are simply not tied to the host.
HANDLE core_job() {
    static const HANDLE job = [] {
        HANDLE j = ::CreateJobObjectW(nullptr, nullptr);
        if (j == nullptr) return j;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            ::CloseHandle(j);
            return HANDLE{nullptr};
        }
        return j;
    }();
    return job;
}

// The host's environment block with `overrides` set on top of it, sorted by
// name without regard to case as Windows expects; empty when there are none,
// so the child simply inherits.
std::wstring environment_block(const std::vector<EnvVar>& overrides) {
    if (overrides.empty()) return {};
    std::vector<std::wstring> entries;
    auto upper = [](std::wstring t) {
        for (auto& c : t) c = static_cast<wchar_t>(::towupper(c));
        return t;
    };
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
            std::wstring entry(e);
            const auto eq = entry.find(L'=', 1);  // names such as "=C:" start with '='
            const std::wstring name = upper(entry.substr(0, eq));
            bool replaced = false;
            for (const auto& o : overrides) replaced = replaced || upper(win32::widen(o.name)) == name;
            if (!replaced) entries.push_back(std::move(entry));
        }
        ::FreeEnvironmentStringsW(block);
    }
    for (const auto& o : overrides) entries.push_back(win32::widen(o.name) + L"=" + win32::widen(o.value));
    std::sort(entries.begin(), entries.end(), [&](const std::wstring& a, const std::wstring& b) {
        return upper(a.substr(0, a.find(L'=', 1))) < upper(b.substr(0, b.find(L'=', 1)));
    });
    std::wstring out;
    for (const auto& e : entries) {
        out += e;
        out.push_back(L'\0');
    }
    out.push_back(L'\0');
    return out;
}

}  // namespace

Result<Process> win32::create_locked(std::string_view program, const std::vector<std::string>& args, StdHandles io,
                                     bool in_core_job, const std::vector<EnvVar>& env) {
    auto resolved = find_program(program);
    if (!resolved) return Error{error_text(ERROR_FILE_NOT_FOUND)};
    const std::wstring app = resolved->native();
    std::wstring cmd = command_line(app, args);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = io.in;
    si.StartupInfo.hStdOutput = io.out;
    si.StartupInfo.hStdError = io.err;

    HANDLE list[3];
    DWORD count = 0;
    for (HANDLE h : {io.in, io.out, io.err}) {
        if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
        bool seen = false;
        for (DWORD k = 0; k < count; ++k) seen = seen || list[k] == h;
        if (!seen) list[count++] = h;
    }
    std::vector<char> attr_storage;
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (in_core_job ? CREATE_SUSPENDED : 0);
    if (count > 0) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attr_storage.resize(size);
        auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_storage.data());
        if (::InitializeProcThreadAttributeList(attrs, 1, 0, &size)) {
            if (::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list, count * sizeof(HANDLE),
                                            nullptr, nullptr)) {
                si.lpAttributeList = attrs;
                si.StartupInfo.cb = sizeof(STARTUPINFOEXW);
                flags |= EXTENDED_STARTUPINFO_PRESENT;
            } else {
                ::DeleteProcThreadAttributeList(attrs);
            }
        }
    }

    std::wstring env_block = environment_block(env);
    PROCESS_INFORMATION pi{};
    const BOOL ok = ::CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, count > 0 ? TRUE : FALSE, flags,
                                     env_block.empty() ? nullptr : env_block.data(), nullptr, &si.StartupInfo, &pi);
    const DWORD err = ::GetLastError();
    if (si.lpAttributeList != nullptr) ::DeleteProcThreadAttributeList(si.lpAttributeList);
    if (!ok) return Error{error_text(static_cast<int>(err))};
    if (in_core_job) {
        if (HANDLE job = core_job()) ::AssignProcessToJobObject(job, pi.hProcess);
        ::ResumeThread(pi.hThread);
    }
    auto impl = std::make_unique<Process::Impl>();
    impl->process.reset(pi.hProcess);
    impl->thread.reset(pi.hThread);
    impl->pid = pi.dwProcessId;
    return Process(std::move(impl));
}

Result<Process> start_with_log(std::string_view program, const std::vector<std::string>& args, const Path& log,
                               const std::vector<EnvVar>& env, const std::vector<Path>&) {
    std::lock_guard lock(win32::spawn_lock());
    auto sa = win32::inheritable();
    // Append-only access: every write of the child lands at the end.
    const DWORD access = FILE_GENERIC_WRITE & ~static_cast<DWORD>(FILE_WRITE_DATA);
    Handle out(::CreateFileW(log.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid()) return Error{last_error_text()};
    HANDLE dup = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), out.get(), ::GetCurrentProcess(), &dup, 0, TRUE,
                           DUPLICATE_SAME_ACCESS))
        return Error{last_error_text()};
    Handle err(dup);
    Handle in = win32::inherited_stdin();
    return win32::create_locked(program, args, StdHandles{in.get(), out.get(), err.get()}, /*in_core_job=*/true, env);
}

}  // namespace reda::platform
