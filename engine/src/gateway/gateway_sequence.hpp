#pragma once
// The steps around every key operation (encrypt, decrypt, both file begins): the audit request,
// the identity, the client certificate and the gateway client, the core, one re-enrolment after
// the gateway refused the certificate (HTTP 495), the report and the registration state.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "device/operation_context.hpp"
#include "gateway/operation_report.hpp"
#include "ipc-proto/request.hpp"

namespace velmir::engine {

struct SequenceRequest {
    ipc_proto::DataKind data_kind = ipc_proto::DataKind::text;
    std::optional<std::string_view> mime_type;
    std::uint64_t size = 0;
    std::string_view bearer;
    SteadyTime deadline;
};

// The operation's own work with one gateway client; it may run twice.
using SequenceCore = std::function<StepResult<void>(OperationContext& context,
                                                    const api_client::GatewayClient& client)>;
// Called on the operation's thread once it succeeded: what works out the item id its report
// carries, on the report thread (empty when it names none).
using ReportedItem = std::function<ReportedItemId()>;

// The operation's outcome once its report is on its way and, on success, the registration state
// has been noted: what the caller does after (a file begin's session insert) neither changes the
// report nor undoes the state.
velmir::Result<void, OpFailure> run_gateway_sequence(EngineState& state,
                                                     const SequenceRequest& request,
                                                     const SequenceCore& core,
                                                     const ReportedItem& reported_item);

}  // namespace velmir::engine
