// The lock on a core's control interface. Every configuration the host
// starts a core with carries a secret of its own, drawn afresh for that
// start, and a cross-origin policy that grants no web page anything: the
// core runs with administrator rights, and its control interface can change
// where all of the user's traffic goes. The secret stays in the host's memory
// and in the configuration file (private to the user); it is never logged,
// shown or handed to the page.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace reda::core {

// 16 bytes from the system's secure random source, as 32 hex digits.
Result<std::string> new_control_secret();

// The configuration text with the host's lines at its end: the address its
// control interface listens on (loopback, chosen by the host), the secret, a
// cross-origin policy with no origin and no private-network access, and no
// selection kept by the core across starts (the node the page puts first is
// the one in use after every start). Top-level entries of the page's text
// under the keys the host sets are left out, so the host's values hold and
// no key appears twice (the core refuses a text with a repeated key).
std::string locked_config(std::string_view config, std::string_view secret, std::string_view controller);

// Whether a top-level key is one whose value the host sets.
bool host_key(std::string_view key);

}  // namespace reda::core
