#include "host/app/external_link.h"

#include <algorithm>
#include <optional>
#include <iterator>

#include "platform/utf8.h"

namespace reda::host {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

constexpr Range word_ranges[] = {
#include "host/app/external_link_word_ranges.inc"
};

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
        const auto ch = platform::utf8_decode_at(url, first);
        if (!ch || !is_word_char(ch->code_point)) continue;
        const std::size_t next = first + ch->length;
        if (next < url.size() && url[next] != '\n') return true;
    }
    return false;
}

}  // namespace reda::host
