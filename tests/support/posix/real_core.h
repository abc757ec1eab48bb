// The real core for a test or a benchmark that needs nothing of it but its
// control interface, kept off every network but loopback: the work runs on a
// thread in a network namespace of its own, which the system removes once
// that thread and the core have ended, whichever way the work ends.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/controller_client.h"
#include "platform/process.h"

namespace reda::test {

// Runs `work` on a new thread in a fresh network namespace with loopback up,
// and waits for it. False (and `work` not run) when the namespace cannot be
// made: without root, for one.
bool in_private_network(const std::function<void()>& work);

// The core at `program`, started on the calling thread with a controller on
// loopback, a secret and no other listener, and ended by the destructor
// (continued first, should a test have halted it). Start it only inside
// in_private_network.
class RealCore {
public:
    explicit RealCore(const std::string& program);
    ~RealCore();
    RealCore(const RealCore&) = delete;
    RealCore& operator=(const RealCore&) = delete;

    // Whether it started and its controller answers its secret; when not,
    // `trouble` says why, the core's log included.
    bool answering() const { return trouble.empty(); }
    std::string trouble;
    core::Controller controller;
    std::int64_t pid() const { return process_.id(); }

private:
    std::filesystem::path home_;
    platform::Process process_;
};

}  // namespace reda::test
