#include "core/core_output.h"

#include "platform/files.h"
#include "platform/utf8.h"

namespace reda::core {
namespace {

// How much of the log's end is read to find a run's last line: enough for
// any real message, and a bound for a core that writes one endless line.
constexpr std::size_t kLogTailBytes = 64 * 1024;

bool is_blank_line(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

std::string first_output_line(std::string_view output) {
    if (output.empty()) return "mihomo core ready";
    std::string text = platform::utf8_lossy(output);
    auto lf = text.find('\n');
    if (lf == std::string::npos) return text;
    std::size_t end = lf;
    if (end > 0 && text[end - 1] == '\r') --end;
    return text.substr(0, end);
}

std::string core_log_message(std::string_view line) {
    if (line.substr(0, 6) != "time=\"") return std::string(line);
    const auto at = line.find(" msg=\"");
    if (at == std::string_view::npos) return std::string(line);
    std::string msg;
    for (std::size_t i = at + 6; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') return msg;
        if (c == '\\' && i + 1 < line.size()) {
            const char n = line[++i];
            msg += n == 'n' ? ' ' : n == 't' ? ' ' : n;
            continue;
        }
        msg += c;
    }
    return std::string(line);  // no closing quote: not the core's log form after all
}

std::string last_output_line(std::string_view output, std::size_t limit) {
    std::string_view line;
    while (!output.empty()) {
        auto lf = output.rfind('\n');
        std::string_view candidate = lf == std::string_view::npos ? output : output.substr(lf + 1);
        if (!is_blank_line(candidate)) {
            line = candidate;
            break;
        }
        output = lf == std::string_view::npos ? std::string_view() : output.substr(0, lf);
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    // Cut before decoding would be wrong for a line that is all invalid
    // bytes (each grows to three); decode a bounded prefix, then cut at a
    // character boundary.
    const std::string message = core_log_message(line);
    std::string text = platform::utf8_lossy(std::string_view(message).substr(0, limit));
    if (text.size() > limit) {
        std::size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
    return text;
}

std::string last_log_line(const platform::Path& log, std::uint64_t offset) {
    auto tail = platform::read_file_tail(log, offset, kLogTailBytes);
    return tail ? last_output_line(*tail) : std::string();
}

std::string log_line_with(const platform::Path& log, std::uint64_t offset, std::string_view needle) {
    auto tail = platform::read_file_tail(log, offset, kLogTailBytes);
    if (!tail) return {};
    const auto at = tail->rfind(needle);
    if (at == std::string::npos) return {};
    const auto before = tail->rfind('\n', at);
    const std::size_t begin = before == std::string::npos ? 0 : before + 1;
    const auto end = tail->find('\n', at);
    return last_output_line(
        std::string_view(*tail).substr(begin, end == std::string::npos ? std::string::npos : end - begin));
}

}  // namespace reda::core
