/*
 * Builds the status answer from the engine's settings, its registration state and the sealed
 * files. One custody opens the identity first and then the certificate record, which is looked up
 * by the device id the identity gave. An absent or unusable identity is still a successful answer
 * with its own state, whereas a custody or read failure ends the call with an error code.
 */
#include "device/device_status.hpp"

#include "api-client/request_bytes.hpp"
#include "core/error_mapping.hpp"
#include "device/client_certificate.hpp"
#include "ipc-proto/op_result.hpp"
#include "key-provider/data_folder.hpp"
#include "key-provider/device_id.hpp"
#include "key-provider/identity.hpp"
#include "state/registration_state.hpp"

namespace velmir::engine {
namespace {

// A kind without a name becomes "unknown" here, while diagnosis leaves the custody out.
std::string_view custody_name(key_provider::CustodyKind kind) {
    const std::string_view name = key_provider::custody_kind_name(kind);
    return name.empty() ? "unknown" : name;
}

// notAfter of the current client certificate of this device, when there is one. Opened through
// the custody that opened the identity: a status seals nothing, so one selector serves it whole.
std::optional<std::uint64_t> certificate_not_after(const EngineState& state,
                                                   const key_provider::CustodyProvider& custody,
                                                   std::string_view device_id) {
    const auto record = read_client_certificate_file(state, device_id, custody);
    // A record that cannot be read counts the same as no certificate, so a damaged certificate
    // file leaves the end date empty and does not fail the whole status.
    if (!record.ok() || !record.value() || !record.value()->current) return std::nullopt;
    return record.value()->current->not_after;  // the record, keys and all, is wiped as it goes
}

}  // namespace

OpOutcome answer_get_status(EngineState& state, const CallerKey& caller) {
    ipc_proto::StatusResult status;
    status.engine_version = api_client::kEngineVersion;
    status.file_encryption = state.file_encryption;
    // Batches need the agent as caller and both flags: with file_batch set but file_encryption
    // off, even the agent is told false.
    status.file_batch = caller.is_agent && state.file_encryption && state.file_batch;

    const auto custody = state.custody_factory();
    if (!custody.ok()) return OpFailure{to_error_code(custody.error())};
    const key_provider::IdentityStore store{
        state.data_folder + "/" + key_provider::kIdentityFileName, *custody.value(), state.suite};
    const auto identity = key_provider::read_identity_file(store);
    if (!identity.ok()) return OpFailure{to_error_code(identity.error())};

    OpResultBytes held;
    // The device id, suite, custody, fingerprint and certificate end are filled in for an opened
    // identity alone; the other two states set nothing but the state.
    switch (identity.value().state) {
        case key_provider::IdentityOpenState::Absent:
            status.state = ipc_proto::RegistrationState::no_identity;
            break;
        case key_provider::IdentityOpenState::Unusable:
            status.state = ipc_proto::RegistrationState::degraded;
            break;
        case key_provider::IdentityOpenState::Opened: {
            const key_provider::IdentityInfo& info = *identity.value().info;
            // This id and the fingerprint are views obtained from held, which is therefore moved
            // into the outcome below.
            status.device_id = held.keep_text(info.device_id);
            status.suite = key_provider::mlkem_suite_name(info.suite);
            status.custody = custody_name(info.custody);
            status.key_fingerprint =
                held.keep_text(key_provider::identity_fingerprint(info.public_key));
            status.certificate_not_after =
                certificate_not_after(state, *custody.value(), info.device_id);
            status.state = registration_state_for(state.registration_state, info.device_id);
            break;
        }
    }
    OpOutcome outcome(ipc_proto::OpResult{status});
    outcome.held = std::move(held);
    return outcome;
}

}  // namespace velmir::engine
