#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmir {

// A value or the failure that prevented it. Every library uses this one type with its own error
// record (a small enum, or a struct of a kind and its details); failures never carry texts from
// a library. [[nodiscard]]: a failure cannot be dropped without the compiler noticing.
template <class T, class E>
class [[nodiscard]] Result {
    static_assert(!std::is_same_v<std::remove_cv_t<T>, std::remove_cv_t<E>>,
                  "a result whose value and error share a type cannot tell them apart");

  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit
    // An error record that converts from a plain kind may be returned as that kind.
    template <class K>
    requires(std::is_convertible_v<K, E> && !std::is_convertible_v<K, T> &&
             !std::is_same_v<std::decay_t<K>, E>) Result(K kind)
        : state_(std::in_place_index<1>, E(kind)) {}  // NOLINT: implicit

    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const { return std::get<1>(state_); }

    // A failure equals its error kind; a success equals none.
    friend bool operator==(const Result& result, const E& error) {
        return !result.ok() && result.error() == error;
    }

  private:
    std::variant<T, E> state_;
};

// Success without a value, or the failure.
template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    Result() = default;
    Result(E error) : error_(std::move(error)) {}  // NOLINT: implicit
    template <class K>
    requires(std::is_convertible_v<K, E> && !std::is_same_v<std::decay_t<K>, E>) Result(K kind)
        : error_(E(kind)) {}  // NOLINT: implicit

    bool ok() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    const E& error() const { return *error_; }

    // A failure equals its error kind; a success equals none.
    friend bool operator==(const Result& result, const E& error) {
        return !result.ok() && result.error() == error;
    }

  private:
    std::optional<E> error_;
};

}  // namespace velmir
