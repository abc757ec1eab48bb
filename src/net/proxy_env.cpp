/*
 * Decides from environment variables which proxy a request goes through, or none. proxy_for asks
 * the exclusion list first, and a match there ends the search before a proxy variable is read.
 * Otherwise the request's scheme picks the variable, with a general one as fallback. The list
 * check walks comma-separated entries and stops at the first that matches. Hosts and entries that
 * parse as IP addresses are brought to one 16-byte form, so a single prefix comparison serves both
 * families. No state is kept, so each call sees the environment as it then is.
 */
#include "net/proxy_env.h"

#include <array>
#include <optional>

#include "common/text.h"
#include "platform/network.h"
#include "platform/paths.h"

namespace reda::net {
namespace {

// The first of the names that is set to a non-empty value.
std::optional<std::string> first_set(std::initializer_list<const char*> names) {
    for (const char* n : names) {
        auto v = platform::env_var(n);
        if (v && !v->empty()) return v;
    }
    return std::nullopt;
}

// An IP address as 16 bytes (IPv4 mapped), with the prefix length that a
// whole address has.
struct Address {
    std::array<unsigned char, 16> bytes{};
    // 32 or 128; entry_matches uses it to tell which family a CIDR length counts in.
    int bits = 0;
};

std::optional<Address> address(const std::string& text) {
    Address a;
    if (auto v4 = platform::ipv4_address(text)) {
        a.bytes[10] = a.bytes[11] = 0xFF;
        for (int k = 0; k < 4; ++k) a.bytes[12 + k] = (*v4)[k];
        a.bits = 32;
        return a;
    }
    if (auto v6 = platform::ipv6_address(text)) {
        a.bytes = *v6;
        a.bits = 128;
        return a;
    }
    return std::nullopt;
}

// Compares whole bytes, then the leading bits of the last one. For 108 bits, 13 bytes must be
// equal and the 14th is masked with 0xF0.
bool same_prefix(const Address& a, const Address& b, int bits) {
    for (int i = 0; i < 128 && bits > 0; i += 8, bits -= 8) {
        const unsigned char mask = bits >= 8 ? 0xFF : static_cast<unsigned char>(0xFF << (8 - bits));
        if ((a.bytes[i / 8] & mask) != (b.bytes[i / 8] & mask)) return false;
    }
    return true;
}

bool entry_matches(std::string entry, const std::string& host, const std::optional<Address>& host_ip) {
    if (entry == "*") return true;
    // Brackets go first because the address parser takes "::1", not "[::1]".
    if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
    if (auto slash = entry.find('/'); slash != std::string::npos) {
        auto net = address(entry.substr(0, slash));
        const std::string len = entry.substr(slash + 1);
        // At most three digits, so std::stoi below can neither throw nor overflow.
        if (!net || !host_ip || len.empty() || len.size() > 3 ||
            len.find_first_not_of("0123456789") != std::string::npos)
            return false;
        // An IPv4 length counts from byte 12 of the mapped form: /8 becomes 104, and /33 becomes
        // 129, which is refused.
        const int prefix = std::stoi(len) + (net->bits == 32 ? 96 : 0);
        return prefix <= 128 && same_prefix(*net, *host_ip, prefix);
    }
    if (auto ip = address(entry)) return host_ip && same_prefix(*ip, *host_ip, 128);
    if (host_ip) return false;
    if (entry.rfind("*.", 0) == 0) entry.erase(0, 1);
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) return false;
    if (host == entry) return true;
    // The dot check keeps "example.com" from matching "notexample.com".
    return host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
           host[host.size() - entry.size() - 1] == '.';
}

// A proxy value without a scheme means an HTTP proxy.
std::string proxy_url(const std::string& value) {
    return value.find("://") == std::string::npos ? "http://" + value : value;
}

}  // namespace

bool no_proxy_matches(std::string_view list, std::string_view host_text) {
    std::string host = ascii_lowered(std::string(host_text));
    while (!host.empty() && host.back() == '.') host.pop_back();
    const auto host_ip = address(host);
    std::size_t start = 0;
    // After the last entry, start becomes size + 1, which ends the loop.
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        const std::string_view raw = list.substr(start, comma - start);
        // Entries are trimmed of spaces and tabs only: one holding a line
        // break anywhere names no host.
        const bool line_break = raw.find_first_of("\r\n") != std::string_view::npos;
        std::string entry = line_break ? std::string() : ascii_lowered(std::string(trim(raw)));
        while (!entry.empty() && entry.back() == '.') entry.pop_back();
        if (!entry.empty() && entry_matches(entry, host, host_ip)) return true;
        start = comma + 1;
    }
    return false;
}

std::string proxy_for(const RequestUrl& url) {
    if (auto no_proxy = first_set({"NO_PROXY", "no_proxy"}); no_proxy && no_proxy_matches(*no_proxy, url.host))
        return "";
    std::optional<std::string> chosen;
    if (url.scheme == "https") {
        chosen = first_set({"HTTPS_PROXY", "https_proxy"});
    } else if (!platform::env_var("REQUEST_METHOD")) {
        chosen = first_set({"HTTP_PROXY", "http_proxy"});
    }
    // Also reached for plain HTTP when REQUEST_METHOD is set.
    if (!chosen) chosen = first_set({"ALL_PROXY", "all_proxy"});
    return chosen ? proxy_url(*chosen) : "";
}

}  // namespace reda::net
