/*
 * Runs a job on its own thread with a chosen stack reservation; the job is boxed on the heap, and
 * the box belongs to the new thread once that thread exists.
 */
#include <windows.h>
#include <process.h>

#include <memory>

#include "platform/platform.h"

namespace reda::platform {
namespace {

unsigned __stdcall run_job(void* arg) {
    std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(arg));
    (*job)();
    return 0;
}

}  // namespace

bool start_detached(std::function<void()> job, std::size_t stack_bytes) {
    auto* boxed = new std::function<void()>(std::move(job));
    const uintptr_t h = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), run_job, boxed,
                                         STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (h == 0) {
        // No thread started, so run_job will never take the box over and it has to be freed here.
        delete boxed;
        return false;
    }
    ::CloseHandle(reinterpret_cast<HANDLE>(h));  // detached: nobody joins it
    return true;
}

}  // namespace reda::platform
