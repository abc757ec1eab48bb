// NetworkWatcher on Linux: one thread polls the rtnetlink socket, the system
// bus and a wake-up descriptor, and calls the handler itself.
#include "platform/network_events.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/posix/link_events.h"
#include "platform/posix/resume_events.h"

namespace reda::platform {

struct NetworkWatcher::State {
    Handler handler;
    posix::LinkEvents links;
    // Reset on this thread alone once the bus breaks; resume_watched says so
    // to other threads.
    std::unique_ptr<posix::ResumeEvents> resume;
    std::atomic<bool> resume_watched{false};
    // Written to stop the thread or to hand it a resume from elsewhere.
    posix::Fd wake;
    std::atomic<bool> stopping{false};
    std::atomic<bool> resume_pending{false};
    std::thread thread;

    void deliver(const NetworkEvent& event) {
        if (!stopping.load()) handler(event);
    }
    void poke() {
        const std::uint64_t one = 1;
        ssize_t ignored = ::write(wake.get(), &one, sizeof one);
        (void)ignored;
    }
    void run();
};

void NetworkWatcher::State::run() {
    std::vector<NetworkEvent> events;
    while (!stopping.load()) {
        pollfd fds[3] = {};
        nfds_t count = 0;
        fds[count++] = {wake.get(), POLLIN, 0};
        const nfds_t link_slot = links.valid() ? count++ : 0;
        if (links.valid()) fds[link_slot] = {links.fd(), POLLIN, 0};
        const nfds_t bus_slot = resume ? count++ : 0;
        int timeout = -1;
        if (resume) {
            fds[bus_slot] = {resume->fd(), resume->events(), 0};
            timeout = resume->timeout_ms();
        }
        if (::poll(fds, count, timeout) < 0) {
            if (errno == EINTR) continue;
            // Nothing sensible is left to wait on; the destructor still joins.
            return;
        }
        if (fds[0].revents != 0) {
            std::uint64_t drained = 0;
            ssize_t ignored = ::read(wake.get(), &drained, sizeof drained);
            (void)ignored;
        }
        if (stopping.load()) return;
        if (resume_pending.exchange(false)) deliver({NetworkEvent::Kind::resumed, {}, false});
        if (link_slot != 0 && fds[link_slot].revents != 0) {
            links.drain(events);
            for (const auto& event : events) deliver(event);
            events.clear();
        }
        if (resume) {
            resume->process();
            if (!resume->valid()) {
                resume.reset();
                resume_watched.store(false);
            }
        }
    }
}

NetworkWatcher::NetworkWatcher(Handler on_event) : state_(std::make_unique<State>()) {
    State* state = state_.get();
    state->handler = std::move(on_event);
    state->wake = posix::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Without a way to wake the thread it could not be stopped: watch nothing.
    if (!state->wake) {
        state->resume_watched.store(false);
        return;
    }
    state->resume = std::make_unique<posix::ResumeEvents>([state] {
        state->deliver({NetworkEvent::Kind::resumed, {}, false});
    });
    if (!state->resume->valid()) state->resume.reset();
    state->resume_watched.store(state->resume != nullptr);
    try {
        state->thread = std::thread([state] { state->run(); });
    } catch (const std::system_error&) {
        state->resume.reset();
        state->resume_watched.store(false);
    }
}

NetworkWatcher::~NetworkWatcher() {
    state_->stopping.store(true);
    if (state_->thread.joinable()) {
        state_->poke();
        state_->thread.join();
    }
}

bool NetworkWatcher::watches_links() const { return state_->thread.joinable() && state_->links.valid(); }

bool NetworkWatcher::watches_resume() const { return state_->resume_watched.load(); }

void NetworkWatcher::notify_resumed() {
    if (!state_->thread.joinable()) return;
    if (!state_->resume_pending.exchange(true)) state_->poke();
}

}  // namespace reda::platform
