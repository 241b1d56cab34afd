/*
 * Pins the one-byte value and the message of each listed error, and checks that an error answers
 * either crypto() or kind(), depending on which enum it was built from. Values 0 to 6 belong to
 * the crypto kinds and share one message, so only the byte or crypto() tells them apart there.
 */
#include "key-provider/key_provider_error.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace velmir::key_provider {
namespace {

struct KindCase {
    // Both enums convert implicitly to this type, which lets one table mix them.
    KeyProviderError error;
    std::uint8_t value;
    std::string_view message;
};

TEST(KeyProviderError, EveryKindHasItsByteAndMessage) {
    const KindCase cases[] = {
        {CryptoError::RandomFailed, 0, "crypto operation failed"},
        {CryptoError::InvalidInput, 1, "crypto operation failed"},
        {CryptoError::KeyRejected, 2, "crypto operation failed"},
        {CryptoError::KemFailed, 3, "crypto operation failed"},
        {CryptoError::HkdfFailed, 4, "crypto operation failed"},
        {CryptoError::AeadFailed, 5, "crypto operation failed"},
        {CryptoError::EnvelopeInvalid, 6, "crypto operation failed"},
        {KeyProviderErrorKind::KeyProtector, 7, "key protector failed"},
        {KeyProviderErrorKind::Storage, 8, "storage i/o failed"},
        {KeyProviderErrorKind::Malformed, 9, "stored record is malformed"},
        {KeyProviderErrorKind::FolderPermissions, 10, "identity folder permissions are too open"},
        {KeyProviderErrorKind::NoSecureStorage, 11, "secure storage is not available"},
        {KeyProviderErrorKind::AlreadyExists, 12, "an identity already exists"},
        {KeyProviderErrorKind::CannotOpen, 13, "the stored identity cannot be opened"},
        {KeyProviderErrorKind::StateFull, 14, "the sealed state record is full"},
        {KeyProviderErrorKind::NoLockedMemory, 15, "no locked memory is available right now"},
    };
    for (const auto& c : cases) {
        // Cast to int because a std::uint8_t would be printed as a character.
        SCOPED_TRACE(static_cast<int>(c.value));
        EXPECT_EQ(c.error.value(), c.value);
        EXPECT_EQ(fmt_key_provider_error(c.error), c.message);
        // The border lies between EnvelopeInvalid at 6 and KeyProtector at 7; a kind added on
        // either side shifts these bounds.
        EXPECT_EQ(c.error.is_crypto(), c.value <= 6);
        EXPECT_EQ(c.error.crypto().has_value(), c.value <= 6);
        EXPECT_EQ(c.error.kind().has_value(), c.value > 6);
    }
}

TEST(KeyProviderError, CarriesTheCryptoKindItWasMadeFrom) {
    const KeyProviderError error = CryptoError::AeadFailed;
    EXPECT_EQ(error.crypto(), CryptoError::AeadFailed);
    // Both errors are crypto kinds with the same message, so equality must look at the kind
    // itself.
    EXPECT_NE(error, KeyProviderError(CryptoError::InvalidInput));
}

}  // namespace
}  // namespace velmir::key_provider
