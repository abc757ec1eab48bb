#include "host/commands/json_writer.h"

#include <cstring>

#include "common/json_string.h"
#include "platform/utf8.h"

namespace reda::host {
namespace {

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

// Strings are checked as UTF-8 a piece at a time, and each piece is escaped
// while it is still in the cache: a long text is read from memory once.
void put_string(Buffered& out, const std::string& s) {
    constexpr std::size_t kPiece = 64 * 1024;
    auto put = [&](std::string_view piece) { out.put(piece); };
    out.put('"');
    std::string_view rest(s);
    while (!rest.empty()) {
        const std::string_view piece = rest.substr(0, kPiece);
        const bool last = piece.size() == rest.size();
        const auto valid = platform::utf8_valid_prefix(piece);
        write_json_chars(piece.substr(0, valid.length), put);
        rest.remove_prefix(valid.length);
        // A sequence cut short by the end of a piece is checked whole with
        // the next one; cut short by the end of the text, it is malformed.
        if (valid.malformed || (last && !rest.empty())) {
            // Rare: the text stops being UTF-8. The library's replacement
            // rules finish it; they start afresh on a character boundary,
            // so the result is the same as the library's for the whole text.
            const std::string tail = Json(std::string(rest)).dump(-1, ' ', false, Json::error_handler_t::replace);
            out.put(std::string_view(tail).substr(1));
            return;
        }
    }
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
        default: out.put(v.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

}  // namespace

void write_json(const Json& value, const TextSink& sink) {
    Buffered out(sink);
    put_value(out, value);
}

std::string compact_json(const Json& value) {
    std::string text;
    write_json(value, [&](std::string_view piece) { text.append(piece); });
    return text;
}

}  // namespace reda::host
