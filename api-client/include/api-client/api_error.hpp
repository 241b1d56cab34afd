#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

#include "base/result.hpp"

namespace velmir::api_client {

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

// Derived from the last kind, so a kind added at the end grows every table sized by it.
inline constexpr std::size_t kApiErrorKindCount =
    static_cast<std::size_t>(ApiErrorKind::ResponseMismatch) + 1;
static_assert(kApiErrorKindCount == 15);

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

// A value or the ApiError that prevented it; a bare kind converts to its ApiError.
template <class T>
using ApiResult = Result<T, ApiError>;

}  // namespace velmir::api_client
