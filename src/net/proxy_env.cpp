#include "net/proxy_env.h"

#include <array>
#include <optional>
#include <vector>

#include "common/text.h"
#include "platform/platform.h"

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

std::string trimmed(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

// An IP address as 16 bytes (IPv4 mapped), with the prefix length that a
// whole address has.
struct Address {
    std::array<unsigned char, 16> bytes{};
    int bits = 0;
};

std::optional<std::array<unsigned char, 4>> ipv4(std::string_view text) {
    std::array<unsigned char, 4> out{};
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
        const std::size_t start = i;
        int value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
            value = value * 10 + (text[i++] - '0');
        if (i == start || value > 255) return std::nullopt;
        out[part] = static_cast<unsigned char>(value);
    }
    if (i != text.size()) return std::nullopt;
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // the text is lower case already
}

// An IPv6 address in its text forms: hex groups, one "::" at most, and an
// optional dotted IPv4 tail.
std::optional<std::array<unsigned char, 16>> ipv6(std::string_view text) {
    std::vector<unsigned> head, tail;
    bool gap = false;
    std::vector<unsigned>* groups = &head;
    std::size_t i = 0;
    if (text.substr(0, 2) == "::") {
        gap = true;
        groups = &tail;
        i = 2;
    }
    while (i < text.size()) {
        const std::size_t start = i;
        unsigned value = 0;
        while (i < text.size() && hex_digit(text[i]) >= 0 && i - start < 4) value = value * 16 + hex_digit(text[i++]);
        if (i < text.size() && text[i] == '.') {  // dotted IPv4 tail
            auto v4 = ipv4(text.substr(start));
            if (!v4) return std::nullopt;
            groups->push_back(((*v4)[0] << 8) | (*v4)[1]);
            groups->push_back(((*v4)[2] << 8) | (*v4)[3]);
            i = text.size();
            break;
        }
        if (i == start) return std::nullopt;
        groups->push_back(value);
        if (i == text.size()) break;
        if (text[i] != ':') return std::nullopt;
        ++i;
        if (i < text.size() && text[i] == ':') {
            if (gap) return std::nullopt;
            gap = true;
            groups = &tail;
            ++i;
        } else if (i == text.size()) {
            return std::nullopt;
        }
    }
    const std::size_t n = head.size() + tail.size();
    if (gap ? n > 7 : n != 8) return std::nullopt;
    std::array<unsigned char, 16> out{};
    auto put = [&](std::size_t at, unsigned g) {
        out[2 * at] = static_cast<unsigned char>(g >> 8);
        out[2 * at + 1] = static_cast<unsigned char>(g & 0xFF);
    };
    for (std::size_t k = 0; k < head.size(); ++k) put(k, head[k]);
    for (std::size_t k = 0; k < tail.size(); ++k) put(8 - tail.size() + k, tail[k]);
    return out;
}

std::optional<Address> address(const std::string& text) {
    Address a;
    if (auto v4 = ipv4(text)) {
        a.bytes[10] = a.bytes[11] = 0xFF;
        for (int k = 0; k < 4; ++k) a.bytes[12 + k] = (*v4)[k];
        a.bits = 32;
        return a;
    }
    if (auto v6 = ipv6(text)) {
        a.bytes = *v6;
        a.bits = 128;
        return a;
    }
    return std::nullopt;
}

bool same_prefix(const Address& a, const Address& b, int bits) {
    for (int i = 0; i < 128 && bits > 0; i += 8, bits -= 8) {
        const unsigned char mask = bits >= 8 ? 0xFF : static_cast<unsigned char>(0xFF << (8 - bits));
        if ((a.bytes[i / 8] & mask) != (b.bytes[i / 8] & mask)) return false;
    }
    return true;
}

bool entry_matches(std::string entry, const std::string& host, const std::optional<Address>& host_ip) {
    if (entry == "*") return true;
    if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
    if (auto slash = entry.find('/'); slash != std::string::npos) {
        auto net = address(entry.substr(0, slash));
        const std::string len = entry.substr(slash + 1);
        if (!net || !host_ip || len.empty() || len.size() > 3 ||
            len.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const int prefix = std::stoi(len) + (net->bits == 32 ? 96 : 0);
        return prefix <= 128 && same_prefix(*net, *host_ip, prefix);
    }
    if (auto ip = address(entry)) return host_ip && same_prefix(*ip, *host_ip, 128);
    if (host_ip) return false;
    if (entry.rfind("*.", 0) == 0) entry.erase(0, 1);
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) return false;
    if (host == entry) return true;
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
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        std::string entry = ascii_lowered(trimmed(list.substr(start, comma - start)));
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
    if (!chosen) chosen = first_set({"ALL_PROXY", "all_proxy"});
    return chosen ? proxy_url(*chosen) : "";
}

}  // namespace reda::net
