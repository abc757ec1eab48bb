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

// Length of the valid sequence starting at i, or the length of the maximal
// invalid prefix as a negative number (at least -1).
long sequence_at(std::string_view s, std::size_t i) {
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

}  // namespace

bool utf8_valid(std::string_view s) {
    for (std::size_t i = skip_ascii(s, 0); i < s.size(); i = skip_ascii(s, i)) {
        long n = sequence_at(s, i);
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
        long n = sequence_at(s, i);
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
    const long n = sequence_at(s, pos);
    if (n < 0) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(s[pos]);
    static constexpr unsigned char lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t cp = b0 & lead_bits[n];
    for (long k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
    return Utf8Char{cp, static_cast<std::size_t>(n)};
}

}  // namespace reda::platform
