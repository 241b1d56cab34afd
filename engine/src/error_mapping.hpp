#pragma once
// The reply code (and retry time) of every gateway failure: one mapping, used by every operation
// and by the renewal thread.

#include "api-client/api_error.hpp"
#include "engine/op_outcome.hpp"

namespace velmir::engine {

// RateLimited keeps its Retry-After seconds; HttpStatus maps by status (401 login_required; 403,
// 404 and 495 denied; 409 device_owned_by_other_account; 413 too_large; 400 and 422
// bad_request; others server_unavailable).
OpFailure map_api_error(const api::ApiError& error);

}  // namespace velmir::engine
