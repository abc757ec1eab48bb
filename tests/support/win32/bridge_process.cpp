// reda-bridge.exe as a child process on Windows: CreateProcessW with a pipe
// for its standard input and a file for its output.
#include "bridge_process.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace reda::test {

using platform::win32::Handle;

// An empty process handle means the launch failed; an empty input handle means the pipe was never
// made or has been closed.
struct BridgeProcess::Impl {
    Handle process;
    Handle input;  // the write end of its standard input
    bool ended = false;
    DWORD code = STILL_ACTIVE;

    // Latches the first observed end, so later calls return true at once and the exit code stays
    // readable. False means the limit passed or there is no process.
    bool wait(DWORD limit_ms) {
        if (!ended && process && ::WaitForSingleObject(process.get(), limit_ms) == WAIT_OBJECT_0) {
            ended = true;
            ::GetExitCodeProcess(process.get(), &code);
        }
        return ended;
    }
};

BridgeProcess::BridgeProcess(const std::filesystem::path& out) : impl_(std::make_unique<Impl>()) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &sa, 0)) return;
    Handle child_input(read_end);
    // Inheritance is switched off for this end: a child holding its own copy would never see end
    // of input when the parent closes this one.
    impl_->input = Handle(write_end);
    ::SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
    Handle output(::CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = child_input.get();
    si.hStdOutput = output.get();
    si.hStdError = output.get();
    // Quoted so a path with spaces stays one argument, and kept in a wstring because
    // CreateProcessW needs a writable buffer.
    std::wstring cmd = L"\"" + platform::win32::widen(REDA_BRIDGE_EXE) + L"\"";
    PROCESS_INFORMATION pi{};
    if (::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
        impl_->process = Handle(pi.hProcess);
        ::CloseHandle(pi.hThread);
    }
}

BridgeProcess::~BridgeProcess() {
    impl_->input = Handle();
    if (impl_->process && !impl_->wait(60000)) {
        ::TerminateProcess(impl_->process.get(), 9);
        impl_->wait(10000);
    }
}

bool BridgeProcess::started() const { return static_cast<bool>(impl_->process); }

bool BridgeProcess::write(const std::string& text) {
    DWORD written = 0;
    return impl_->input &&
           ::WriteFile(impl_->input.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

// Closing the input first gives the child end of file. After 60 seconds without an exit, or with
// no process, the result is -1.
int BridgeProcess::finish() {
    impl_->input = Handle();
    return impl_->wait(60000) ? static_cast<int>(impl_->code) : -1;
}

// Terminates before closing the input, so the child can't see end of file and exit by itself
// first.
void BridgeProcess::kill() {
    if (impl_->process && !impl_->ended) ::TerminateProcess(impl_->process.get(), 9);
    impl_->wait(10000);
    impl_->input = Handle();
}

}  // namespace reda::test
