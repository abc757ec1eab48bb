// How the core layer failed, and the one place that turns that into the
// user's words. Callers decide by the kind; the page reads only the text.
#pragma once

#include <string>

#include "common/result.h"

namespace reda::core {

enum class CoreErrorKind {
    not_found,                // no core program anywhere the search looks
    refused_by_group,         // only the members of `subject` may run the core at `path`
    no_capability,            // the core at `path` lacks the network capabilities TUN needs
    no_geodata,               // the files `detail` are nowhere; they go into `path`
    geodata_copy,             // the file `subject` could not be copied: `detail` is the system's text
    file,                     // a file or folder operation failed: `detail` is the system's text
    start,                    // the core could not be started: `detail` is the system's text
    version_check_timed_out,  // `-v` did not answer in time
    controller_unreachable,   // nothing answered on the control address
    controller_timed_out,     // the control interface did not answer in time
    controller_unavailable,   // the core could not listen where the host told it to
    tun_held,                 // the TUN device is held by another connection
    tun_failed,               // the core could not make its TUN device
    not_confirmed,            // the core did not come up in time
};

struct CoreError {
    CoreErrorKind kind;
    std::string detail{};   // the system's text or the core's own line, where the kind has one
    std::string path{};     // the core or folder the kind names
    std::string subject{};  // the group or file the kind names

    std::string text() const;
};

// The kind as the page reads it: its name in the code, "tun_held" and so on.
const char* kind_name(CoreErrorKind kind);

template <class T>
using CoreResult = Outcome<T, CoreError>;

}  // namespace reda::core
