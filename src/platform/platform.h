// Everything the host needs of the operating system, behind one small
// interface. posix/ and win32/ implement it; nothing outside this folder
// tests which system it runs on.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace reda::platform {

using Path = std::filesystem::path;

// ---- error texts -----------------------------------------------------------

// "{system message} (os error {code})" for an errno / GetLastError code.
std::string error_text(int code);
// The same for the calling thread's last error (errno or GetLastError()).
std::string last_error_text();
// The code a platform uses for "access denied"; tests compare against it.
int access_denied_code();

// ---- environment and paths -------------------------------------------------

// The variable's value, or nothing when unset or not valid Unicode.
std::optional<std::string> env_var(const char* name);
// The running executable's full path, when the system can tell it.
std::optional<Path> executable_path();
// The runtime directory: a folder of the given name in the per-user place for
// such files (where that place is shared between users, the name also carries
// the user's id).
Result<Path> runtime_dir_path(std::string_view folder_name);
// Creates the runtime directory (and missing parents). On systems where the
// temporary directory is shared between users it is made private, and a
// directory of that name owned by another user is refused.
Status ensure_runtime_dir(const Path& dir);
// A path with UTF-8 text in and out, whatever the native encoding is.
Path path_from_utf8(std::string_view text);
std::string path_to_utf8(const Path& p);
// Whether metadata of the path can be read, following links (file or dir).
bool path_exists(const Path& p);

// ---- files -----------------------------------------------------------------

// Creates or truncates the file and writes exactly these bytes (private to the
// user where the system has such a notion; full sharing on Windows).
Status write_file(const Path& p, std::string_view bytes);
// The file's size in bytes, or nothing when it cannot be read.
std::optional<std::uint64_t> file_size(const Path& p);
// At most the last `max_bytes` of the file, never starting before offset
// `from` (full sharing on Windows, so a running writer is not disturbed).
Result<std::string> read_file_tail(const Path& p, std::uint64_t from, std::size_t max_bytes);
// Removes the file; a file that is already gone counts as removed.
Status remove_file(const Path& p);

// ---- processes -------------------------------------------------------------

// How a child ended: its exit code, or (POSIX) the signal that ended it.
struct ExitStatus {
    bool by_signal = false;
    int code = 0;  // the exit code, or the signal number when by_signal
};

// Looks at a started child without owning, waiting for or reaping it: the
// owner (Process) stays the one place where the child is ended and reaped.
// A watch must be dropped before its child is ended by the owner.
class ProcessWatch {
public:
    struct Impl;
    ProcessWatch();
    explicit ProcessWatch(std::shared_ptr<Impl> impl);
    // How the child ended, once it has; nothing while it runs.
    std::optional<ExitStatus> ended() const;

private:
    std::shared_ptr<Impl> impl_;
};

// An owned child process. Destroying it closes the handles without ending the
// process; end() is the one place where a child is ended.
class Process {
public:
    struct Impl;
    Process();
    explicit Process(std::unique_ptr<Impl> impl);
    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;
    ~Process();

    bool valid() const { return impl_ != nullptr; }
    std::int64_t id() const;
    // Ends the child and waits for it without a time limit; failures (for
    // instance a child that has already exited) are ignored. Windows
    // terminates with exit code 1; POSIX sends SIGTERM, waits up to
    // `grace`, then SIGKILL, so a TUN core can take down its routes. A core
    // (started by start_with_log, with SIGINT ignored) is first sent SIGINT,
    // again after 1, 2, 4 … ms (at most 20) for up to half of `grace`: a Go core ignores it
    // until it can shut down cleanly, where SIGTERM would end it at once.
    void end(std::chrono::milliseconds grace = std::chrono::seconds(3));
    // Waits up to `limit` (forever when negative) and returns the exit code
    // once the child has ended; nothing while it still runs. A child ended
    // by a signal reports 128 + the signal number.
    std::optional<int> wait_for(std::chrono::milliseconds limit);
    // A watch on this child for a reader that must not wait for its owner.
    ProcessWatch watch() const;

private:
    std::unique_ptr<Impl> impl_;
};

// Program search for a program text: a text with a directory part is used as
// given (Windows: with ".exe" tried first when missing); a bare name is looked
// up in the executable's directory, then the system's places (PATH).
std::optional<Path> find_program(std::string_view program);

// Whether a bare program name can be found by the system's own search
// (Windows: `where NAME` exits 0; POSIX: an executable file on PATH).
bool program_on_search_path(std::string_view name);

// Starts a core: stdout appended to `log` (created if missing, never
// truncated), stderr a duplicate of the same file, stdin inherited, no
// console window. The core is tied to this process, so the system ends it
// when the host dies outright (Linux: the parent-death signal SIGTERM, every
// core started from one thread that lives as long as the host; Windows: a
// kill-on-close job).
// `env` sets variables for the child on top of the host's own environment.
struct EnvVar {
    std::string name;
    std::string value;
};
Result<Process> start_with_log(std::string_view program, const std::vector<std::string>& args, const Path& log,
                               const std::vector<EnvVar>& env = {});

// What keeps this user from running a core program, if anything: its file
// may be executable only by the members of one group (as the packages ship
// it), or, when the core is meant to carry network capabilities, it may lack
// them while the user has no administrator rights, so it could not open its
// TUN device. Anything else is left for starting it to report.
struct RunRight {
    enum class Kind { may_run, group_only, no_network_rights } kind = Kind::may_run;
    std::string group;  // group_only: the group whose members may run it
};
RunRight core_run_right(const Path& program, bool needs_file_capabilities);

// Runs a program with stdout/stderr discarded and stdin inherited, waits
// without limit, and returns its exit code.
Result<int> run_quiet(std::string_view program, const std::vector<std::string>& args);

struct Captured {
    int exit_code = 0;
    std::string out;
    std::string err;
};
// Runs a program with stdin from the null device and both outputs read
// through pipes at the same time. When it has not exited after `limit`, it is
// ended and `timed_out` is set; other failures carry the system error text.
struct CaptureOutcome {
    std::optional<Captured> captured;
    bool timed_out = false;
    std::string error;
};
CaptureOutcome run_capture(std::string_view program, const std::vector<std::string>& args,
                           std::chrono::milliseconds limit);

// This process's id.
std::int64_t current_process_id();
// The start time of a running process as the system reports it (Linux: clock
// ticks since boot; Windows: the creation time), which tells a process apart
// from a later one given the same id. Nothing when no process has the id.
std::optional<std::uint64_t> process_start_time(std::int64_t pid);
// Ends a process that is not our child the way Process::end ends a child,
// provided it is still the process that started at `start_time`. False when
// there was no such process to end.
bool end_process(std::int64_t pid, std::uint64_t start_time);

// ---- network ---------------------------------------------------------------

// A TCP port on 127.0.0.1 that nothing listens on right now (the system
// picks it), for a child that must serve there.
Result<int> free_loopback_port();
// Whether this machine (this network namespace, on Linux) has a network
// device of that name: on Windows, an adapter of that friendly name.
bool network_device_exists(const std::string& name);
// An IP address written as text, read by the system's inet_pton: a dotted
// IPv4 address as 4 bytes, an IPv6 address in any of its text forms as 16.
// Nothing when the text is not an address of that family.
std::optional<std::array<unsigned char, 4>> ipv4_address(const std::string& text);
std::optional<std::array<unsigned char, 16>> ipv6_address(const std::string& text);

// ---- randomness ------------------------------------------------------------

// `count` bytes from the system's secure random source (Linux: getrandom;
// Windows: the system-preferred generator of BCrypt), for secrets.
Result<std::string> secure_random_bytes(std::size_t count);

// ---- threads ---------------------------------------------------------------

// Starts a detached thread with the given stack size. Returns false when the
// system refuses to create it (the job is then not run).
bool start_detached(std::function<void()> job, std::size_t stack_bytes);

// ---- memory ----------------------------------------------------------------

// Tells the system that a freshly reserved buffer of this size is about to be
// filled from start to end (a download body), so it may back it with large
// pages and make the rest present at once, sparing a fault per page. A hint
// only: nothing changes if ignored.
void advise_bulk_fill(void* data, std::size_t size);

// ---- desktop ---------------------------------------------------------------

// The program and arguments that switch the user's system proxy off.
struct ProgramCall {
    std::string program;
    std::vector<std::string> args;
};
ProgramCall system_proxy_off_call();

// The file names a program of this name may have, in the order they are
// tried: the name itself, and where programs carry a suffix, the name with it.
std::vector<std::string> program_file_names(std::string_view name);
// The folder of a development tree's bin/ that holds this platform's own
// builds of outside programs, where there is one.
std::optional<std::string> dev_program_folder();

// The folders where the installed app keeps the data files it ships, for an
// app or tool whose packages are named `package_name` (Linux: share/NAME
// beside the bin/ or lib/NAME/ folder the executable lies in; Windows: the bin
// folder beside the executable). They need not exist.
std::vector<Path> shipped_data_dirs(std::string_view package_name);
// The folders where the installed app keeps the programs it ships (the core,
// and on Linux the guard the core runs under): lib/NAME beside the bin/
// folder, or the lib/NAME folder the executable lies in; Windows: the bin
// folder beside the executable. They need not exist.
std::vector<Path> shipped_program_dirs(std::string_view package_name);

// Opens an address (https, mailto, tel) with the desktop's default handler,
// without a shell. Does not wait for the opened program. The error is the
// system's description of why nothing could be opened.
Status open_external(std::string_view url);

// Tells the user why the program could not start: the text goes to the
// standard error stream, and on systems where a windowed program's standard
// error is often nowhere (Windows, started from the desktop) it is also shown
// in a message box titled `title` when the stream leads to no console, pipe
// or file. Returns once the user has closed the box.
void report_start_failure(std::string_view title, std::string_view text);

// The webview's data folder: a folder of the given name in the user's data
// directory (Linux: $XDG_DATA_HOME or ~/.local/share; Windows: the local
// application-data folder), created with missing parents when absent. An
// error is the whole description of the failure, in the platform's words.
Result<Path> webview_data_dir(std::string_view folder_name);

}  // namespace reda::platform
