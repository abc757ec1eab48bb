// UTF-8 helpers shared by both platform implementations and the host.
#pragma once

#include <string>
#include <string_view>

namespace reda::platform {

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool utf8_valid(std::string_view s);
// The bytes decoded as UTF-8 with every invalid sequence replaced by U+FFFD,
// the way a lossy decoder does it (one replacement per maximal invalid prefix).
std::string utf8_lossy(std::string_view s);

}  // namespace reda::platform
