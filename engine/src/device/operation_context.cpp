/*
 * Gives the operations their shared steps: loading the identity, opening the state store, building
 * the gateway client and mapping failures. Loading and opening each make a custody of their own
 * and hand it over with the result, so the result can go on unsealing later. Key-provider failures
 * become reply codes at once, while gateway failures stay unmapped so that a caller can still look
 * for a refused certificate before map_failure settles the reply.
 */
#include "device/operation_context.hpp"

#include "api-client/gateway_client.hpp"
#include "base/base64url.hpp"
#include "core/error_mapping.hpp"
#include "key-provider/data_folder.hpp"
#include "key-provider/identity_seal.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;

std::string data_file(const EngineState& state, const char* name) {
    return state.data_folder + "/" + name;
}

}  // namespace

OpFailure map_failure(const StepFailure& failure) {
    if (const auto* api_error = std::get_if<api_client::ApiError>(&failure)) {
        return map_api_error(*api_error);
    }
    return std::get<OpFailure>(failure);
}

// A reply already decided by the engine does not count, and the status is looked at only when the
// failure is an HTTP answer: 495 gives true, 404 or a failure of another kind gives false.
bool is_certificate_refused(const StepFailure& failure) {
    const auto* api_error = std::get_if<api_client::ApiError>(&failure);
    return api_error != nullptr && api_error->kind == api_client::ApiErrorKind::HttpStatus &&
           api_error->status == 495;
}

OpFailure key_failure(key_provider::KeyProviderError error) {
    return to_error_code(error);
}

velmir::Result<LoadedIdentity, OpFailure> load_identity(const EngineState& state) {
    auto custody = state.custody_factory();
    if (!custody) {
        return key_failure(custody.error());
    }
    // The info and sealed bytes start empty and are filled at the end, after the file has been
    // read and opened; a failure on the way returns no half-loaded identity.
    LoadedIdentity identity{data_file(state, key_provider::kIdentityFileName),
                            std::move(custody).value(),
                            state.suite,
                            {},
                            {}};
    auto bytes = key_provider::read_data_file(identity.path);
    if (!bytes) {
        return key_failure(bytes.error());
    }
    // A successful read with no bytes means there is no file. It gets the same reply as a file
    // that reads well but does not open as a usable identity.
    if (!bytes.value()) {
        return OpFailure{ErrorCode::identity_unavailable};
    }
    auto opened = key_provider::open_identity_bytes(*identity.custody, *bytes.value());
    if (!opened) {
        return key_failure(opened.error());
    }
    if (opened.value().state != key_provider::IdentityOpenState::Opened) {
        return OpFailure{ErrorCode::identity_unavailable};
    }
    identity.info = std::move(*opened.value().info);
    identity.sealed = std::move(*bytes.value());
    return identity;
}

velmir::Result<key_provider::IdentityInfo, OpFailure> load_identity_for_gateway(
    const LoadedIdentity& identity) {
    // Checked before a gateway request rather than while loading, so an identity of another suite
    // can still be loaded.
    if (identity.info.suite != key_provider::MlKemSuite::MlKem1024) {
        return OpFailure{ErrorCode::unsupported_suite};
    }
    return identity.info;
}

velmir::Result<void, OpFailure> check_identity_unchanged(const EngineState& state,
                                                         std::string_view device_id) {
    auto bytes = key_provider::read_data_file(data_file(state, key_provider::kIdentityFileName));
    if (!bytes) {
        return key_failure(bytes.error());
    }
    if (!bytes.value()) {
        return OpFailure{ErrorCode::identity_unavailable};
    }
    const auto seal = key_provider::parse_identity_seal(*bytes.value());
    // A seal that does not parse and a seal of another device get the same reply: in both cases
    // the identity the caller started with is no longer there.
    if (!seal || seal.value().device_id != device_id) {
        return OpFailure{ErrorCode::identity_unavailable};
    }
    return {};
}

velmir::Result<OpenedStateStore, OpFailure> open_state_store(const EngineState& state,
                                                             std::string_view device_id) {
    auto custody = state.custody_factory();
    if (!custody) {
        return key_failure(custody.error());
    }
    return OpenedStateStore{data_file(state, key_provider::kStateFileName), std::string(device_id),
                            std::move(custody).value()};
}

api_client::ApiResult<api_client::GatewayClient> build_gateway_client(
    const EngineState& state, const CurrentCertificate* certificate, SteadyTime deadline) {
    // Without a configured gateway there is no address to read, so this must come before the use
    // of base_url and pins below.
    if (!state.gateway) {
        return api_client::ApiErrorKind::InvalidAddress;
    }
    std::optional<api_client::ClientCertificate> presented;
    // A null certificate leaves presented empty, and the client is then made without one.
    if (certificate != nullptr) {
        presented =
            api_client::ClientCertificate{certificate->certificate, certificate->private_key};
    }
    auto client = api_client::new_gateway_client(state.gateway->base_url, state.gateway->pins,
                                                 std::move(presented));
    if (!client) {
        return client.error();
    }
    client->deadline = deadline;
    return client;
}

void set_op_gateway_client(OperationContext& context, const api_client::GatewayClient& client) {
    // The request is null when audit is off, and report_client then stays empty.
    if (context.request != nullptr) {
        context.report_client = client;
    }
}

}  // namespace velmir::engine
