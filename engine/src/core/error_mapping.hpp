#pragma once
// The reply codes of the failures of the libraries below the engine: one mapping per family of
// errors, used by every operation and by the renewal thread.

#include "api-client/api_error.hpp"
#include "core/op_outcome.hpp"
#include "ipc-proto/error_code.hpp"
#include "key-provider/key_provider_error.hpp"

namespace velmir::engine {

// RateLimited keeps its Retry-After seconds; HttpStatus maps by status (401 login_required; 403,
// 404 and 495 denied; 409 device_owned_by_other_account; 413 too_large; 400 and 422
// bad_request; others server_unavailable).
OpFailure map_api_error(const api_client::ApiError& error);

// Key and crypto failures; the mapping is total.
ipc_proto::ErrorCode to_error_code(CryptoError error);
ipc_proto::ErrorCode to_error_code(key_provider::KeyProviderError error);

}  // namespace velmir::engine
