// Telling that a child has ended, on Windows: a thread waits on a duplicate
// of the child's handle and on an event through which the notice is dropped.
#include <thread>

#include "platform/win32/child_process.h"

namespace reda::platform {

struct EndNotice::Impl {
    win32::Handle child;
    win32::Handle cancel;
    std::thread waiter;
};

EndNotice::EndNotice() = default;
EndNotice::EndNotice(EndNotice&&) noexcept = default;

EndNotice::EndNotice(const Process& child, std::function<void()> ended) {
    if (!child.impl_) return;
    HANDLE dup = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), child.impl_->process.get(), ::GetCurrentProcess(), &dup, SYNCHRONIZE,
                           FALSE, 0))
        return;
    win32::Handle process(dup);
    win32::Handle cancel(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!cancel.valid()) return;
    auto impl = std::make_unique<Impl>();
    impl->child = std::move(process);
    impl->cancel = std::move(cancel);
    HANDLE handles[2] = {impl->child.get(), impl->cancel.get()};
    impl->waiter = std::thread([a = handles[0], b = handles[1], ended = std::move(ended)] {
        HANDLE both[2] = {a, b};
        if (::WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0) ended();
    });
    impl_ = std::move(impl);
}

EndNotice::~EndNotice() {
    if (!impl_) return;
    ::SetEvent(impl_->cancel.get());
    if (impl_->waiter.joinable()) impl_->waiter.join();
}

}  // namespace reda::platform
