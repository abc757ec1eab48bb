// Finding a program the way the system would start it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"

namespace reda::platform {

// Program search for a program text: a text with a directory part is used as
// given (Windows: with ".exe" tried first when missing); a bare name is looked
// up in the executable's directory, then the system's places (PATH).
std::optional<Path> find_program(std::string_view program);

// Whether a bare program name can be found by the system's own search
// (Windows: `where NAME` exits 0 within `limit`; POSIX: an executable file on
// PATH). Nothing when the search had to be ended after `limit`.
std::optional<bool> program_on_search_path(std::string_view name, std::chrono::milliseconds limit);

// The file names a program of this name may have, in the order they are
// tried: the name itself, and where programs carry a suffix, the name with it.
std::vector<std::string> program_file_names(std::string_view name);

}  // namespace reda::platform
