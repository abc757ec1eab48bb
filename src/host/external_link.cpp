#include "host/external_link.h"

#include <algorithm>
#include <optional>
#include <iterator>

namespace reda::host {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

constexpr Range word_ranges[] = {
#include "host/external_link_word_ranges.inc"
};

// Decodes one UTF-8 sequence at `pos`; nothing for a malformed one, which
// then counts as neither a word character nor a line feed.
std::optional<char32_t> decode_at(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) return b0;
    int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC2 ? 1 : -1;
    if (extra < 0 || b0 > 0xF4 || pos + static_cast<std::size_t>(extra) >= s.size()) return std::nullopt;
    char32_t cp = b0 & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t min_for[] = {0, 0x80, 0x800, 0x10000};
    if (cp < min_for[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return cp;
}

std::size_t sequence_length(unsigned char b0) {
    return b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
}

}  // namespace

bool is_word_char(char32_t cp) {
    auto it = std::upper_bound(std::begin(word_ranges), std::end(word_ranges), cp,
                               [](char32_t c, const Range& r) { return c < r.first; });
    return it != std::begin(word_ranges) && cp <= std::prev(it)->last;
}

// After one of the prefixes, \w+ followed by .+ needs exactly this: a word
// character, then at least one more character that is not a line feed (the
// word run can always give back all but its first character).
bool external_link_allowed(std::string_view url) {
    static constexpr std::string_view prefixes[] = {"mailto:", "tel:", "http://", "https://"};
    for (std::string_view prefix : prefixes) {
        if (!url.starts_with(prefix)) continue;
        const std::size_t first = prefix.size();
        if (first >= url.size()) continue;
        auto cp = decode_at(url, first);
        if (!cp || !is_word_char(*cp)) continue;
        const std::size_t next = first + sequence_length(static_cast<unsigned char>(url[first]));
        if (next < url.size() && url[next] != '\n') return true;
    }
    return false;
}

}  // namespace reda::host
