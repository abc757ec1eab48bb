// The certificate authorities the HTTP client trusts: the public web roots
// embedded into the program at build time, and nothing else.
#pragma once

#include <string>
#include <string_view>

namespace reda::account {

// The PEM bundle embedded at build time (generated source, see
// cmake/ca_bundle.cmake).
std::string_view embedded_public_roots();

// The whole trust list as one PEM text, as handed to the TLS library.
std::string trust_list_pem();

}  // namespace reda::account
