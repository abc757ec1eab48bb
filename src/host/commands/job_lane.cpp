#include "host/commands/job_lane.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace reda::host {

struct JobLane::State {
    mutable std::mutex m;
    std::condition_variable wake;  // a job queued, or closed
    std::deque<Job> queue;
    bool closed = false;
    std::thread worker;

    void work() {
        std::unique_lock lock(m);
        for (;;) {
            wake.wait(lock, [&] { return closed || !queue.empty(); });
            if (closed) break;
            Job job = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            try {
                job();
            } catch (const std::exception& e) {
                // Jobs report failures as values; this is a fault, and the
                // next job still runs.
                std::fprintf(stderr, "job lane: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "job lane: unknown exception\n");
            }
            job = nullptr;  // released outside the lock
            lock.lock();
        }
    }
};

JobLane::JobLane() : state_(std::make_unique<State>()) {
    state_->worker = std::thread([s = state_.get()] { s->work(); });
}

JobLane::~JobLane() {
    close();
    if (state_->worker.joinable()) state_->worker.join();
}

bool JobLane::submit(Job job) {
    {
        std::lock_guard lock(state_->m);
        if (state_->closed) return false;
        state_->queue.push_back(std::move(job));
    }
    state_->wake.notify_one();
    return true;
}

void JobLane::close() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(state_->m);
        state_->closed = true;
        dropped.swap(state_->queue);
    }
    state_->wake.notify_all();
    // `dropped` goes here, outside the lock: a job may own things whose
    // release takes locks of its own.
}

bool JobLane::closed() const {
    std::lock_guard lock(state_->m);
    return state_->closed;
}

}  // namespace reda::host
