// UTF-8 helpers shared by both platform implementations and the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reda::platform {

// Length of the well-formed sequence starting at byte i, or the length of the
// maximal invalid prefix there as a negative number (at least -1). Inline:
// long texts are checked one character at a time.
inline long utf8_sequence_at(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t c = b(i);
    if (c < 0x80) return 1;
    std::size_t need;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return -static_cast<long>(k);
        const std::uint8_t d = b(i + k);
        const std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (d < l || d > h) return -static_cast<long>(k);
    }
    return static_cast<long>(need + 1);
}

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool utf8_valid(std::string_view s);

// How far the bytes are well-formed UTF-8: the length of the longest prefix
// made of whole sequences, and whether what follows is malformed rather than
// a sequence cut short by the end of `s` (text checked as it arrives).
struct Utf8Prefix {
    std::size_t length;
    bool malformed;
};
Utf8Prefix utf8_valid_prefix(std::string_view s);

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
