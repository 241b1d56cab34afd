#include "api-client/api_error.hpp"

#include <array>

namespace velmir::api_client {

namespace {
constexpr std::array<std::string_view, kApiErrorKindCount> kNames = {
    "RateLimited", "InvalidAddress",    "NoPins",           "ClientCertificate", "InvalidRequest",
    "NotFips",     "Network",           "Timeout",          "PinMismatch",       "Tls",
    "TlsPolicy",   "MalformedResponse", "ResponseTooLarge", "HttpStatus",        "ResponseMismatch",
};
static_assert(kNames.back() == "ResponseMismatch", "one name per kind, in the enum's order");
}  // namespace

std::string_view api_error_kind_name(ApiErrorKind kind) {
    return kNames.at(static_cast<std::size_t>(kind));
}

std::ostream& operator<<(std::ostream& out, ApiErrorKind kind) {
    return out << api_error_kind_name(kind);
}

std::ostream& operator<<(std::ostream& out, const ApiError& error) {
    out << error.kind;
    if (error.kind == ApiErrorKind::HttpStatus) out << '(' << error.status << ')';
    if (error.retry_after_seconds) out << '(' << *error.retry_after_seconds << " s)";
    return out;
}

}  // namespace velmir::api_client
