/*
 * Runs a job on a detached thread with a stack size the caller picks, passing it through pthread's
 * void pointer as a heap copy that the new thread owns and frees.
 */
#include <pthread.h>

#include <memory>

#include "platform/platform.h"

namespace reda::platform {
namespace {

void* run_job(void* arg) {
    std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(arg));
    (*job)();
    return nullptr;
}

}  // namespace

bool start_detached(std::function<void()> job, std::size_t stack_bytes) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* boxed = new std::function<void()>(std::move(job));
    pthread_t t;
    int rc = pthread_create(&t, &attr, run_job, boxed);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread took ownership, so the copy is still ours.
        delete boxed;
        return false;
    }
    return true;
}

}  // namespace reda::platform
