/*
 * Checks the reply code of key provider and crypto errors against a table with one row per error.
 * The rows mix plain crypto errors and key provider kinds, as KeyProviderError converts from
 * either, and one loop runs them all.
 */
#include "core/error_mapping.hpp"

#include <gtest/gtest.h>

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;
using key_provider::KeyProviderError;
using key_provider::KeyProviderErrorKind;

struct KeyCase {
    KeyProviderError error;
    ErrorCode reply;
};

TEST(ErrorMapping, EveryKeyAndCryptoKindHasItsReplyCode) {
    // The rows are written by hand: a new enumerator needs its own row here, as the loop cannot
    // notice one that is absent.
    const KeyCase cases[] = {
        {CryptoError::RandomFailed, ErrorCode::internal},
        {CryptoError::InvalidInput, ErrorCode::bad_request},
        {CryptoError::KeyRejected, ErrorCode::internal},
        {CryptoError::KemFailed, ErrorCode::internal},
        {CryptoError::HkdfFailed, ErrorCode::internal},
        {CryptoError::AeadFailed, ErrorCode::auth_failed},
        {CryptoError::EnvelopeInvalid, ErrorCode::envelope_invalid},
        {KeyProviderErrorKind::KeyProtector, ErrorCode::identity_unavailable},
        {KeyProviderErrorKind::Storage, ErrorCode::internal},
        {KeyProviderErrorKind::Malformed, ErrorCode::identity_unavailable},
        {KeyProviderErrorKind::FolderPermissions, ErrorCode::identity_unavailable},
        {KeyProviderErrorKind::NoSecureStorage, ErrorCode::identity_unavailable},
        {KeyProviderErrorKind::AlreadyExists, ErrorCode::internal},
        {KeyProviderErrorKind::CannotOpen, ErrorCode::identity_unavailable},
        {KeyProviderErrorKind::StateFull, ErrorCode::internal},
        {KeyProviderErrorKind::NoLockedMemory, ErrorCode::internal},
    };
    for (const auto& c : cases) {
        // Names the failing row by its numeric error value, since the expectations below are
        // shared by all rows.
        SCOPED_TRACE(static_cast<int>(c.error.value()));
        EXPECT_EQ(to_error_code(c.error), c.reply);
        // Crypto rows are checked a second time through the CryptoError overload, so the wrapped
        // and the bare error cannot drift apart. The AeadFailed row must give auth_failed both
        // ways.
        if (const auto crypto = c.error.crypto()) {
            EXPECT_EQ(to_error_code(*crypto), c.reply);
        }
    }
}

}  // namespace
}  // namespace velmir::engine
