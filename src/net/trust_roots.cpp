#include "net/trust_roots.h"

#include <mutex>

#include "net/testing.h"

namespace reda::net {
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

TrustList trust_list() {
    const std::string_view roots = embedded_public_roots();
    auto& extra = test_roots();
    std::lock_guard<std::mutex> hold(extra.lock);
    if (extra.pem.empty()) return {nullptr, roots};
    auto combined = std::make_shared<std::string>(roots);
    if (!combined->empty() && combined->back() != '\n') *combined += '\n';
    *combined += extra.pem;
    return {combined, *combined};
}

namespace testing {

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

}  // namespace testing
}  // namespace reda::net
