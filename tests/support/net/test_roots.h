// Trusting the tests' own certificate authority, for the loopback TLS
// servers. A test program that links this (the reda_test_roots objects) gets
// its own definition of the HTTP client's trust list, which adds the roots
// given here to the embedded ones; the product's library has no such hook.
#pragma once

#include <string>

namespace reda::test {

// Adds a PEM root to the trust list of clients built after the call.
void trust_test_root(std::string pem);
// Removes every root added by trust_test_root.
void forget_test_roots();

}  // namespace reda::test
