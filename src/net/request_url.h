// Request URLs as the HTTP client uses them: parsed as absolute URLs,
// normalised the way a URL parser writes them back, and limited to http and
// https with a host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/client_error.h"

namespace reda::net {

struct RequestUrl {
    std::string text;    // the normalised URL, as sent and as named in error texts
    std::string scheme;  // lower case
    std::string host;    // lower case; IPv6 literals without brackets
};

// Parses the text as an absolute URL. A text that does not parse is a
// builder error naming no URL; a URL without a host or with a scheme other
// than http and https is a builder error naming it.
ClientResult<RequestUrl> parse_request_url(std::string_view text);

// The target of a redirect's location, resolved against the URL of the
// request it answered, with the same checks. Nothing when the location is no
// usable URL reference at all.
std::optional<ClientResult<RequestUrl>> resolve_location(const RequestUrl& base, std::string_view location);

// The text as one URL component (a path segment, a query value): every byte
// other than A-Z, a-z, 0-9 and "-._~" percent-encoded.
std::string url_escaped(std::string_view text);

}  // namespace reda::net
