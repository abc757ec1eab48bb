#include "core/control_lock.h"

#include <array>

#include "platform/platform.h"

namespace reda::core {
namespace {

// The top-level keys whose values the host sets.
// The control interface's own keys among them: the host chooses where its core
// listens, and no second listener (TLS, a socket or a pipe, which the core
// serves without the secret) is opened beside it.
constexpr std::array<std::string_view, 7> kHostKeys = {"secret",
                                                       "external-controller-cors",
                                                       "profile",
                                                       "external-controller",
                                                       "external-controller-tls",
                                                       "external-controller-unix",
                                                       "external-controller-pipe"};

// An origin a browser can never send: every serialized origin holds "://" or
// is "null". An empty list would not do: the core reads it as every origin.
constexpr std::string_view kHostLines =
    "external-controller-cors:\n"
    "  allow-origins:\n"
    "    - 'no-origin'\n"
    "  allow-private-network: false\n"
    "profile:\n"
    "  store-selected: false\n";

// Whether a line starts a top-level entry under one of the host's keys.
bool host_key_line(std::string_view line) {
    for (auto key : kHostKeys) {
        if (line.size() > key.size() && line.substr(0, key.size()) == key) {
            const auto rest = line.substr(key.size());
            const auto colon = rest.find_first_not_of(" \t");
            if (colon != std::string_view::npos && rest[colon] == ':') return true;
        }
    }
    return false;
}

// Lines that belong to the entry above them: indented, empty, comments, and
// the items of a list written at the key's own indentation.
bool continues_entry(std::string_view line) {
    return line.empty() || line.front() == ' ' || line.front() == '\t' || line.front() == '#' || line == "\r" ||
           line == "-" || line.rfind("- ", 0) == 0 || line.rfind("-\r", 0) == 0;
}

}  // namespace

Result<std::string> new_control_secret() {
    auto bytes = platform::secure_random_bytes(16);
    if (!bytes) return Error{bytes.error()};
    static constexpr char hex[] = "0123456789abcdef";
    std::string secret;
    for (unsigned char b : *bytes) {
        secret.push_back(hex[b >> 4]);
        secret.push_back(hex[b & 0xF]);
    }
    return secret;
}

std::string locked_config(std::string_view config, std::string_view secret, std::string_view controller) {
    std::string out;
    out.reserve(config.size() + kHostLines.size() + 64);
    bool skipping = false;
    std::size_t at = 0;
    while (at < config.size()) {
        auto lf = config.find('\n', at);
        const std::size_t end = lf == std::string_view::npos ? config.size() : lf + 1;
        std::string_view line = config.substr(at, end - at);
        std::string_view bare = line;
        if (!bare.empty() && bare.back() == '\n') bare.remove_suffix(1);
        if (skipping && !continues_entry(bare)) skipping = false;
        if (!skipping && host_key_line(bare)) skipping = true;
        if (!skipping) out.append(line);
        at = end;
    }
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += "external-controller: ";
    out += controller;
    out += "\n";
    out += "secret: '";
    out += secret;
    out += "'\n";
    out += kHostLines;
    return out;
}

}  // namespace reda::core
