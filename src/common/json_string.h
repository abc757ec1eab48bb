// Writes text as a JSON string: the two-character escapes for quote,
// backslash, backspace, form feed, line feed, carriage return and tab,
// \u00XX for the other control characters, every other byte as it is. Plain
// bytes are found sixteen at a time and handed to `put` in whole runs, so long
// texts cost little more than a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/byte_scan.h"

namespace reda {

namespace json_string_detail {

inline bool special(unsigned char b) { return b < 0x20 || b == '"' || b == '\\'; }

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

// Writes the text's bytes as the inside of a JSON string, escaped, without
// the quotes. Bytes from 0x80 up pass as they are: the caller has checked
// them as UTF-8, or takes the text byte for byte.
template <class Put>
void write_json_chars(std::string_view s, Put&& put) {
    using namespace json_string_detail;
    const char* p = s.data();
    const char* const end = p + s.size();
    const char* run = p;  // start of bytes not yet written
    while (p < end) {
        // Skip plain bytes: whole blocks while sixteen remain, then singly.
        while (end - p >= static_cast<std::ptrdiff_t>(byte_scan::kBlock)) {
            const std::size_t k = byte_scan::first_json_special(p);
            p += k;
            if (k < byte_scan::kBlock) break;
        }
        while (p < end && !special(static_cast<unsigned char>(*p))) ++p;
        if (p == end) break;
        if (p > run) put(std::string_view(run, static_cast<std::size_t>(p - run)));
        char u[6];
        put(escape_of(*p, u));
        run = ++p;
    }
    if (end > run) put(std::string_view(run, static_cast<std::size_t>(end - run)));
}

// The same with the quotes: a whole JSON string.
template <class Put>
void write_json_string(std::string_view s, Put&& put) {
    put(std::string_view("\"", 1));
    write_json_chars(s, put);
    put(std::string_view("\"", 1));
}

}  // namespace reda
