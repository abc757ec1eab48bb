// The one way the core layer runs work off the command thread: on a
// detached worker of its own, so a command answers at once.
#pragma once

#include <cstddef>
#include <functional>

namespace reda::core {

// Runs `job` on a detached worker with `stack_bytes` of stack. Should the
// system refuse a thread, the job runs here instead: a start or stop holds a
// ticket that must be served or every later one waits, and a measurement
// owes its caller exactly one answer.
void hand_to_worker(std::function<void()> job, std::size_t stack_bytes);

}  // namespace reda::core
