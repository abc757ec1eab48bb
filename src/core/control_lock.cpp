#include "core/control_lock.h"

#include <array>

#include "core/config_text.h"
#include "platform/system.h"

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

bool host_key(std::string_view key) {
    for (auto k : kHostKeys)
        if (key == k) return true;
    return false;
}

std::string locked_config(std::string_view config, std::string_view secret, std::string_view controller) {
    std::string out;
    out.reserve(config.size() + kHostLines.size() + 64);
    for (const auto& entry : top_level_entries(config))
        if (!host_key(entry.key)) out.append(entry.text);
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
