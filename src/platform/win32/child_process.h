// What the process files of this folder share: the internals of Process and
// ProcessWatch, the spawn lock, and starting a child with given standard
// handles. Inheritable handles exist only while the spawn lock is held, and
// each child is given the list of exactly the handles it inherits, so no
// child picks up another one's log file or pipe.
#pragma once

#include <windows.h>

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/process.h"
#include "platform/win32/wide.h"

namespace reda::platform {

struct Process::Impl {
    win32::Handle process;
    win32::Handle thread;
    DWORD pid = 0;
};

struct ProcessWatch::Impl {
    win32::Handle process;  // a duplicate of the owner's handle, with query rights only
};

namespace win32 {

// Held while inheritable handles exist and a child is being created.
std::mutex& spawn_lock();

// Security attributes that make a new handle inheritable.
SECURITY_ATTRIBUTES inheritable();
// The null device, inheritable, opened for `access`.
Handle open_null(DWORD access);
// The host's own standard input, as an inheritable duplicate; empty when the
// host has none (a GUI process).
Handle inherited_stdin();

struct StdHandles {
    HANDLE in = nullptr, out = nullptr, err = nullptr;
};

// Starts the program found by find_program; the caller holds the spawn lock
// and passes inheritable handles (or null ones). With `in_core_job`, the
// child is started suspended and joins the core job before it runs any code;
// `env` sets variables on top of the host's environment.
Result<Process> create_locked(std::string_view program, const std::vector<std::string>& args, StdHandles io,
                              bool in_core_job = false, const std::vector<EnvVar>& env = {});

// A wait limit in the form the wait functions take (INFINITE when negative).
DWORD wait_ms(std::chrono::milliseconds limit);

// Terminates `process` with exit code 1 and waits, bounded, for its end,
// asking again if it is slow: true once it has ended. Never waits for ever.
bool terminate_and_wait(HANDLE process);

}  // namespace win32
}  // namespace reda::platform
