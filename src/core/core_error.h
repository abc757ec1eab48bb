// The core layer's own failures, each with one wording for the user.
#pragma once

#include <string>

namespace reda::core {

enum class CoreError {
    not_found,                // no core program anywhere the search looks
    version_check_timed_out,  // `-v` did not answer in time
    tun_held,                 // the TUN device is held by another connection
    tun_failed,               // the core could not make its TUN device
    not_confirmed,            // the core did not come up in time
    controller_unavailable,   // the core could not listen where the host told it to
};

std::string to_text(CoreError error);
// The same, followed by the core's own words when it gave any.
std::string to_text(CoreError error, const std::string& core_line);

}  // namespace reda::core
