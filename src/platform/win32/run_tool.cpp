// Running a tool to its end on Windows: quietly, or with both outputs read
// through overlapped named pipes at once under a time limit.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <span>

#include "platform/errors.h"
#include "platform/run_tool.h"
#include "platform/win32/child_process.h"

namespace reda::platform {

using win32::Handle;
using win32::StdHandles;
using win32::wait_ms;

namespace {

using Clock = std::chrono::steady_clock;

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
    auto sa = win32::inheritable();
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
    // Cancels a read under way and waits, bounded, until the system has let
    // go of its buffer; a read that is not let go of keeps the buffer (the
    // reader is leaked rather than freed under the system's feet).
    bool cancel() {
        if (!pending) return true;
        ::CancelIoEx(pipe, &ov);
        if (::WaitForSingleObject(event.get(), 5000) != WAIT_OBJECT_0) return false;
        DWORD got = 0;
        ::GetOverlappedResult(pipe, &ov, &got, FALSE);
        pending = false;
        return true;
    }
};

}  // namespace

Result<int> run_quiet(std::string_view program, const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    limit = std::max(limit, std::chrono::milliseconds(0));
    Result<Process> child = Error{};
    {
        std::lock_guard lock(win32::spawn_lock());
        Handle out = win32::open_null(GENERIC_WRITE);
        if (!out.valid()) return Error{last_error_text()};
        Handle err = win32::open_null(GENERIC_WRITE);
        if (!err.valid()) return Error{last_error_text()};
        Handle in = win32::inherited_stdin();
        child = win32::create_locked(program, args, StdHandles{in.get(), out.get(), err.get()});
    }
    if (!child) return Error{child.error()};
    auto code = child->wait_for(limit);
    if (code) return *code;
    child->end(std::chrono::milliseconds(0));
    return Error{tool_timed_out_text(program, limit)};
}

CaptureOutcome run_capture(std::string_view program, const std::vector<std::string>& args,
                           std::chrono::milliseconds limit) {
    limit = std::max(limit, std::chrono::milliseconds(0));
    CaptureOutcome outcome;
    const auto deadline = Clock::now() + limit;
    Pipe out, err;
    Result<Process> child = Error{};
    {
        std::lock_guard lock(win32::spawn_lock());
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
        Handle in = win32::open_null(GENERIC_READ);
        if (!in.valid()) {
            outcome.error = last_error_text();
            return outcome;
        }
        child = win32::create_locked(program, args, StdHandles{in.get(), out.write.get(), err.write.get()});
        out.write.reset();
        err.write.reset();
    }
    if (!child) {
        outcome.error = child.error();
        return outcome;
    }
    Process p = std::move(*child);

    Captured cap;
    // On the heap: a read the system does not let go of keeps its reader.
    auto owned = std::make_unique<Reader[]>(2);
    std::span<Reader> readers(owned.get(), 2);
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
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const DWORD wait = left.count() <= 0 ? 0 : wait_ms(left);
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
    bool let_go = true;
    for (auto& r : readers) let_go = r.cancel() && let_go;
    if (!let_go) {
        (void)owned.release();
        (void)out.read.release();
        (void)err.read.release();
    }
    if (failure != ERROR_SUCCESS) {
        p.end();
        outcome.error = error_text(static_cast<int>(failure));
        return outcome;
    }
    std::optional<int> code;
    if (!timed_out) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        code = p.wait_for(std::max(left, std::chrono::milliseconds(0)));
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
