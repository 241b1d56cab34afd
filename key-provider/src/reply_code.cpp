#include "key-provider/reply_code.hpp"

namespace velmir::keys {

using ipc::ErrorCode;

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

ErrorCode to_error_code(KeyProviderError error) {
    if (const auto crypto = error.crypto()) return to_error_code(*crypto);
    switch (*error.kind()) {
        case KeyProviderErrorKind::KeyProtector:
        case KeyProviderErrorKind::Malformed:
        case KeyProviderErrorKind::FolderPermissions:
        case KeyProviderErrorKind::NoSecureStorage:
        case KeyProviderErrorKind::CannotOpen:
            return ErrorCode::identity_unavailable;
        case KeyProviderErrorKind::Storage:
        case KeyProviderErrorKind::AlreadyExists:
        case KeyProviderErrorKind::StateFull:
        case KeyProviderErrorKind::NoLockedMemory:
            return ErrorCode::internal;
    }
    return ErrorCode::internal;
}

}  // namespace velmir::keys
