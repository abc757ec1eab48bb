#include "platform/utf8.h"

#include <cstdint>
#include <cstring>

namespace reda::platform {
namespace {

// Index of the first byte at or after i that is not ASCII. Subscriptions are
// mostly ASCII, so whole 8-byte words are skipped at a time.
std::size_t skip_ascii(std::string_view s, std::size_t i) {
    while (i + 8 <= s.size()) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (word & 0x8080808080808080ull) break;
        i += 8;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

}  // namespace

bool utf8_valid(std::string_view s) {
    for (std::size_t i = skip_ascii(s, 0); i < s.size(); i = skip_ascii(s, i)) {
        long n = utf8_sequence_at(s, i);
        if (n < 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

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
