#include "net/test_roots.h"

#include <mutex>

#include "net/trust_roots.h"

namespace reda::test {
namespace {

struct TestRoots {
    std::mutex lock;
    std::string pem;
};

TestRoots& test_roots() {
    static TestRoots roots;
    return roots;
}

}  // namespace

void trust_test_root(std::string pem) {
    auto& extra = test_roots();
    std::lock_guard<std::mutex> hold(extra.lock);
    if (!pem.empty() && pem.back() != '\n') pem += '\n';
    extra.pem += pem;
}

void forget_test_roots() {
    auto& extra = test_roots();
    std::lock_guard<std::mutex> hold(extra.lock);
    extra.pem.clear();
}

}  // namespace reda::test

namespace reda::net {

// In place of src/net/trust_roots.cpp, which the linker then leaves out of
// the test program: the embedded roots and the tests' own.
TrustList trust_list() {
    const std::string_view roots = embedded_public_roots();
    auto& extra = test::test_roots();
    std::lock_guard<std::mutex> hold(extra.lock);
    if (extra.pem.empty()) return {nullptr, roots};
    auto combined = std::make_shared<std::string>(roots);
    if (!combined->empty() && combined->back() != '\n') *combined += '\n';
    *combined += extra.pem;
    return {combined, *combined};
}

}  // namespace reda::net
