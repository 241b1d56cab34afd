/*
 * Maps an error to a short fixed message; an error without a kind is reported as a failed crypto
 * operation.
 */
#include "key-provider/key_provider_error.hpp"

namespace velmir::key_provider {

std::string_view fmt_key_provider_error(KeyProviderError error) {
    const auto kind = error.kind();
    if (!kind) return "crypto operation failed";
    // There is no default case, so a compiler that checks enum switches can point out a kind added
    // without a message.
    switch (*kind) {
        case KeyProviderErrorKind::KeyProtector:
            return "key protector failed";
        case KeyProviderErrorKind::Storage:
            return "storage i/o failed";
        case KeyProviderErrorKind::Malformed:
            return "stored record is malformed";
        case KeyProviderErrorKind::FolderPermissions:
            return "identity folder permissions are too open";
        case KeyProviderErrorKind::NoSecureStorage:
            return "secure storage is not available";
        case KeyProviderErrorKind::AlreadyExists:
            return "an identity already exists";
        case KeyProviderErrorKind::CannotOpen:
            return "the stored identity cannot be opened";
        case KeyProviderErrorKind::StateFull:
            return "the sealed state record is full";
        case KeyProviderErrorKind::NoLockedMemory:
            return "no locked memory is available right now";
    }
    // Reached only when the kind holds a value outside the cases above.
    return "crypto operation failed";
}

}  // namespace velmir::key_provider
