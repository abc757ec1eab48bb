// What the process files of this folder share: the internals of Process and
// ProcessWatch, an owned descriptor, and the plain spawn that run_tool.cpp
// runs tools with.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/handle.h"
#include "common/result.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace reda::platform {

struct Process::Impl {
    pid_t pid = -1;
    bool reaped = false;
    int status = 0;
    // A core: asked to end with SIGINT first (see spawn_tied).
    bool interrupt_first = false;
    // Runs under the core guard, which is asked with SIGUSR1 to kill the
    // core, since killing the guard would leave the core behind.
    bool guarded = false;
    // The core's own id: under the guard, the guard's child.
    pid_t core_pid = -1;
};

struct ProcessWatch::Impl {
    pid_t pid = -1;
};

namespace posix {

// A descriptor, closed when its owner goes.
struct Descriptor {
    static int empty() noexcept { return -1; }
    static bool live(int fd) noexcept { return fd >= 0; }
    static void close(int fd) noexcept { ::close(fd); }
};
using Fd = Handle<int, Descriptor>;

// A regular file this user may execute.
bool is_executable_file(const Path& p);

// Where a child's standard stream comes from or goes to.
struct Stdio {
    enum Kind { inherit, null, fd } kind = inherit;
    int fd_value = -1;
};

// Starts a program found by find_program with the given standard streams
// and every signal at its default, the host's environment unchanged.
Result<Process> spawn(std::string_view program, const std::vector<std::string>& args, Stdio in, Stdio out, Stdio err);

}  // namespace posix
}  // namespace reda::platform
