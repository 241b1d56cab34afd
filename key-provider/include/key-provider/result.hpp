#pragma once

#include <optional>
#include <utility>
#include <variant>

namespace velmir::keys {

// A value or the failure kind that prevented it. Failures here are small enums, never texts.
template <class T, class E>
class Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
    Result(E error) : state_(std::in_place_index<1>, error) {}             // NOLINT: implicit

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    E error() const { return std::get<1>(state_); }

  private:
    std::variant<T, E> state_;
};

// Success without a value, or the failure kind.
template <class E>
class Result<void, E> {
  public:
    Result() = default;
    Result(E error) : error_(error) {}  // NOLINT: implicit

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    E error() const { return *error_; }

  private:
    std::optional<E> error_;
};

}  // namespace velmir::keys
