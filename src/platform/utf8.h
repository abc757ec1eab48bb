// UTF-8 helpers shared by both platform implementations and the host.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace reda::platform {

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool utf8_valid(std::string_view s);
// The bytes decoded as UTF-8 with every invalid sequence replaced by U+FFFD,
// the way a lossy decoder does it (one replacement per maximal invalid prefix).
std::string utf8_lossy(std::string_view s);

struct Utf8Char {
    char32_t code_point;
    std::size_t length;  // bytes of its sequence
};
// The character whose sequence starts at byte `pos`; nothing when the
// sequence there is malformed or cut short.
std::optional<Utf8Char> utf8_decode_at(std::string_view s, std::size_t pos);

}  // namespace reda::platform
