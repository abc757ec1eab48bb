// Whole small files: written at once, sized, read from the end, removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/paths.h"

namespace reda::platform {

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

}  // namespace reda::platform
