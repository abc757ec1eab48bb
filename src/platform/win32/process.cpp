// Child processes on Windows: CreateProcessW with CREATE_NO_WINDOW, the
// program search and command-line quoting of the host's rules, and explicit
// standard handles. Inheritable handles exist only while the spawn lock is
// held, and each child is given the list of exactly the handles it inherits,
// so no child picks up another one's log file or pipe.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace reda::platform {

using win32::Handle;
using win32::widen;

struct Process::Impl {
    Handle process;
    Handle thread;
    DWORD pid = 0;
};

struct ProcessWatch::Impl {
    Handle process;  // a duplicate of the owner's handle, with query rights only
};

namespace {

using Clock = std::chrono::steady_clock;

std::mutex& spawn_lock() {
    static std::mutex m;
    return m;
}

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

SECURITY_ATTRIBUTES inheritable() { return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

Handle open_null(DWORD access) {
    auto sa = inheritable();
    return Handle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
}

// The host's own standard input, as an inheritable duplicate; empty when the
// host has none (a GUI process).
Handle inherited_stdin() {
    HANDLE own = ::GetStdHandle(STD_INPUT_HANDLE);
    if (own == nullptr || own == INVALID_HANDLE_VALUE) return Handle();
    HANDLE dup = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return Handle();
    return Handle(dup);
}

struct StdHandles {
    HANDLE in = nullptr, out = nullptr, err = nullptr;
};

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

// Starts the program; the caller holds the spawn lock and passes inheritable
// handles (or null ones). With `in_core_job`, the child is started suspended
// and joins the core job before it runs any code.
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

Result<Process> create_locked(std::string_view program, const std::vector<std::string>& args, StdHandles io,
                              bool in_core_job = false, const std::vector<EnvVar>& env = {}) {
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

DWORD wait_ms(std::chrono::milliseconds limit) {
    if (limit.count() < 0) return INFINITE;
    return static_cast<DWORD>(std::min<long long>(limit.count(), INFINITE - 1));
}

// The read end of a pipe opened for overlapped reads and the write end as an
// inheritable handle for the child. Anonymous pipes cannot be read
// asynchronously, so this is a named pipe with a name of its own.
struct Pipe {
    Handle read, write;
};

Result<Pipe> make_pipe() {
    static std::atomic<unsigned> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\reda-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount64());
    const DWORD open = PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
    DWORD mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    HANDLE r = ::CreateNamedPipeW(name.c_str(), open, mode, 1, 65536, 65536, 0, nullptr);
    if (r == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_INVALID_PARAMETER) {
        mode &= ~static_cast<DWORD>(PIPE_REJECT_REMOTE_CLIENTS);
        r = ::CreateNamedPipeW(name.c_str(), open, mode, 1, 65536, 65536, 0, nullptr);
    }
    if (r == INVALID_HANDLE_VALUE) return Error{last_error_text()};
    Pipe p;
    p.read.reset(r);
    auto sa = inheritable();
    HANDLE w = ::CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &sa, OPEN_EXISTING, 0, nullptr);
    if (w == INVALID_HANDLE_VALUE) return Error{last_error_text()};
    p.write.reset(w);
    return p;
}

// One pipe being drained with overlapped reads.
struct Reader {
    HANDLE pipe = nullptr;
    std::string* sink = nullptr;
    Handle event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED ov{};
    char buf[65536];
    bool pending = false;
    bool done = false;

    // Issues the next read. False with the error code on failure.
    bool issue(DWORD& error) {
        while (true) {
            ov = OVERLAPPED{};
            ov.hEvent = event.get();
            if (::ReadFile(pipe, buf, sizeof buf, nullptr, &ov) || ::GetLastError() == ERROR_IO_PENDING) {
                pending = true;
                return true;
            }
            const DWORD e = ::GetLastError();
            if (e == ERROR_BROKEN_PIPE) {
                done = true;
                return true;
            }
            error = e;
            return false;
        }
    }
    // Collects a finished read, if any, and issues the next one.
    bool poll(DWORD& error) {
        DWORD got = 0;
        if (!::GetOverlappedResult(pipe, &ov, &got, FALSE)) {
            const DWORD e = ::GetLastError();
            if (e == ERROR_IO_INCOMPLETE) return true;
            pending = false;
            if (e == ERROR_BROKEN_PIPE) {
                done = true;
                return true;
            }
            error = e;
            return false;
        }
        pending = false;
        sink->append(buf, got);
        return issue(error);
    }
    void cancel() {
        if (!pending) return;
        ::CancelIoEx(pipe, &ov);
        DWORD got = 0;
        ::GetOverlappedResult(pipe, &ov, &got, TRUE);
        pending = false;
    }
};

}  // namespace

ProcessWatch::ProcessWatch() = default;
ProcessWatch::ProcessWatch(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::optional<ExitStatus> ProcessWatch::ended() const {
    if (!impl_ || ::WaitForSingleObject(impl_->process.get(), 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(impl_->process.get(), &code)) return std::nullopt;
    return ExitStatus{false, static_cast<int>(code)};
}

Process::Process() = default;
Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

std::int64_t Process::id() const { return impl_ ? static_cast<std::int64_t>(impl_->pid) : -1; }

// Windows has no polite request to end a console program without a console;
// the core is terminated with exit code 1, as the host always has.
void Process::end(std::chrono::milliseconds) {
    if (!impl_) return;
    ::TerminateProcess(impl_->process.get(), 1);
    ::WaitForSingleObject(impl_->process.get(), INFINITE);
}

std::optional<int> Process::wait_for(std::chrono::milliseconds limit) {
    if (!impl_) return std::nullopt;
    if (::WaitForSingleObject(impl_->process.get(), wait_ms(limit)) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(impl_->process.get(), &code)) return std::nullopt;
    return static_cast<int>(code);
}

ProcessWatch Process::watch() const {
    if (!impl_) return ProcessWatch();
    HANDLE dup = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), impl_->process.get(), ::GetCurrentProcess(), &dup,
                           SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0))
        return ProcessWatch();
    auto w = std::make_shared<ProcessWatch::Impl>();
    w->process.reset(dup);
    return ProcessWatch(std::move(w));
}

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

bool program_on_search_path(std::string_view name) {
    auto code = run_quiet("where", {std::string(name)});
    return code && *code == 0;
}

Result<Process> start_with_log(std::string_view program, const std::vector<std::string>& args, const Path& log,
                               const std::vector<EnvVar>& env) {
    std::lock_guard lock(spawn_lock());
    auto sa = inheritable();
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
    Handle in = inherited_stdin();
    return create_locked(program, args, StdHandles{in.get(), out.get(), err.get()}, /*in_core_job=*/true, env);
}

Result<int> run_quiet(std::string_view program, const std::vector<std::string>& args) {
    Result<Process> child = Error{};
    {
        std::lock_guard lock(spawn_lock());
        Handle out = open_null(GENERIC_WRITE);
        if (!out.valid()) return Error{last_error_text()};
        Handle err = open_null(GENERIC_WRITE);
        if (!err.valid()) return Error{last_error_text()};
        Handle in = inherited_stdin();
        child = create_locked(program, args, StdHandles{in.get(), out.get(), err.get()});
    }
    if (!child) return Error{child.error()};
    auto code = child->wait_for(std::chrono::milliseconds(-1));
    if (!code) return Error{last_error_text()};
    return *code;
}

CaptureOutcome run_capture(std::string_view program, const std::vector<std::string>& args,
                           std::chrono::milliseconds limit) {
    CaptureOutcome outcome;
    const auto deadline = Clock::now() + limit;
    Pipe out, err;
    Result<Process> child = Error{};
    {
        std::lock_guard lock(spawn_lock());
        auto o = make_pipe();
        if (!o) {
            outcome.error = o.error();
            return outcome;
        }
        auto e = make_pipe();
        if (!e) {
            outcome.error = e.error();
            return outcome;
        }
        out = std::move(*o);
        err = std::move(*e);
        Handle in = open_null(GENERIC_READ);
        if (!in.valid()) {
            outcome.error = last_error_text();
            return outcome;
        }
        child = create_locked(program, args, StdHandles{in.get(), out.write.get(), err.write.get()});
        out.write.reset();
        err.write.reset();
    }
    if (!child) {
        outcome.error = child.error();
        return outcome;
    }
    Process p = std::move(*child);

    Captured cap;
    Reader readers[2];
    readers[0].pipe = out.read.get();
    readers[0].sink = &cap.out;
    readers[1].pipe = err.read.get();
    readers[1].sink = &cap.err;
    DWORD failure = ERROR_SUCCESS;
    for (auto& r : readers) {
        if (failure == ERROR_SUCCESS && !r.issue(failure)) break;
    }
    bool timed_out = false;
    while (failure == ERROR_SUCCESS && !(readers[0].done && readers[1].done)) {
        HANDLE events[2];
        DWORD n = 0;
        for (auto& r : readers)
            if (r.pending) events[n++] = r.event.get();
        if (n == 0) break;
        DWORD wait = INFINITE;
        if (limit.count() >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            wait = left.count() <= 0 ? 0 : wait_ms(left);
        }
        const DWORD w = ::WaitForMultipleObjects(n, events, FALSE, wait);
        if (w == WAIT_TIMEOUT) {
            timed_out = true;
            break;
        }
        if (w == WAIT_FAILED) {
            failure = ::GetLastError();
            break;
        }
        for (auto& r : readers) {
            if (r.pending && !r.poll(failure)) break;
        }
    }
    for (auto& r : readers) r.cancel();
    if (failure != ERROR_SUCCESS) {
        p.end();
        outcome.error = error_text(static_cast<int>(failure));
        return outcome;
    }
    std::optional<int> code;
    if (!timed_out) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        code = p.wait_for(limit.count() < 0 ? limit : std::max(left, std::chrono::milliseconds(0)));
    }
    if (!code) {
        p.end();
        outcome.timed_out = true;
        return outcome;
    }
    cap.exit_code = *code;
    outcome.captured = std::move(cap);
    return outcome;
}

}  // namespace reda::platform
