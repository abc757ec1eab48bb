// Collects what a NetworkWatcher reports, with the thread it came from, and
// waits (bounded) for what a test expects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/network_events.h"

namespace reda::test {

class NetworkEventRecorder {
public:
    platform::NetworkWatcher::Handler handler() {
        return [this](const platform::NetworkEvent& event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
            threads_.push_back(std::this_thread::get_id());
            changed_.notify_all();
        };
    }

    // Whether an event that `matches` arrives within `bound`.
    bool wait_for(const std::function<bool(const platform::NetworkEvent&)>& matches,
                  std::chrono::milliseconds bound = std::chrono::seconds(1)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] {
            for (const auto& event : events_)
                if (matches(event)) return true;
            return false;
        });
    }

    int count(platform::NetworkEvent::Kind kind) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& event : events_) n += event.kind == kind ? 1 : 0;
        return n;
    }

    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

    // The events so far as text, for failure messages.
    std::string describe() const {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const auto& event : events_) {
            static const char* names[] = {"link_changed", "network_changed", "resumed"};
            text += std::string(names[static_cast<int>(event.kind)]) + "(" + event.link +
                    (event.link_up ? ", up" : "") + ") ";
        }
        return text.empty() ? "(none)" : text;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<platform::NetworkEvent> events_;
    std::vector<std::thread::id> threads_;
};

// How long the destructor of `watcher` took.
template <class Watcher>
std::chrono::milliseconds time_to_destroy(std::unique_ptr<Watcher>& watcher) {
    const auto start = std::chrono::steady_clock::now();
    watcher.reset();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace reda::test
