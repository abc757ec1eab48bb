// Hooks for the HTTP tests only. Product code never calls these, and no
// setting, argument or variable of the program reaches them.
#pragma once

#include <string>

namespace reda::net::testing {

// Adds a PEM root to the trust list of clients built after the call, so the
// tests' own loopback TLS servers can be reached with verification on.
void trust_test_root(std::string pem);
// Removes every root added by trust_test_root.
void forget_test_roots();

}  // namespace reda::net::testing
