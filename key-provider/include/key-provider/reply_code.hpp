#pragma once

#include "ipc-proto/error_code.hpp"
#include "key-provider/key_provider_error.hpp"

namespace velmir::keys {

// The one reply code a failure ends an operation with; the mapping is total.
ipc::ErrorCode to_error_code(CryptoError error);
ipc::ErrorCode to_error_code(KeyProviderError error);

}  // namespace velmir::keys
