/*
 * Carries out registration, identity reset, first creation and diagnosis. The first three stop at
 * the first failing step and turn it into a reply code, while diagnosis turns failures into words
 * of its answer. Reset and creation end in the same result, which marks the new device id
 * unregistered; registration moves that state on once the gateway has answered with the same
 * device id. The custody self-test guards reset before any stored file is touched, and diagnosis
 * reports its outcome as the sealing state.
 */
#include "device/device_operations.hpp"

#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "api-client/gateway_text.hpp"
#include "api-client/register_device.hpp"
#include "api-client/request_bytes.hpp"
#include "device/client_certificate.hpp"
#include "device/client_certificate_record.hpp"
#include "device/device_name.hpp"
#include "device/operation_context.hpp"
#include "key-provider/custody.hpp"
#include "key-provider/data_folder.hpp"
#include "key-provider/error_kinds.hpp"
#include "key-provider/identity.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;
using platform::LogLevel;

std::string identity_path(const EngineState& state) {
    return state.data_folder + "/" + key_provider::kIdentityFileName;
}

// The reply carries the id as a view obtained from held, so held has to travel with the outcome
// for as long as the reply is read. The registration state is set here, after the callers have
// written the new identity to disk.
OpOutcome identity_result(EngineState& state, const key_provider::IdentityInfo& info) {
    set_registration_unregistered(state.registration_state, info.device_id);
    OpResultBytes held;
    const std::string_view id = held.keep_text(info.device_id);
    OpOutcome outcome{ipc_proto::IdentityResult{ipc_proto::RegistrationState::unregistered, id}};
    outcome.held = std::move(held);
    return outcome;
}

std::string_view custody_name(key_provider::CustodyKind kind) {
    return key_provider::custody_kind_name(kind);
}

// A state of the diagnosis and the custody it names, if any.
using StateAndCustody = std::pair<std::string_view, std::optional<std::string_view>>;

// A check that fails itself gives "unreadable", which is kept apart from a check that succeeds and
// finds the folder missing, too open or not a folder. Diagnosis relies on the difference:
// "unreadable" alone among these words rules out a reset.
std::string_view storage_state(const EngineState& state) {
    const auto folder = key_provider::check_data_folder(state.data_folder);
    if (!folder) {
        return "unreadable";
    }
    switch (folder.value()) {
        case key_provider::DataFolderState::Absent:
            return "missing";
        case key_provider::DataFolderState::Usable:
            return "ok";
        case key_provider::DataFolderState::TooOpen:
            return "too_open";
        case key_provider::DataFolderState::NotAFolder:
            return "not_a_folder";
    }
    return {};
}

// Whether the stored identity opens, and the custody that sealed it when it was read.
StateAndCustody identity_state(const EngineState& state) {
    auto custody = state.custody_factory();
    if (!custody) {
        return {"unknown", std::nullopt};
    }
    // Also from a folder that failed its check: the diagnosis still describes the identity found
    // there, and only reports it.
    auto bytes = key_provider::read_file_without_folder_check(identity_path(state));
    if (!bytes) {
        // Contents refused as malformed say something about the file, so they are "damaged";
        // another read failure leaves its condition unknown.
        return {bytes.error() == key_provider::fail::kMalformed ? "damaged" : "unknown",
                std::nullopt};
    }
    if (!bytes.value()) {
        return {"none", std::nullopt};
    }
    auto seal = key_provider::parse_identity_seal(*bytes.value());
    if (!seal) {
        return {"damaged", std::nullopt};
    }
    auto secret = key_provider::unseal_device_secret_key(*custody.value(), seal.value());
    // A lack of locked memory says nothing about the seal, so it must not be reported as
    // "cannot_unseal".
    if (!secret && secret.error() == key_provider::fail::kNoLockedMemory) {
        return {"unknown", std::nullopt};
    }
    // The custody comes from the parsed seal and not from the unsealing, so it is named even when
    // the secret does not open. A kind without a name is left out of the answer.
    const std::string_view sealed_by = custody_name(seal.value().custody);
    return {secret ? "ok" : "cannot_unseal",
            sealed_by.empty() ? std::nullopt : std::optional(sealed_by)};
}

// Whether a fresh secret seals and unseals under the policy now, and the custody that sealed it.
StateAndCustody sealing_state(const EngineState& state) {
    // A custody that cannot be made and a round trip that fails both end in "failed"; the cause is
    // not passed on.
    if (auto custody = state.custody_factory()) {
        if (auto kind = test_custody_round_trip(*custody.value())) {
            return {"ok", custody_name(kind.value())};
        }
    }
    return {"failed", std::nullopt};
}

}  // namespace

// Unsealing is asked for the very kind that sealing chose, so the kind returned is one that has
// just worked in both directions. The comparison matters because an unseal that succeeds but gives
// other bytes would otherwise pass.
key_provider::KeyResult<key_provider::CustodyKind> test_custody_round_trip(
    const key_provider::CustodyProvider& custody) {
    auto secret = key_provider::random_locked_key();
    if (!secret) {
        return secret.error();
    }
    auto sealed = custody.seal(secret.value().locked_secret_bytes());
    if (!sealed) {
        return sealed.error();
    }
    auto opened = custody.unseal(sealed.value().kind, sealed.value().wrapped);
    if (!opened) {
        return opened.error();
    }
    if (!opened.value().locked_secret_equal(secret.value().locked_secret_bytes())) {
        return key_provider::fail::kKeyProtector;
    }
    return sealed.value().kind;
}

key_provider::KeyResult<key_provider::IdentityInfo> create_identity_exclusive(
    const key_provider::IdentityStore& store) {
    auto generated = key_provider::generate_identity(store.custody, store.suite);
    if (!generated) {
        return generated.error();
    }
    auto written = key_provider::store_identity_seal(store.identity_path, generated.value().seal,
                                                     key_provider::WriteMode::CreateOnly);
    if (!written) {
        return written.error();
    }
    // An existing file arrives here as a successful write outcome, not as an error. It is turned
    // into AlreadyExists so that callers have one failure path and the fresh identity, which was
    // not stored, is not returned.
    if (written.value() == key_provider::WriteNewOutcome::TargetExists) {
        return key_provider::KeyProviderError{key_provider::KeyProviderErrorKind::AlreadyExists};
    }
    return std::move(generated.value().info);
}

// Local steps come before the request: identity, certificate, state store, client, name and suite.
// A failure in one of them leaves the registration state as it was.
OpOutcome register_device_op(EngineState& state, const ipc_proto::RegisterArgs& args,
                             SteadyTime deadline) {
    const SecureBytes bearer(args.bearer.begin(), args.bearer.end());
    auto identity = load_identity(state);
    if (!identity) {
        return identity.error();
    }
    const std::string& device_id = identity->info.device_id;
    auto store = load_client_certificate(state, device_id);
    if (!store) {
        return OpFailure{store.error()};
    }
    // Nothing is kept from this store. It ends the operation early when its custody cannot be
    // made, before anything is sent.
    if (auto state_store = open_state_store(state, device_id); !state_store) {
        return state_store.error();
    }
    auto record = read_client_certificate_file(store.value());
    if (!record) {
        return key_failure(record.error());
    }
    // Points into record, so record must stay filled until the client is built; after the reset
    // below the pointer must not be used. A device with no current certificate gets a client that
    // presents none.
    const CurrentCertificate* current =
        record.value() && record.value()->current ? &*record.value()->current : nullptr;
    auto client = build_gateway_client(state, current, deadline);
    record.value().reset();  // its keys are wiped here
    if (!client) {
        return map_api_error(client.error());
    }
    std::optional<std::string> name;
    // A name from the caller must be valid or the request is refused. A default name that cannot
    // be formed from the host name is simply left out, and registration goes on without one.
    if (args.device_name) {
        if (!api_client::is_valid_device_name(*args.device_name)) {
            return OpFailure{ErrorCode::bad_request};
        }
        name = std::string(*args.device_name);
    } else {
        name = default_device_name();
    }
    auto device = load_identity_for_gateway(identity.value());
    if (!device) {
        return device.error();
    }
    auto registered = api_client::post_register_device(
        client.value(),
        std::string_view(reinterpret_cast<const char*>(bearer.data()), bearer.size()),
        device->device_id, device->public_key,
        name ? std::optional<std::string_view>(*name) : std::nullopt);
    if (!registered) {
        return map_api_error(registered.error());
    }
    // An answer for another device id is treated as a server failure, and it has to be caught
    // before the registration state is noted below.
    if (registered->id != device->device_id) {
        return OpFailure{ErrorCode::server_unavailable};
    }
    const RegistrationState now_state = note_registration_state(
        state.registration_state, device->device_id, RegistrationEvent::Registered);
    OpResultBytes held;
    const std::string_view id = held.keep_text(registered->id);
    std::optional<std::string_view> answered_name;
    if (registered->name) {
        answered_name = held.keep_text(*registered->name);
    }
    OpOutcome outcome{ipc_proto::RegistrationResult{now_state, id, answered_name}};
    outcome.held = std::move(held);
    return outcome;
}

OpOutcome reset_identity_op(EngineState& state) {
    {
        // The self-test comes before the folder is moved or the identity replaced: if a new secret
        // could not be sealed and opened, the old identity would be lost for nothing. The block
        // ends this custody before the folder changes.
        auto custody = state.custody_factory();
        if (!custody) {
            return key_failure(custody.error());
        }
        if (auto tested = test_custody_round_trip(*custody.value()); !tested) {
            return key_failure(tested.error());
        }
    }
    // The folder that is moved aside is the one that failed the check, never another one put
    // under its name in between.
    auto moved = key_provider::quarantine_unusable_data_folder(state.data_folder);
    if (!moved) {
        return key_failure(moved.error());
    }
    // True when a folder was really moved aside; with false the reset goes on in the folder as it
    // stands and logs nothing.
    if (moved.value()) {
        log_event(state, LogLevel::Warn, kEventFolderMovedAside,
                  "the identity folder failed its permission check and was moved aside");
    }
    const std::string path = identity_path(state);
    auto custody = state.custody_factory();
    if (!custody) {
        return key_failure(custody.error());
    }
    // Generated before the write, so a failure here leaves a file already at the path as it was.
    // Replace mode then lets the new seal take the place of an old one, unlike first creation.
    auto generated = key_provider::generate_identity(*custody.value(), state.suite);
    if (!generated) {
        return key_failure(generated.error());
    }
    if (auto written = key_provider::store_identity_seal(path, generated.value().seal,
                                                         key_provider::WriteMode::Replace);
        !written) {
        return key_failure(written.error());
    }
    return identity_result(state, generated.value().info);
}

OpOutcome create_identity_op(EngineState& state) {
    auto custody = state.custody_factory();
    if (!custody) {
        return key_failure(custody.error());
    }
    const key_provider::IdentityStore store{identity_path(state), *custody.value(), state.suite};
    auto created = create_identity_exclusive(store);
    if (!created) {
        // An identity that already exists is the caller's mistake, hence bad_request; other
        // failures keep the code of their own kind.
        if (created.error() ==
            key_provider::KeyProviderError{key_provider::KeyProviderErrorKind::AlreadyExists}) {
            return OpFailure{ErrorCode::bad_request};
        }
        return key_failure(created.error());
    }
    return identity_result(state, created.value());
}

OpOutcome diagnose_op(EngineState& state) {
    ipc_proto::DiagnosisResult result;
    result.engine_version = api_client::kEngineVersion;
    result.storage = storage_state(state);
    std::tie(result.identity, result.identity_custody) = identity_state(state);
    std::tie(result.sealing, result.sealing_custody) = sealing_state(state);
    result.tpm = key_provider::tpm_available() ? "present" : "absent";
    // A trial allocation of 32 bytes, released at once because nothing keeps it.
    result.locked_memory = key_provider::alloc_locked(32) ? "ok" : "unavailable";
    result.custody_policy = key_provider::custody_policy_name(state.custody_policy);
    // Reset begins with the same round trip, so failed sealing rules it out. Storage "too_open"
    // with sealing and locked memory "ok" still gives true, since reset moves such a folder aside;
    // the identity's own state plays no part.
    result.reset_possible =
        result.sealing == "ok" && result.locked_memory == "ok" && result.storage != "unreadable";
    return OpOutcome{result};
}

}  // namespace velmir::engine
