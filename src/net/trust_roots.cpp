#include "net/trust_roots.h"

namespace reda::net {

// The embedded roots alone. This file holds nothing else, so a test program
// that must reach its own TLS servers can link a definition of its own in its
// place (tests/support/net/test_roots.cpp) and the linker leaves this one out.
TrustList trust_list() { return {nullptr, embedded_public_roots()}; }

}  // namespace reda::net
