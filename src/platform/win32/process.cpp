// The owned child on Windows: waiting for it, watching it through a
// duplicate handle, and the one place where it is ended.
#include <algorithm>

#include "platform/process.h"
#include "platform/win32/child_process.h"

namespace reda::platform {

using win32::wait_ms;

ProcessWatch::ProcessWatch() = default;
ProcessWatch::ProcessWatch(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::optional<ExitStatus> ProcessWatch::ended() const {
    if (!impl_ || ::WaitForSingleObject(impl_->process.get(), 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(impl_->process.get(), &code)) return std::nullopt;
    return ExitStatus{false, static_cast<int>(code)};
}

Process::Process() = default;
Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

std::int64_t Process::id() const { return impl_ ? static_cast<std::int64_t>(impl_->pid) : -1; }

// Windows has no polite request to end a console program without a console;
// the core is terminated with exit code 1, as the host always has. The wait
// for its end is bounded and the request repeated: a stop must never hang on
// a child the system is slow to take down (one still starting on a loaded
// machine); one that outlasts every try goes with the host's job.
void Process::end(std::chrono::milliseconds) {
    if (impl_) (void)win32::terminate_and_wait(impl_->process.get());
}

bool win32::terminate_and_wait(HANDLE process) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A refusal (a process of another user's) is final: nothing to wait for.
        if (!::TerminateProcess(process, 1)) return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
        if (::WaitForSingleObject(process, 5000) != WAIT_TIMEOUT) return true;
    }
    return false;
}

std::optional<int> Process::wait_for(std::chrono::milliseconds limit) {
    if (!impl_) return std::nullopt;
    if (::WaitForSingleObject(impl_->process.get(), wait_ms(limit)) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(impl_->process.get(), &code)) return std::nullopt;
    return static_cast<int>(code);
}

ProcessWatch Process::watch() const {
    if (!impl_) return ProcessWatch();
    HANDLE dup = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), impl_->process.get(), ::GetCurrentProcess(), &dup,
                           SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0))
        return ProcessWatch();
    auto w = std::make_shared<ProcessWatch::Impl>();
    w->process.reset(dup);
    return ProcessWatch(std::move(w));
}

DWORD win32::wait_ms(std::chrono::milliseconds limit) {
    if (limit.count() < 0) return INFINITE;
    return static_cast<DWORD>(std::min<long long>(limit.count(), INFINITE - 1));
}

}  // namespace reda::platform
