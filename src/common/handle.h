// One owner type for every native handle: a descriptor, a kernel HANDLE, a
// COM interface, a GObject, an icon, a buffer a library allocated. It closes
// what it holds exactly once, when it goes or is reset; it moves and never
// copies. `Traits` says what the empty value is, which values are live and
// how one is closed:
//   static T empty(); static bool live(T); static void close(T);
#pragma once

#include <type_traits>
#include <utility>

namespace reda {

template <class T, class Traits>
class Handle {
public:
    Handle() noexcept = default;
    explicit Handle(T raw) noexcept : raw_(raw) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : raw_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~Handle() { reset(); }

    T get() const noexcept { return raw_; }
    bool valid() const noexcept { return Traits::live(raw_); }
    explicit operator bool() const noexcept { return valid(); }
    T operator->() const noexcept requires std::is_pointer_v<T> { return raw_; }

    // Gives up ownership without closing.
    T release() noexcept { return std::exchange(raw_, Traits::empty()); }
    // Closes what is held, then holds `raw`.
    void reset(T raw = Traits::empty()) noexcept {
        if (Traits::live(raw_)) Traits::close(raw_);
        raw_ = raw;
    }
    // For a function that hands a new handle back through a pointer: closes
    // what is held and lends the slot.
    T* put() noexcept {
        reset();
        return &raw_;
    }

private:
    T raw_ = Traits::empty();
};

// Pointers released by one function, null when empty.
template <class T, auto Release>
struct ReleasedBy {
    static T* empty() noexcept { return nullptr; }
    static bool live(T* p) noexcept { return p != nullptr; }
    static void close(T* p) noexcept { Release(p); }
};

template <class T, auto Release>
using Owned = Handle<T*, ReleasedBy<T, Release>>;

}  // namespace reda
