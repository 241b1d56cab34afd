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
class ApiError {
  public:
    constexpr ApiError(ApiErrorKind kind) : kind_(kind) {}  // NOLINT: kinds convert implicitly

    static constexpr ApiError rate_limited(std::optional<std::uint32_t> seconds) {
        ApiError e(ApiErrorKind::RateLimited);
        e.retry_after_seconds_ = seconds;
        return e;
    }
    static constexpr ApiError http_status(std::uint16_t status) {
        ApiError e(ApiErrorKind::HttpStatus);
        e.status_ = status;
        return e;
    }

    constexpr ApiErrorKind kind() const { return kind_; }
    constexpr std::optional<std::uint32_t> retry_after_seconds() const {
        return retry_after_seconds_;
    }
    constexpr std::uint16_t status() const { return status_; }

    friend constexpr bool operator==(const ApiError&, const ApiError&) = default;

  private:
    ApiErrorKind kind_;
    std::optional<std::uint32_t> retry_after_seconds_;
    std::uint16_t status_ = 0;
};

std::ostream& operator<<(std::ostream& out, const ApiError& error);
std::ostream& operator<<(std::ostream& out, ApiErrorKind kind);

// The value of a gateway call or the kind it failed with.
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
    const ApiError& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, ApiError> state_;
};

// A call that gives nothing on success.
struct Done {
    friend constexpr bool operator==(Done, Done) = default;
};
using ApiStatus = ApiResult<Done>;

}  // namespace velmir::api
