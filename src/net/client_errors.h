// The short English texts by which HTTP client failures reach the page. They
// never carry the underlying cause; the URL suffix names the request concerned.
#pragma once

#include <string>
#include <string_view>

namespace reda::net {

inline constexpr std::string_view kBuilderError = "builder error";
inline constexpr std::string_view kSendError = "error sending request";
inline constexpr std::string_view kRedirectError = "error following redirect";
inline constexpr std::string_view kDecodeError = "error decoding response body";
inline constexpr std::string_view kBodyError = "request or response body error";

// "{text} for url ({url})".
inline std::string with_url(std::string_view text, std::string_view url) {
    return std::string(text) + " for url (" + std::string(url) + ")";
}

}  // namespace reda::net
