/*
 * Turns failures of the gateway client, the crypto layer and the key provider into the codes the
 * engine replies with. Gateway errors are sorted by kind first and by HTTP status only for
 * HttpStatus, while a key provider error that wraps a crypto error takes the crypto mapping. The
 * functions keep no state.
 */
#include "core/error_mapping.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;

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
        // A status without a case of its own, such as 500 or 302, counts as the gateway being
        // unavailable, so no status is left without a code.
        default:
            return ErrorCode::server_unavailable;
    }
}

}  // namespace

OpFailure map_api_error(const api_client::ApiError& error) {
    using api_client::ApiErrorKind;
    switch (error.kind) {
        // The one kind whose wait time is passed on; the other branches return a bare code, which
        // becomes an OpFailure without seconds.
        case ApiErrorKind::RateLimited:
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
    // The switch has no default, so a compiler can warn when a new kind lacks a case; this return
    // covers a value outside the enumerators.
    return ErrorCode::server_unavailable;
}

ErrorCode to_error_code(CryptoError error) {
    switch (error) {
        case CryptoError::InvalidInput:
            return ErrorCode::bad_request;
        case CryptoError::AeadFailed:
            return ErrorCode::auth_failed;
        case CryptoError::EnvelopeInvalid:
            return ErrorCode::envelope_invalid;
        case CryptoError::RandomFailed:
        case CryptoError::KeyRejected:
        case CryptoError::KemFailed:
        case CryptoError::HkdfFailed:
            return ErrorCode::internal;
    }
    return ErrorCode::internal;
}

ErrorCode to_error_code(key_provider::KeyProviderError error) {
    using key_provider::KeyProviderErrorKind;
    // This must come before the switch, which dereferences kind() unchecked and so relies on a
    // kind being present whenever crypto() is empty.
    if (const auto crypto = error.crypto()) return to_error_code(*crypto);
    switch (*error.kind()) {
        case KeyProviderErrorKind::KeyProtector:
        case KeyProviderErrorKind::Malformed:
        case KeyProviderErrorKind::FolderPermissions:
        case KeyProviderErrorKind::NoSecureStorage:
        case KeyProviderErrorKind::CannotOpen:
            return ErrorCode::identity_unavailable;
        // These failures do not mean that the identity itself is unusable, so they stay apart from
        // identity_unavailable.
        case KeyProviderErrorKind::Storage:
        case KeyProviderErrorKind::AlreadyExists:
        case KeyProviderErrorKind::StateFull:
        case KeyProviderErrorKind::NoLockedMemory:
            return ErrorCode::internal;
    }
    return ErrorCode::internal;
}

}  // namespace velmir::engine
