/*
 * Runs jobs from many threads one at a time, in the order they were queued, on a single detached
 * thread. Each caller queues a pointer to an entry on its own stack and blocks until that entry is
 * marked done, so neither entry nor job needs copying.
 */
#include "platform/posix/spawner_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace reda::platform::posix {
namespace {

struct Job {
    const std::function<void()>* run;
    bool done = false;
};

// Created on first use and never destroyed: its thread outlives every
// static destructor and ends only with the process.
class Spawner {
public:
    Spawner() {
        std::thread([this] { loop(); }).detach();
    }

    void run(const std::function<void()>& job) {
        Job entry{&job};
        std::unique_lock lock(m_);
        queue_.push_back(&entry);
        work_.notify_one();
        done_.wait(lock, [&] { return entry.done; });
    }

private:
    void loop() {
        std::unique_lock lock(m_);
        while (true) {
            work_.wait(lock, [&] { return !queue_.empty(); });
            Job* job = queue_.front();
            queue_.pop_front();
            // Unlocked so that others can queue meanwhile. A job must not hand over another one:
            // it would wait for the thread it occupies.
            lock.unlock();
            (*job->run)();
            lock.lock();
            job->done = true;
            // All callers share done_, so each wakes and checks its own entry.
            done_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable work_, done_;
    std::deque<Job*> queue_;
};

}  // namespace

void run_on_spawner_thread(const std::function<void()>& job) {
    static Spawner* spawner = new Spawner();
    spawner->run(job);
}

}  // namespace reda::platform::posix
