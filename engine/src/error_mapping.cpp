/*
 * Turns a gateway client's failure into the code a caller is answered with. map_api_error decides
 * by the kind of error and hands HttpStatus on to code_of_status, which decides by the number;
 * what neither of them lists becomes server_unavailable.
 */
#include "engine/api_error_mapping.hpp"

namespace velmir::engine {
namespace {

using ipc::ErrorCode;

ErrorCode code_of_status(std::uint16_t status) {
    switch (status) {
        case 400:
        case 422:
            return ErrorCode::bad_request;
        case 401:
            return ErrorCode::login_required;
        case 403:
        case 404:
        case 495:
            return ErrorCode::denied;
        case 409:
            return ErrorCode::device_owned_by_other_account;
        case 413:
            return ErrorCode::too_large;
        default:
            return ErrorCode::server_unavailable;
    }
}

}  // namespace

OpFailure map_api_error(const api::ApiError& error) {
    using api::ApiErrorKind;
    switch (error.kind) {
        case ApiErrorKind::RateLimited:
            // The one case that fills in a retry time; the others convert from a bare code.
            return {ErrorCode::rate_limited, error.retry_after_seconds};
        case ApiErrorKind::InvalidAddress:
        case ApiErrorKind::NoPins:
        case ApiErrorKind::ClientCertificate:
        case ApiErrorKind::NotFips:
            return ErrorCode::internal;
        case ApiErrorKind::InvalidRequest:
            return ErrorCode::bad_request;
        case ApiErrorKind::Timeout:
            return ErrorCode::timeout;
        case ApiErrorKind::HttpStatus:
            return code_of_status(error.status);
        case ApiErrorKind::Network:
        case ApiErrorKind::PinMismatch:
        case ApiErrorKind::Tls:
        case ApiErrorKind::TlsPolicy:
        case ApiErrorKind::MalformedResponse:
        case ApiErrorKind::ResponseTooLarge:
        case ApiErrorKind::ResponseMismatch:
            return ErrorCode::server_unavailable;
    }
    // The switch has no default, so a compiler can warn about an unlisted kind; a value outside
    // the enumerators still gets a code here.
    return ErrorCode::server_unavailable;
}

}  // namespace velmir::engine
