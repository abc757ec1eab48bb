// One thread that lives as long as the process and runs the jobs other
// threads hand it. Cores are started from it: the parent-death signal a core
// is given follows the thread that started it, so that thread must never end
// before the host does.
#pragma once

#include <functional>

namespace reda::platform::posix {

// Runs `job` on the long-lived thread and waits until it has run.
void run_on_spawner_thread(const std::function<void()>& job);

}  // namespace reda::platform::posix
