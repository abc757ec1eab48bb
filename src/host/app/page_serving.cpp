/*
 * Maps a request path to one asset and its content type. serve_page_path decodes the path, tries a
 * fixed list of keys through the lookup and returns the first hit. address_path cuts the path out
 * of a full address and leaves it encoded, because serve_page_path decodes it: decoding twice
 * would turn "%2541" into "A" instead of "%41".
 */
#include "host/app/page_serving.h"

#include "host/app/assets.h"

namespace reda::host {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: in "%41" i + 2 is 2, below the size 3, and 4 * 16
        // + 1 gives 65, "A". A cut-off "%4" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string_view address_path(std::string_view address) {
    auto scheme_end = address.find("://");
    if (scheme_end == std::string_view::npos) return {};
    std::string_view rest = address.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    auto slash = rest.find('/');
    return slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
}

std::string_view content_type_for(std::string_view key) {
    auto dot = key.rfind('.');
    auto slash = key.rfind('/');
    // A dot before the last slash belongs to a folder name: "/v1.2/readme" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string_view ext = key.substr(dot + 1);
    if (ext == "html") return "text/html";
    if (ext == "css") return "text/css";
    if (ext == "js") return "text/javascript";
    if (ext == "png") return "image/png";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "json") return "application/json";
    return "application/octet-stream";
}

std::optional<ServedFile> serve_page_path(std::string_view request_path, const AssetLookup& lookup) {
    // Removed before decoding, so an encoded slash at the end ("%2F") stays part of the path.
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    std::string path = percent_decode(request_path);
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);

    // "docs" tries "/docs", "/docs.html" and "/docs/index.html"; the last key makes an unknown
    // path show the page document.
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    for (const std::string& key : candidates) {
        if (auto bytes = lookup(key)) return ServedFile{key, *bytes, content_type_for(key)};
    }
    return std::nullopt;
}

std::optional<ServedFile> serve_page_path(std::string_view request_path) {
    return serve_page_path(request_path, [](std::string_view key) { return get_asset(key); });
}

}  // namespace reda::host
