#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/crypto_error.hpp"

namespace velmir::key_provider {

// The key provider's own failure kinds; their byte values follow the seven crypto kinds.
enum class KeyProviderErrorKind : std::uint8_t {
    KeyProtector = 7,
    Storage = 8,
    Malformed = 9,
    FolderPermissions = 10,
    NoSecureStorage = 11,
    AlreadyExists = 12,
    CannotOpen = 13,
    StateFull = 14,
    NoLockedMemory = 15,
};

// One byte: 0-6 carry a CryptoError of the same value, 7-15 are KeyProviderErrorKind.
class KeyProviderError {
  public:
    constexpr KeyProviderError(CryptoError crypto)  // NOLINT: implicit, a crypto failure is one
        : value_(static_cast<std::uint8_t>(crypto)) {}
    constexpr KeyProviderError(KeyProviderErrorKind kind)  // NOLINT: implicit
        : value_(static_cast<std::uint8_t>(kind)) {}

    constexpr std::uint8_t value() const { return value_; }
    constexpr bool is_crypto() const { return value_ <= kLastCryptoValue; }
    constexpr std::optional<CryptoError> crypto() const {
        if (!is_crypto()) return std::nullopt;
        return static_cast<CryptoError>(value_);
    }
    constexpr std::optional<KeyProviderErrorKind> kind() const {
        if (is_crypto()) return std::nullopt;
        return static_cast<KeyProviderErrorKind>(value_);
    }

    friend constexpr bool operator==(KeyProviderError, KeyProviderError) = default;

  private:
    static constexpr std::uint8_t kLastCryptoValue = 6;
    std::uint8_t value_;
};

template <class T>
using KeyResult = Result<T, KeyProviderError>;

// The fixed console message of a failure; every crypto kind shares one.
std::string_view fmt_key_provider_error(KeyProviderError error);

}  // namespace velmir::key_provider
