#include "host/app/command_thread.h"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <deque>
#include <mutex>
#include <thread>

namespace reda::host {

struct CommandThread::State {
    mutable std::mutex m;
    std::condition_variable wake;  // a job queued, or closed
    std::condition_variable idle;  // the running job has returned
    std::deque<Job> queue;
    bool closed = false;
    bool running = false;
    std::thread worker;
};

CommandThread::CommandThread() : state_(std::make_shared<State>()) {
    // The worker holds its own reference: the state outlives this object
    // when the worker is let go with a job still running.
    state_->worker = std::thread([s = state_] { work(s); });
}

CommandThread::~CommandThread() {
    close();
    std::unique_lock lock(state_->m);
    const bool done = state_->idle.wait_for(lock, grace, [this] { return !state_->running; });
    std::thread worker = std::move(state_->worker);
    lock.unlock();
    if (done)
        worker.join();
    else
        worker.detach();
}

bool CommandThread::submit(Job job) {
    {
        std::lock_guard lock(state_->m);
        if (state_->closed) return false;
        state_->queue.push_back(std::move(job));
    }
    state_->wake.notify_one();
    return true;
}

void CommandThread::close() {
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

bool CommandThread::closed() const {
    std::lock_guard lock(state_->m);
    return state_->closed;
}

void CommandThread::work(const std::shared_ptr<State>& s) {
    std::unique_lock lock(s->m);
    for (;;) {
        s->wake.wait(lock, [&] { return s->closed || !s->queue.empty(); });
        if (s->closed) break;
        CommandThread::Job job = std::move(s->queue.front());
        s->queue.pop_front();
        s->running = true;
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            // Commands report failures as values; this is a fault, and the
            // next command still runs.
            std::fprintf(stderr, "command thread: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "command thread: unknown exception\n");
        }
        job = nullptr;  // released before the destructor is told the thread is idle
        lock.lock();
        s->running = false;
        s->idle.notify_all();
    }
}

}  // namespace reda::host
