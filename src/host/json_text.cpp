/*
 * Writes a JSON value as compact text through a 64 KiB buffer into a sink. put_value recurses
 * through objects and arrays, and put_string copies strings in long runs, testing eight bytes at a
 * time for anything that must be escaped. The buffer lives for one write_json call and its
 * destructor delivers the final piece, so json_text has the whole text once write_json returns.
 */
#include "host/json_text.h"

#include <cstdint>
#include <cstring>

#include "platform/utf8.h"

namespace reda::host {
namespace {

constexpr std::uint64_t ones = 0x0101010101010101ull;
constexpr std::uint64_t highs = 0x8080808080808080ull;

// Non-zero when one of the eight bytes is below 0x20, a quote or a
// backslash: the bytes a JSON string cannot hold as they are.
std::uint64_t needs_escape(std::uint64_t w) {
    // Subtracting one sets the top bit of a zero byte, and ~v discards bytes that had it already.
    // A borrow can also mark the byte above a real match, so only zero against non-zero is
    // reliable, not which byte is marked.
    auto zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    // The xor turns a wanted character into a zero byte. For control bytes, 0x1F - 0x20 wraps to
    // 0xFF and is marked, while 0x41 - 0x20 = 0x21 is not; ~w keeps UTF-8 bytes from 0x80 up
    // unmarked.
    return ((w - ones * 0x20) & ~w & highs) | zero_byte(w ^ (ones * '"')) | zero_byte(w ^ (ones * '\\'));
}

// Collects output and hands it on in large pieces.
class Buffered {
public:
    explicit Buffered(const TextSink& sink) : sink_(sink) {}
    ~Buffered() { flush(); }

    void put(std::string_view s) {
        if (s.size() > kSize - used_) {
            flush();
            if (s.size() >= kSize) {
                sink_(s);
                return;
            }
        }
        std::memcpy(buf_ + used_, s.data(), s.size());
        used_ += s.size();
    }
    void put(char c) {
        if (used_ == kSize) flush();
        buf_[used_++] = c;
    }
    void flush() {
        if (used_ > 0) sink_(std::string_view(buf_, used_));
        used_ = 0;
    }

private:
    static constexpr std::size_t kSize = 64 * 1024;
    const TextSink& sink_;
    std::size_t used_ = 0;
    char buf_[kSize];
};

void put_escaped(Buffered& out, char c) {
    switch (c) {
        case '"': out.put("\\\""); return;
        case '\\': out.put("\\\\"); return;
        case '\b': out.put("\\b"); return;
        case '\f': out.put("\\f"); return;
        case '\n': out.put("\\n"); return;
        case '\r': out.put("\\r"); return;
        case '\t': out.put("\\t"); return;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            const auto b = static_cast<unsigned char>(c);
            const char u[6] = {'\\', 'u', '0', '0', hex[b >> 4], hex[b & 15]};
            out.put(std::string_view(u, 6));
        }
    }
}

void put_string(Buffered& out, const std::string& s) {
    if (!platform::utf8_valid(s)) {
        // Rare: let the library apply its replacement rules.
        out.put(Json(s).dump(-1, ' ', false, Json::error_handler_t::replace));
        return;
    }
    out.put('"');
    const char* p = s.data();
    const char* const end = p + s.size();
    // For ab"c the run ab is written when the quote is met, then the escape, and the run restarts
    // at c, which goes out after the loop.
    const char* run = p;  // start of bytes not yet written
    while (p < end) {
        // With fewer than eight bytes left the word load would read past the end, so the tail goes
        // byte by byte.
        if (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if (needs_escape(w) == 0) {
                p += 8;
                continue;
            }
        }
        // A marked word is not skipped: one byte is handled, then the word test is tried again
        // from the next.
        const auto b = static_cast<unsigned char>(*p);
        if (b < 0x20 || b == '"' || b == '\\') {
            out.put(std::string_view(run, static_cast<std::size_t>(p - run)));
            put_escaped(out, *p);
            run = p + 1;
        }
        ++p;
    }
    out.put(std::string_view(run, static_cast<std::size_t>(end - run)));
    out.put('"');
}

void put_value(Buffered& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::string: put_string(out, v.get_ref<const std::string&>()); return;
        case Json::value_t::object: {
            out.put('{');
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out.put(',');
                first = false;
                put_string(out, it.key());
                out.put(':');
                put_value(out, it.value());
            }
            out.put('}');
            return;
        }
        case Json::value_t::array: {
            out.put('[');
            bool first = true;
            for (const auto& item : v) {
                if (!first) out.put(',');
                first = false;
                put_value(out, item);
            }
            out.put(']');
            return;
        }
        // Numbers, booleans and null are short, so the library formats them.
        default: out.put(v.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

}  // namespace

void write_json(const Json& value, const TextSink& sink) {
    Buffered out(sink);
    put_value(out, value);
}

std::string json_text(const Json& value) {
    std::string text;
    write_json(value, [&](std::string_view piece) { text.append(piece); });
    return text;
}

}  // namespace reda::host
