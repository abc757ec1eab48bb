// How a request to the page origin is answered from the embedded page: the
// same on every platform, whatever carries the request.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace reda::host {

struct ServedFile {
    std::string key;  // the asset key that was served, such as "/index.html"
    std::string_view bytes;
    std::string_view content_type;
};

using AssetLookup = std::function<std::optional<std::string_view>(std::string_view key)>;

// Percent-decodes a path; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The content type for an asset key's extension.
std::string_view content_type_for(std::string_view key);

// The path of an absolute address ("scheme://authority/path?query#fragment"),
// still percent-encoded: "" when the address has none.
std::string_view address_path(std::string_view address);

// Answers a request path (the URL's path, still percent-encoded): one trailing
// "/" removed, decoded, "" meaning index.html; then the key itself, the key
// with ".html", the key followed by "/index.html", and "/index.html", the
// first that exists. Nothing when not even the page document exists.
std::optional<ServedFile> serve_page_path(std::string_view request_path, const AssetLookup& lookup);

// The same over the embedded page.
std::optional<ServedFile> serve_page_path(std::string_view request_path);

}  // namespace reda::host
