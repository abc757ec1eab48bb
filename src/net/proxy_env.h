// The proxy for one request, chosen from the conventional proxy variables
// only: HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and NO_PROXY, each also in lower
// case. HTTP_PROXY is ignored when REQUEST_METHOD is set (a CGI environment,
// where it may come from a request header).
#pragma once

#include <string>
#include <string_view>

#include "net/request_url.h"

namespace reda::net {

// The proxy URL for the request, or "" to connect directly.
std::string proxy_for(const RequestUrl& url);

// Whether a NO_PROXY list names the host: "*" names every host; an entry
// names a host equal to it or below it as a domain (a leading "." or "*."
// is allowed), an IP address equal to it, or addresses inside a CIDR block.
bool no_proxy_matches(std::string_view list, std::string_view host);

}  // namespace reda::net
