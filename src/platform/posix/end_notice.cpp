// Telling that a child has ended, on POSIX: a thread waits on the child's
// process descriptor (which becomes readable when it ends, and never reaps
// it) and on an event descriptor through which the notice is dropped.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "platform/posix/child_process.h"

namespace reda::platform {

struct EndNotice::Impl {
    posix::Fd child;
    posix::Fd cancel;
    std::thread waiter;
};

EndNotice::EndNotice() = default;
EndNotice::EndNotice(EndNotice&&) noexcept = default;

EndNotice::EndNotice(const Process& child, std::function<void()> ended) {
    if (!child.impl_ || child.impl_->reaped) return;
    posix::Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child.impl_->pid, 0)));
    posix::Fd cancel(::eventfd(0, EFD_CLOEXEC));
    if (!pidfd.valid() || !cancel.valid()) return;
    auto impl = std::make_unique<Impl>();
    impl->child = std::move(pidfd);
    impl->cancel = std::move(cancel);
    const int child_fd = impl->child.get(), cancel_fd = impl->cancel.get();
    impl->waiter = std::thread([child_fd, cancel_fd, ended = std::move(ended)] {
        pollfd fds[2] = {{child_fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;  // dropped: nothing to tell
            if (fds[0].revents != 0) return ended();
        }
    });
    impl_ = std::move(impl);
}

EndNotice::~EndNotice() {
    if (!impl_) return;
    const std::uint64_t one = 1;
    (void)!::write(impl_->cancel.get(), &one, sizeof one);
    if (impl_->waiter.joinable()) impl_->waiter.join();
}

}  // namespace reda::platform
