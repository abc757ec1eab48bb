// COM helpers of the WebView2 shell: owners for interfaces, icons and the
// thread's apartment, handler objects that forward to a C++ function, and the
// text of an HRESULT.
#pragma once

#include <windows.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "common/handle.h"
#include "platform/win32/wide.h"

namespace reda::host {

// COM interfaces, released when their owner goes.
template <class T>
void com_release(T* p) noexcept {
    p->Release();
}
template <class T>
using Com = Owned<T, com_release<T>>;

// Takes a share of an interface handed to a callback (which keeps its own).
template <class T>
void adopt(Com<T>& owner, T* p) {
    if (p) p->AddRef();
    owner.reset(p);
}

// Text the webview allocated.
using CoString = platform::win32::CoTaskText;
inline std::string utf8(const CoString& text) { return text ? platform::win32::narrow(text.get()) : std::string(); }

// Icons, destroyed when their owner goes.
inline void destroy_icon(HICON icon) noexcept { ::DestroyIcon(icon); }
using Icon = Owned<std::remove_pointer_t<HICON>, destroy_icon>;

// COM for this thread, for as long as the shell runs: every successful
// CoInitializeEx is paired with CoUninitialize.
class ComApartment {
public:
    ComApartment() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (SUCCEEDED(hr_)) ::CoUninitialize();
    }
    HRESULT result() const { return hr_; }

private:
    HRESULT hr_;
};

// "{system message} (0xHHHHHHHH)" for an HRESULT.
std::string hresult_text(HRESULT hr);

// A COM handler object forwarding Invoke to a function of the shell. No C++
// exception leaves Invoke: the runtime that calls it knows nothing of them.
template <class Interface, const GUID& iid, class... Args>
class Handler final : public Interface {
public:
    using Fn = std::function<HRESULT(Args...)>;
    explicit Handler(Fn fn) : fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = ::InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            return fn_(args...);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "webview callback failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "webview callback failed: unknown exception\n");
        }
        return E_FAIL;
    }

private:
    Fn fn_;
    LONG refs_ = 1;
};

// Made with one reference, owned by the returned holder; the webview takes
// its own when it is handed over.
template <class Interface, const GUID& iid, class... Args, class F>
void make_handler(Com<Interface>& out, F fn) {
    *out.put() = new Handler<Interface, iid, Args...>(std::function<HRESULT(Args...)>(std::move(fn)));
}

}  // namespace reda::host
