// What the core wrote, read for the user: the first line of a version probe,
// and the last line of a run's log (with the log's own framing taken off).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/paths.h"

namespace reda::core {

// First line of a probe's output, decoded leniently.
std::string first_output_line(std::string_view output);

// The core logs `time="…" level=… msg="…"`: the message is what the user
// should read. Other lines are taken whole.
std::string core_log_message(std::string_view line);

// The last non-empty line of a run's output, at most `limit` bytes of valid
// UTF-8 (invalid bytes read as U+FFFD).
std::string last_output_line(std::string_view output, std::size_t limit = 300);

// The same for what a run appended to its log from `offset` on; empty when
// the log cannot be read.
std::string last_log_line(const platform::Path& log, std::uint64_t offset);

// The last line a run appended to its log from `offset` on that contains
// `needle`, as last_log_line gives it; empty when there is none.
std::string log_line_with(const platform::Path& log, std::uint64_t offset, std::string_view needle);

}  // namespace reda::core
