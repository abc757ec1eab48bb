#include "net/request_url.h"

#include <curl/curl.h>

#include <memory>

#include "common/handle.h"
#include "common/text.h"

namespace reda::net {
namespace {

// The URL is named when it has one of its own.
ClientError unusable(std::string url = {}) { return {.kind = ClientErrorKind::builder, .url = std::move(url)}; }

using UrlHandle = Owned<CURLU, curl_url_cleanup>;

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(u, which, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
    Owned<char, curl_free> owned(raw);
    return std::string(raw);
}

// What a URL parser does to the text before reading it: leading and trailing
// controls and spaces go, tabs and line breaks anywhere go, and characters
// that may not stand in a URL are percent-encoded (non-ASCII, controls,
// spaces, quotes, angle brackets and back quotes; braces only in the path).
std::string prepared(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(e - b);
    // Percent-encoding starts after the authority, so a host stays as typed;
    // a reference without one ("/path", "page?x") is encoded throughout.
    std::size_t authority_start = std::string_view::npos;
    if (const std::size_t s = text.find("://", b); s != std::string_view::npos && s < e)
        authority_start = s + 3;
    else if (text.substr(b, 2) == "//")
        authority_start = b + 2;
    std::size_t authority_end = b;
    if (authority_start != std::string_view::npos) {
        authority_end = text.find_first_of("/?#", authority_start);
        if (authority_end == std::string_view::npos || authority_end > e) authority_end = e;
    }
    bool in_path = true;
    for (std::size_t i = b; i < e; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (i < authority_end) {
            out += static_cast<char>(c);
            continue;
        }
        if (c == '?' || c == '#') in_path = false;
        const bool encode = c < 0x20 || c == 0x20 || c == '"' || c == '<' || c == '>' || c == '`' || c >= 0x7F ||
                            (in_path && (c == '{' || c == '}'));
        if (encode) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A text that starts with a scheme ("name:"), whatever follows.
std::optional<std::string> leading_scheme(std::string_view text) {
    std::size_t i = 0;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !alpha(text[0])) return std::nullopt;
    while (i < text.size() &&
           (alpha(text[i]) || (text[i] >= '0' && text[i] <= '9') || text[i] == '+' || text[i] == '-' || text[i] == '.'))
        ++i;
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    return ascii_lowered(std::string(text.substr(0, i)));
}

bool web_scheme(const std::string& s) { return s == "http" || s == "https"; }

// Reads what is in `u` after a successful parse.
ClientResult<RequestUrl> checked(CURLU* u) {
    RequestUrl url;
    url.scheme = ascii_lowered(part(u, CURLUPART_SCHEME).value_or(""));
    auto host = part(u, CURLUPART_HOST);
    if (host && !host->empty()) {
        url.host = ascii_lowered(*host);
        // Host names compare without regard to case; write them in lower case.
        curl_url_set(u, CURLUPART_HOST, url.host.c_str(), 0);
        if (url.host.size() > 2 && url.host.front() == '[' && url.host.back() == ']')
            url.host = url.host.substr(1, url.host.size() - 2);
    }
    url.text = part(u, CURLUPART_URL, CURLU_NO_DEFAULT_PORT).value_or("");
    if (url.text.empty()) return unusable();
    if (!web_scheme(url.scheme) || url.host.empty()) return unusable(url.text);
    return url;
}

}  // namespace

ClientResult<RequestUrl> parse_request_url(std::string_view text) {
    const std::string input = prepared(text);
    UrlHandle u(curl_url());
    if (!u) return unusable();
    if (curl_url_set(u.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        // A URL of another kind ("mailto:…", "data:…") parses as a URL
        // without a host: refused, but named.
        if (auto scheme = leading_scheme(input); scheme && !web_scheme(*scheme))
            return unusable(*scheme + input.substr(scheme->size()));
        return unusable();
    }
    return checked(u.get());
}

std::optional<ClientResult<RequestUrl>> resolve_location(const RequestUrl& base, std::string_view location) {
    const std::string input = prepared(location);
    UrlHandle u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, base.text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // Setting a URL on a handle that holds one resolves it as a reference.
    if (curl_url_set(u.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        if (auto scheme = leading_scheme(input); scheme && !web_scheme(*scheme))
            return ClientResult<RequestUrl>(unusable(*scheme + input.substr(scheme->size())));
        return std::nullopt;
    }
    return checked(u.get());
}

std::string url_escaped(std::string_view text) {
    Owned<char, curl_free> escaped(curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
    return escaped ? std::string(escaped.get()) : std::string();
}

}  // namespace reda::net
