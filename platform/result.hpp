#pragma once
// A value or an error text, in the shape of std::expected (C++23), for C++20.
#include <cstring>
#include <string>
#include <utility>
#include <variant>

namespace platform {

struct Error {
    std::string message;
    // For a failed system call: its name and errno, kept as data so a caller
    // can tell causes apart (ENOENT from EACCES) without reading the text.
    const char* system_call = nullptr;
    int code = 0;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

// "<what>: <reason for code>", remembering the call and its errno.
inline Error system_error(std::string what, const char* system_call, int code) {
    what.append(": ").append(std::strerror(code));
    return Error{std::move(what), system_call, code};
}

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { return failure().message; }
    const Error& failure() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    void value() const {}
    const std::string& error() const { return error_.message; }
    const Error& failure() const { return error_; }

private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace platform

// Yields the value of a Result, or returns its error from the enclosing
// function (which returns a Result or a Status), so errors pass up without
// a relay at every step:  auto file = MORVANE_TRY(open_model(path));
// A statement expression, as GCC and Clang offer it; __extension__ keeps
// -Wpedantic quiet about it.
#define MORVANE_TRY(expression)                                                 \
    __extension__({                                                             \
        auto morvane_try_result_ = (expression);                                \
        if (!morvane_try_result_) return morvane_try_result_.failure();         \
        std::move(morvane_try_result_).value();                                 \
    })
