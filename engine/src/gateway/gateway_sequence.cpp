#include "gateway/gateway_sequence.hpp"

#include <variant>

#include "device/certificate_enrolment.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;

// The client of one run of the core: the current certificate, presented to the gateway.
struct CoreClient {
    api_client::GatewayClient client;
    std::optional<std::string> presented;  // the certificate text, for a later re-enrolment
};

StepResult<CoreClient> client_presenting(const EngineState& state,
                                         const CurrentCertificate* current, SteadyTime deadline) {
    auto client = build_gateway_client(state, current, deadline);
    if (!client) {
        return StepFailure{client.error()};
    }
    CoreClient made{std::move(client).value(), std::nullopt};
    if (current != nullptr) {
        made.presented = current->certificate;
    }
    return made;
}

// The stored current certificate (a pending request is dropped here).
StepResult<CoreClient> client_for_core(const EngineState& state,
                                       const ClientCertificateStore& store, SteadyTime deadline) {
    auto record = read_client_certificate_file(store);
    if (!record) {
        return StepFailure{key_failure(record.error())};
    }
    const CurrentCertificate* current =
        record.value() && record.value()->current ? &*record.value()->current : nullptr;
    return client_presenting(state, current, deadline);
}

// What an operation loads before its certificate and its core: its context, the store of its
// client certificate and the Unix time that the certificate steps measure from.
struct PreparedOperation {
    OperationContext context;
    ClientCertificateStore certificates;
    std::uint64_t now = 0;
};

velmir::Result<PreparedOperation, OpFailure> prepare_operation(EngineState& state, SteadyTime start,
                                                               SteadyTime deadline,
                                                               api_client::EnvelopeRequest* audit,
                                                               std::string_view bearer) {
    auto identity = load_identity(state);
    if (!identity) {
        return identity.error();
    }
    auto store = load_client_certificate(state, identity->info.device_id);
    if (!store) {
        return OpFailure{store.error()};
    }
    auto state_store = open_state_store(state, identity->info.device_id);
    if (!state_store) {
        return state_store.error();
    }
    const auto now = state.unix_time_now();
    if (!now) {
        return OpFailure{ErrorCode::internal};
    }
    return PreparedOperation{
        OperationContext{state, start, deadline, bearer, audit, std::nullopt,
                         std::move(identity).value(), std::move(state_store).value()},
        std::move(store).value(), *now};
}

// The core, and once more after a re-enrolment when the gateway refused the certificate (HTTP
// 495). The first run presents the certificate the record held when it was ensured (its key is
// wiped once the client is built); a run after a re-enrolment reads the record again.
StepResult<void> run_core(const CertificateContext& certificate, OperationContext& context,
                          std::uint64_t now, CurrentCertificate ensured, const SequenceCore& core) {
    EngineState& state = certificate.engine;
    std::optional<CurrentCertificate> ensured_certificate = std::move(ensured);
    std::optional<std::string> presented;
    const auto run_once = [&]() -> StepResult<void> {
        auto made_client = ensured_certificate
                               ? client_presenting(state, &*ensured_certificate, context.deadline)
                               : client_for_core(state, certificate.store, context.deadline);
        ensured_certificate.reset();
        if (!made_client) {
            return made_client.error();
        }
        presented = made_client->presented;
        return core(context, made_client->client);
    };
    StepResult<void> outcome = run_once();
    if (!outcome && is_certificate_refused(outcome.error())) {
        auto reenrolled = reenrol_client_certificate(certificate, context.bearer, now, presented,
                                                     context.deadline);
        outcome = reenrolled ? run_once() : reenrolled;
    }
    return outcome;
}

// With audit on, once the gateway has answered the envelope request: the report of the outcome.
void report_outcome(EngineState& state, OperationContext& context, const SecureBytes& bearer,
                    const std::optional<OpFailure>& failure, const ReportedItem& reported_item) {
    const api_client::EnvelopeRequest* audit = context.request;
    if (audit == nullptr || !audit->sent || !context.report_client) {
        return;
    }
    spawn_operation_report(state, std::move(*context.report_client), bearer, audit->request_id,
                           failure || !reported_item ? nullptr : reported_item(),
                           failure ? std::optional(failure->code) : std::nullopt, context.start);
}

}  // namespace

velmir::Result<void, OpFailure> run_gateway_sequence(EngineState& state,
                                                     const SequenceRequest& request,
                                                     const SequenceCore& core,
                                                     const ReportedItem& reported_item) {
    const SteadyTime start = state.monotonic_now();
    auto made = api_client::new_envelope_request(state.operation_audit, request.data_kind,
                                                 request.mime_type, request.size);
    if (std::holds_alternative<api_client::RandomUnavailable>(made)) {
        return OpFailure{ErrorCode::internal};
    }
    api_client::EnvelopeRequest* audit = std::get_if<api_client::EnvelopeRequest>(&made);
    const SecureBytes bearer(request.bearer.begin(), request.bearer.end());
    const std::string_view bearer_text(reinterpret_cast<const char*>(bearer.data()), bearer.size());

    auto prepared = prepare_operation(state, start, request.deadline, audit, bearer_text);
    if (!prepared) {
        return prepared.error();
    }
    OperationContext& context = prepared->context;
    const CertificateContext certificate{state, prepared->certificates, context.identity.info};
    auto ensured =
        ensure_client_certificate(certificate, bearer_text, prepared->now, request.deadline);
    if (!ensured) {
        return map_failure(ensured.error());
    }
    const StepResult<void> outcome =
        run_core(certificate, context, prepared->now, std::move(ensured).value(), core);
    const std::optional<OpFailure> failure =
        outcome ? std::nullopt : std::optional(map_failure(outcome.error()));
    report_outcome(state, context, bearer, failure, reported_item);
    if (failure) {
        return *failure;
    }
    note_registration_state(state.registration_state, context.identity.info.device_id,
                            RegistrationEvent::EnvelopeOpened);
    return {};
}

}  // namespace velmir::engine
