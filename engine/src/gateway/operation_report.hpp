#pragma once
// The report of an audited operation, sent on a short-lived thread of its own so that it never
// delays the caller's answer; it retries briefly and gives up with a logged warning.

#include <functional>
#include <optional>
#include <string>

#include "api-client/gateway_client.hpp"
#include "base/bytes.hpp"
#include "base/secure_bytes.hpp"
#include "ipc-proto/error_code.hpp"
#include "state/engine_state.hpp"

namespace velmir::engine {

inline constexpr std::uint32_t kEventReportGivenUp = 6024;

// The item id a successful operation reports, worked out on the report thread so that the
// caller's answer never waits for it: it owns (or shares) everything it reads.
using ReportedItemId = std::function<std::optional<std::string>()>;

// Starts the detached "velmir-report" thread; it owns the client, the bearer copy, the ids and
// `item_id` from here on. `failure` absent means the operation succeeded; only then is `item_id`
// (when set) called.
void spawn_operation_report(const EngineState& state, api_client::GatewayClient client,
                            SecureBytes bearer, std::string request_id, ReportedItemId item_id,
                            std::optional<ipc_proto::ErrorCode> failure,
                            SteadyTime operation_start);

// The wait before the second attempt (after_first) or the third: 2 or 8 seconds, or the
// gateway's Retry-After clamped to [2, 30] or [8, 30] after a 429 that carried one.
std::chrono::seconds report_retry_wait(bool after_first, const api_client::ApiError& error);

// Whether an attempt that failed this way is worth another one.
bool report_is_retried(const api_client::ApiError& error);

}  // namespace velmir::engine
