// Writes text as a JSON string: the two-character escapes for quote,
// backslash, backspace, form feed, line feed, carriage return and tab,
// \u00XX for the other control characters, every other byte as it is (the
// caller hands in valid UTF-8). Runs of plain bytes are found eight at a time
// and handed to `put` whole, so long texts cost little more than a copy.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace reda {

namespace json_string_detail {

constexpr std::uint64_t ones = 0x0101010101010101ull;
constexpr std::uint64_t highs = 0x8080808080808080ull;

// Non-zero when one of the eight bytes is below 0x20, a quote or a backslash.
constexpr std::uint64_t needs_escape(std::uint64_t w) {
    auto zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    return ((w - ones * 0x20) & ~w & highs) | zero_byte(w ^ (ones * '"')) | zero_byte(w ^ (ones * '\\'));
}

inline std::string_view escape_of(char c, char (&u)[6]) {
    switch (c) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '\b': return "\\b";
        case '\f': return "\\f";
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            const auto b = static_cast<unsigned char>(c);
            u[0] = '\\', u[1] = 'u', u[2] = '0', u[3] = '0', u[4] = hex[b >> 4], u[5] = hex[b & 15];
            return std::string_view(u, 6);
        }
    }
}

}  // namespace json_string_detail

// `put` takes a std::string_view; it is called with the pieces in order.
template <class Put>
void write_json_string(std::string_view s, Put&& put) {
    using namespace json_string_detail;
    put(std::string_view("\"", 1));
    const char* p = s.data();
    const char* const end = p + s.size();
    const char* run = p;  // start of bytes not yet written
    while (p < end) {
        if (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if (needs_escape(w) == 0) {
                p += 8;
                continue;
            }
        }
        const auto b = static_cast<unsigned char>(*p);
        if (b < 0x20 || b == '"' || b == '\\') {
            if (p > run) put(std::string_view(run, static_cast<std::size_t>(p - run)));
            char u[6];
            put(escape_of(*p, u));
            run = p + 1;
        }
        ++p;
    }
    if (end > run) put(std::string_view(run, static_cast<std::size_t>(end - run)));
    put(std::string_view("\"", 1));
}

}  // namespace reda
