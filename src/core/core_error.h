// The core layer's own failures, each with one wording for the user.
#pragma once

#include <string>

namespace reda::core {

enum class CoreError {
    not_found,                // no core program anywhere the search looks
    version_check_timed_out,  // `-v` did not answer in time
};

std::string to_text(CoreError error);

}  // namespace reda::core
