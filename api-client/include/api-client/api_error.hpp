#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>
#include <variant>

namespace velmir::api {

// Every way a gateway call can fail, in a fixed order. No library or system text travels with
// a kind: callers map kinds onto reply codes and nothing else.
enum class ApiErrorKind : std::uint8_t {
    RateLimited,
    InvalidAddress,
    NoPins,
    ClientCertificate,
    InvalidRequest,
    NotFips,
    Network,
    Timeout,
    PinMismatch,
    Tls,
    TlsPolicy,
    MalformedResponse,
    ResponseTooLarge,
    HttpStatus,
    ResponseMismatch,
};

inline constexpr std::size_t kApiErrorKindCount = 15;

std::string_view api_error_kind_name(ApiErrorKind kind);

// A kind plus, for RateLimited, the optional Retry-After seconds and, for HttpStatus, the status.
struct ApiError {
    ApiErrorKind kind;
    // Only for RateLimited: the usable Retry-After seconds of the 429 answer.
    std::optional<std::uint32_t> retry_after_seconds;
    // Only for HttpStatus: the status the endpoint does not accept.
    std::uint16_t status = 0;

    constexpr ApiError(ApiErrorKind k) : kind(k) {}  // NOLINT(google-explicit-constructor)

    static constexpr ApiError rate_limited(std::optional<std::uint32_t> seconds) {
        ApiError e{ApiErrorKind::RateLimited};
        e.retry_after_seconds = seconds;
        return e;
    }
    static constexpr ApiError http_status(std::uint16_t code) {
        ApiError e{ApiErrorKind::HttpStatus};
        e.status = code;
        return e;
    }

    friend constexpr bool operator==(const ApiError&, const ApiError&) = default;
};

std::ostream& operator<<(std::ostream& out, const ApiError& error);
std::ostream& operator<<(std::ostream& out, ApiErrorKind kind);

// A value or the ApiError that prevented it.
template <class T>
class [[nodiscard]] ApiResult {
  public:
    ApiResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
    ApiResult(ApiError error) : state_(std::in_place_index<1>, error) {}      // NOLINT
    ApiResult(ApiErrorKind kind) : state_(std::in_place_index<1>, kind) {}    // NOLINT

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const ApiError& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, ApiError> state_;
};

// A call that gives nothing on success.
template <>
class [[nodiscard]] ApiResult<void> {
  public:
    ApiResult() = default;
    ApiResult(ApiError error) : error_(error) {}              // NOLINT
    ApiResult(ApiErrorKind kind) : error_(ApiError{kind}) {}  // NOLINT

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const ApiError& error() const { return *error_; }

  private:
    std::optional<ApiError> error_;
};

}  // namespace velmir::api
