#include <cstdio>
#include <string>

#include "platform/desktop.h"

namespace reda::platform {

// A program started from a desktop session keeps its standard error in the
// session's log; nothing more is shown.
void report_start_failure(std::string_view, std::string_view text) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

}  // namespace reda::platform
