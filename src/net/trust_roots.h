// The certificate authorities the HTTP client trusts: the public web roots
// embedded into the program at build time, and nothing else.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace reda::net {

// The PEM bundle embedded at build time (generated source, see
// cmake/ca_bundle.cmake).
std::string_view embedded_public_roots();

// The whole trust list as one PEM text, as handed to the TLS library without
// a copy. `pem` stays valid while this value (or a copy of it) lives: it is
// the embedded text itself, or a combined text that `owner` keeps alive.
struct TrustList {
    std::shared_ptr<const std::string> owner;
    std::string_view pem;
};
TrustList trust_list();

}  // namespace reda::net
