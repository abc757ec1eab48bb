#include "platform/utf8.h"

#include <cstdint>

#include "common/byte_scan.h"

namespace reda::platform {
namespace {

using byte_scan::kBlock;

// Index of the first byte at or after i that is not ASCII, found sixteen
// bytes at a time: subscriptions are mostly ASCII.
std::size_t skip_ascii(std::string_view s, std::size_t i) {
    while (i + kBlock <= s.size()) {
        const std::size_t k = byte_scan::first_non_ascii(s.data() + i);
        i += k;
        if (k < kBlock) return i;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

// Index of the first byte at or after i that does not start a three-byte
// character whose lead allows any continuation bytes (E1 to EC, EE, EF): runs
// of them, most Chinese, Japanese and Korean text, skip the general decoder.
std::size_t skip_common_three_byte(std::string_view s, std::size_t i) {
    const auto* u = reinterpret_cast<const unsigned char*>(s.data());
    while (i + 3 <= s.size() && u[i] >= 0xE1 && u[i] <= 0xEF && u[i] != 0xED && (u[i + 1] & 0xC0) == 0x80 &&
           (u[i + 2] & 0xC0) == 0x80)
        i += 3;
    return i;
}

}  // namespace

// One sequence at a time between runs of ASCII and of common three-byte
// characters.
Utf8Prefix utf8_valid_prefix(std::string_view s) {
    for (std::size_t i = skip_ascii(s, 0); i < s.size(); i = skip_ascii(s, i)) {
        i = skip_common_three_byte(s, i);
        if (i == s.size() || static_cast<unsigned char>(s[i]) < 0x80) continue;
        const long n = utf8_sequence_at(s, i);
        if (n < 0) {
            // A good lead byte whose sequence runs into the end is only cut
            // short; anything else is malformed already.
            const auto lead = static_cast<unsigned char>(s[i]);
            const bool cut_short = lead >= 0xC2 && lead <= 0xF4 && i + static_cast<std::size_t>(-n) == s.size();
            return {i, !cut_short};
        }
        i += static_cast<std::size_t>(n);
    }
    return {s.size(), false};
}

bool utf8_valid(std::string_view s) { return utf8_valid_prefix(s).length == s.size(); }

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t run = 0;  // start of the pending run of valid bytes
    std::size_t i = 0;
    while ((i = skip_ascii(s, i)) < s.size()) {
        long n = utf8_sequence_at(s, i);
        if (n > 0) {
            i += static_cast<std::size_t>(n);
            continue;
        }
        out.append(s.substr(run, i - run));
        out.append("\xEF\xBF\xBD");
        i += static_cast<std::size_t>(-n);
        run = i;
    }
    out.append(s.substr(run));
    return out;
}

std::optional<Utf8Char> utf8_decode_at(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return std::nullopt;
    const long n = utf8_sequence_at(s, pos);
    if (n < 0) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(s[pos]);
    static constexpr unsigned char lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t cp = b0 & lead_bits[n];
    for (long k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
    return Utf8Char{cp, static_cast<std::size_t>(n)};
}

}  // namespace reda::platform
