// Running a small tool to its end: quietly, or with its output read.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace reda::platform {

// Runs a program with stdout/stderr discarded and stdin inherited, waits up
// to `limit` (no tool is waited for without one: a negative limit is no time
// at all), and returns its exit code. A tool still running after `limit` is
// ended, and that is the failure.
Result<int> run_quiet(std::string_view program, const std::vector<std::string>& args, std::chrono::milliseconds limit);
// The failure text of a tool that had to be ended after `limit`.
std::string tool_timed_out_text(std::string_view program, std::chrono::milliseconds limit);
// Whether run_quiet's `run` of `program` failed because the tool had to be
// ended at `limit` (a hang), rather than because it could not be started.
bool ended_at_limit(const Result<int>& run, std::string_view program, std::chrono::milliseconds limit);

struct Captured {
    int exit_code = 0;
    std::string out;
    std::string err;
};
// Runs a program with stdin from the null device and both outputs read
// through pipes at the same time. When it has not exited after `limit` (a
// negative limit is no time at all), it is ended and `timed_out` is set; other
// failures carry the system error text.
struct CaptureOutcome {
    std::optional<Captured> captured;
    bool timed_out = false;
    std::string error;
};
CaptureOutcome run_capture(std::string_view program, const std::vector<std::string>& args,
                           std::chrono::milliseconds limit);

}  // namespace reda::platform
