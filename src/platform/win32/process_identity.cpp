// Processes that are not our children, known by id and creation time: the
// core named by a run record that a killed host left behind.
#include <windows.h>

#include "platform/process.h"
#include "platform/win32/child_process.h"
#include "platform/win32/wide.h"

namespace reda::platform {
namespace {

using win32::Handle;

// The creation time of a process that still runs.
std::optional<std::uint64_t> start_time_of(HANDLE process) {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code) || code != STILL_ACTIVE) return std::nullopt;
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

std::int64_t current_process_id() { return static_cast<std::int64_t>(::GetCurrentProcessId()); }

std::optional<std::uint64_t> process_start_time(std::int64_t pid) {
    if (pid <= 0) return std::nullopt;
    Handle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!h.valid()) return std::nullopt;
    return start_time_of(h.get());
}

bool end_process(std::int64_t pid, std::uint64_t start_time) {
    if (pid <= 0 || pid == current_process_id()) return false;
    // The open handle pins the process: its id cannot pass to another one
    // while we check and end it.
    Handle h(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                           static_cast<DWORD>(pid)));
    if (!h.valid()) return false;
    auto start = start_time_of(h.get());
    if (!start || *start != start_time) return false;
    return win32::terminate_and_wait(h.get());
}

}  // namespace reda::platform
