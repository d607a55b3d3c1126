#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tessarine {

// A ready-to-show message: the one way a start-up step reports failure.
struct Failure {
    std::string message;
};

// Either the value of a step or the message start-up will show.
// GCC 12 in C++20 mode has no std::expected; this is the small part of it we use.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

    [[nodiscard]] bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const T& value() const& { return std::get<0>(state_); }
    [[nodiscard]] const std::string& message() const { return std::get<1>(state_).message; }
    Failure take_failure() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, Failure> state_;
};

struct Done {};

}  // namespace tessarine
