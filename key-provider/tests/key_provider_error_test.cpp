#include "key-provider/key_provider_error.hpp"

#include "key-provider/reply_code.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace velmir::keys {
namespace {

using ipc::ErrorCode;

struct KindCase {
    KeyProviderError error;
    std::uint8_t value;
    std::string_view message;
    ErrorCode reply;
};

TEST(KeyProviderError, EveryKindHasItsByteMessageAndReplyCode) {
    const KindCase cases[] = {
        {CryptoError::RandomFailed, 0, "crypto operation failed", ErrorCode::internal},
        {CryptoError::InvalidInput, 1, "crypto operation failed", ErrorCode::bad_request},
        {CryptoError::KeyRejected, 2, "crypto operation failed", ErrorCode::internal},
        {CryptoError::KemFailed, 3, "crypto operation failed", ErrorCode::internal},
        {CryptoError::HkdfFailed, 4, "crypto operation failed", ErrorCode::internal},
        {CryptoError::AeadFailed, 5, "crypto operation failed", ErrorCode::auth_failed},
        {CryptoError::EnvelopeInvalid, 6, "crypto operation failed", ErrorCode::envelope_invalid},
        {KeyProviderErrorKind::KeyProtector, 7, "key protector failed",
         ErrorCode::identity_unavailable},
        {KeyProviderErrorKind::Storage, 8, "storage i/o failed", ErrorCode::internal},
        {KeyProviderErrorKind::Malformed, 9, "stored record is malformed",
         ErrorCode::identity_unavailable},
        {KeyProviderErrorKind::FolderPermissions, 10, "identity folder permissions are too open",
         ErrorCode::identity_unavailable},
        {KeyProviderErrorKind::NoSecureStorage, 11, "secure storage is not available",
         ErrorCode::identity_unavailable},
        {KeyProviderErrorKind::AlreadyExists, 12, "an identity already exists",
         ErrorCode::internal},
        {KeyProviderErrorKind::CannotOpen, 13, "the stored identity cannot be opened",
         ErrorCode::identity_unavailable},
        {KeyProviderErrorKind::StateFull, 14, "the sealed state record is full",
         ErrorCode::internal},
        {KeyProviderErrorKind::NoLockedMemory, 15, "no locked memory is available right now",
         ErrorCode::internal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.value));
        EXPECT_EQ(c.error.value(), c.value);
        EXPECT_EQ(fmt_key_provider_error(c.error), c.message);
        EXPECT_EQ(c.error.is_crypto(), c.value <= 6);
        EXPECT_EQ(c.error.crypto().has_value(), c.value <= 6);
        EXPECT_EQ(c.error.kind().has_value(), c.value > 6);
        EXPECT_EQ(to_error_code(c.error), c.reply);
        if (const auto crypto = c.error.crypto()) {
            EXPECT_EQ(to_error_code(*crypto), c.reply);
        }
    }
}

TEST(KeyProviderError, CarriesTheCryptoKindItWasMadeFrom) {
    const KeyProviderError error = CryptoError::AeadFailed;
    EXPECT_EQ(error.crypto(), CryptoError::AeadFailed);
    EXPECT_NE(error, KeyProviderError(CryptoError::InvalidInput));
}

}  // namespace
}  // namespace velmir::keys
