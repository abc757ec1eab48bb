/*
 * Puts the job under shared ownership, so it can still be run here when no thread starts.
 */
#include "core/core_worker.h"

#include <memory>

#include "platform/platform.h"

namespace reda::core {

void hand_to_worker(std::function<void()> job, std::size_t stack_bytes) {
    auto shared = std::make_shared<std::function<void()>>(std::move(job));
    if (!platform::start_detached([shared] { (*shared)(); }, stack_bytes)) (*shared)();
}

}  // namespace reda::core
