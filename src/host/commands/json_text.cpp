/*
 * Turns a JSON value into compact text by walking it recursively and handing the text to a sink in
 * pieces. write_json keeps one Buffered on its stack for the call; put_value writes the structure
 * and put_string the strings and keys, both through that buffer, and the last piece leaves when it
 * is destroyed. json_text is the same walk with a sink that appends to a string.
 */
#include "host/commands/json_text.h"

#include <cstring>

#include "common/json_string.h"
#include "platform/utf8.h"

namespace reda::host {
namespace {

// Collects output and hands it on in large pieces.
class Buffered {
public:
    explicit Buffered(const TextSink& sink) : sink_(sink) {}
    // The last partial piece reaches the sink here, so the sink, held by reference, must outlive
    // this object.
    ~Buffered() { flush(); }

    void put(std::string_view s) {
        // Held bytes go out first to keep the order. With 65,000 of 65,536 bytes held, a
        // 1,000-byte piece flushes and then starts at offset 0; a piece of 64 KiB or more goes to
        // the sink uncopied.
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

void put_string(Buffered& out, const std::string& s) {
    auto sequence = [](std::string_view text, std::size_t i) {
        const long n = platform::utf8_sequence_at(text, i);
        return n > 0 ? static_cast<std::size_t>(n) : std::size_t{0};
    };
    const std::size_t written = write_json_string_checked(
        s, [&](std::string_view piece) { out.put(piece); }, sequence);
    if (written == s.size()) return;
    // Rare: the text stops being UTF-8. The library's replacement rules
    // finish it; they start afresh on a character boundary, so the result is
    // the same as the library's for the whole text.
    const std::string rest = Json(s.substr(written)).dump(-1, ' ', false, Json::error_handler_t::replace);
    // The remainder's own opening quote is dropped, because the string is already open; its
    // closing quote ends the whole string.
    out.put(std::string_view(rest).substr(1));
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
