// What a program asks of the system besides files and processes: secure
// random bytes, memory hints.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "common/result.h"

namespace reda::platform {

// `count` bytes from the system's secure random source (Linux: getrandom;
// Windows: the system-preferred generator of BCrypt), for secrets.
Result<std::string> secure_random_bytes(std::size_t count);

// Tells the system that a freshly reserved buffer of this size is about to be
// filled from start to end (a download body), so it may back it with large
// pages and make the rest present at once, sparing a fault per page. A hint
// only: nothing changes if ignored.
void advise_bulk_fill(void* data, std::size_t size);

}  // namespace reda::platform
