#pragma once
// The key-provider failures as ready values, so that a function returning a result can name its
// failure in one step.

#include "key-provider/key_provider_error.hpp"

namespace velmir::key_provider::fail {

inline constexpr KeyProviderError kKeyProtector{KeyProviderErrorKind::KeyProtector};
inline constexpr KeyProviderError kStorage{KeyProviderErrorKind::Storage};
inline constexpr KeyProviderError kMalformed{KeyProviderErrorKind::Malformed};
inline constexpr KeyProviderError kFolderPermissions{KeyProviderErrorKind::FolderPermissions};
inline constexpr KeyProviderError kCannotOpen{KeyProviderErrorKind::CannotOpen};
inline constexpr KeyProviderError kStateFull{KeyProviderErrorKind::StateFull};
inline constexpr KeyProviderError kNoLockedMemory{KeyProviderErrorKind::NoLockedMemory};

}  // namespace velmir::key_provider::fail
