// A value or an error. Commands and the operations beneath them report
// failures this way; nothing is thrown across the command layer.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace reda {

struct Error {
    std::string text;
};

// A value or an error of type E. Layers whose callers decide by what went
// wrong give E a kind and one place that turns it into the user's text.
template <class T, class E>
class Outcome {
public:
    Outcome(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Outcome(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const E& error() const { return std::get<1>(v_); }

private:
    std::variant<T, E> v_;
};

// A value or an error text, for failures that only ever reach the page as
// text.
template <class T>
class Result : public Outcome<T, Error> {
public:
    using Outcome<T, Error>::Outcome;
    const std::string& error() const { return Outcome<T, Error>::error().text; }
};

// For operations that only succeed or fail.
struct Done {};
using Status = Result<Done>;
inline Status ok_status() { return Done{}; }

}  // namespace reda
