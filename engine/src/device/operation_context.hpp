#pragma once
// What the operations share: the failure of a step (a gateway failure still to be mapped, or an
// engine reply already decided), the loaded identity and state store, the gateway client, and
// the context one key operation runs in.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "api-client/api_error.hpp"
#include "api-client/envelope_request.hpp"
#include "api-client/gateway_client.hpp"
#include "base/result.hpp"
#include "core/error_mapping.hpp"
#include "core/op_outcome.hpp"
#include "device/client_certificate_record.hpp"
#include "key-provider/identity.hpp"
#include "key-provider/key_provider_error.hpp"
#include "key-provider/state_record.hpp"
#include "state/engine_state.hpp"

namespace velmir::engine {

// A step fails with a gateway failure (mapped at the operation's edge, after the one retry that
// looks at HTTP 495) or with the engine's own reply.
using StepFailure = std::variant<api_client::ApiError, OpFailure>;
template <class T>
using StepResult = velmir::Result<T, StepFailure>;

// A step that fails with the engine's own reply code.
inline StepFailure step_failure(ipc_proto::ErrorCode code) {
    return OpFailure{code};
}

OpFailure map_failure(const StepFailure& failure);
bool is_certificate_refused(const StepFailure& failure);  // HTTP 495

// The reply code of a key-provider failure.
OpFailure key_failure(key_provider::KeyProviderError error);

// "identity.sealed" as one operation read and opened it, with its own custody selector. The
// operation keeps the file's bytes (its secret key stays sealed in them) so that opening an
// envelope unseals that same identity without reading the file again.
struct LoadedIdentity {
    std::string path;
    std::unique_ptr<key_provider::CustodyProvider> custody;
    key_provider::MlKemSuite new_suite;
    key_provider::IdentityInfo info;
    Bytes sealed;

    key_provider::IdentityStore store() const { return {path, *custody, new_suite}; }
};

// identity_unavailable when the file is absent or unusable; a key-provider failure's code.
velmir::Result<LoadedIdentity, OpFailure> load_identity(const EngineState& state);

// The loaded identity's device id, key and suite for a gateway request; unsupported_suite unless
// ML-KEM-1024.
velmir::Result<key_provider::IdentityInfo, OpFailure> load_identity_for_gateway(
    const LoadedIdentity& identity);

// Whether "identity.sealed" still names this device id, read now without unsealing anything (a
// writer of a file that belongs to one identity asks this under the file's lock, so that a reset
// cannot slip in between); identity_unavailable when it does not.
velmir::Result<void, OpFailure> check_identity_unchanged(const EngineState& state,
                                                         std::string_view device_id);

// "state.sealed" of the device, with its own custody selector; reads no file.
struct OpenedStateStore {
    std::string path;
    std::string device_id;
    std::unique_ptr<key_provider::CustodyProvider> custody;

    key_provider::StateStore store() const { return {path, device_id, *custody}; }
};

velmir::Result<OpenedStateStore, OpFailure> open_state_store(const EngineState& state,
                                                             std::string_view device_id);

// A client for the engine's gateway presenting the certificate when one is given, every request
// ending by the deadline.
api_client::ApiResult<api_client::GatewayClient> build_gateway_client(
    const EngineState& state, const CurrentCertificate* certificate, SteadyTime deadline);

// Everything one key operation carries from its start to its report.
struct OperationContext {
    EngineState& engine;
    SteadyTime start;
    SteadyTime deadline;
    std::string_view bearer;               // the operation's own copy, wiped when it ends
    api_client::EnvelopeRequest* request;  // none when audit is off
    std::optional<api_client::GatewayClient> report_client;
    LoadedIdentity identity;
    OpenedStateStore state_store;
};

// With an audit request, keeps a copy of the operation's client for the report.
void set_op_gateway_client(OperationContext& context, const api_client::GatewayClient& client);

}  // namespace velmir::engine
