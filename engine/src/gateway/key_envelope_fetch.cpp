#include "gateway/key_envelope_fetch.hpp"

#include "api-client/gateway_text.hpp"
#include "base/json_writer.hpp"
#include "core/error_mapping.hpp"
#include "key-provider/data_folder.hpp"
#include "key-provider/device_id.hpp"
#include "key-provider/identity_seal.hpp"
#include "key-provider/length_prefixed.hpp"
#include "key-provider/sealed_record.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;

StepFailure invalid_request() {
    return api_client::ApiError{api_client::ApiErrorKind::InvalidRequest};
}

// The checks both paths make before anything is sent; a group id held as a Uuid needs none.
bool request_fits(const OperationContext& context, std::string_view device_id) {
    return key_provider::is_valid_device_id(device_id) &&
           (context.request == nullptr || api_client::validate_envelope_request(*context.request));
}

StepResult<Envelope> ask_gateway(OperationContext& context, const api_client::GatewayClient& client,
                                 std::string_view path, std::string body,
                                 std::span<const std::string_view> statuses) {
    auto answer = api_client::post_envelope_request(client, path, context.bearer,
                                                    key_provider::as_bytes(body), context.request);
    if (!answer) {
        return StepFailure{answer.error()};
    }
    if (context.request != nullptr) {
        context.request->sent = true;
    }
    auto envelope = parse_envelope_response(answer->envelope, statuses);
    if (!envelope) {
        return step_failure(envelope.error());
    }
    return std::move(envelope).value();
}

// The device's ML-KEM secret key, unsealed for this one opening from "identity.sealed" as the
// operation read it.
StepResult<key_provider::LockedBuffer> unseal_secret_key(const OperationContext& context) {
    auto seal = key_provider::parse_identity_seal(context.identity.sealed);
    if (!seal) {
        return StepFailure{key_failure(seal.error())};
    }
    auto secret = key_provider::unseal_device_secret_key(*context.identity.custody, seal.value());
    if (!secret) {
        return StepFailure{key_failure(secret.error())};
    }
    return std::move(secret).value();
}

StepResult<GroupKey> open_for_device(const OperationContext& context, const Envelope& envelope,
                                     const key_provider::IdentityInfo& device,
                                     const KeyVersionFloor& floor) {
    auto secret = unseal_secret_key(context);
    if (!secret) {
        return secret.error();
    }
    const ThisDevice self{device.device_id, device.public_key, device.suite, secret.value()};
    auto opened = verify_and_open_envelope(envelope, self, context.engine.trusted_kms_keys, floor);
    if (!opened) {
        return step_failure(opened.error());
    }
    return std::move(opened).value();
}

// "state.sealed" read under its lock, which stays held until the floor is raised: the one read
// serves both the check of the opening and the raise.
struct LockedState {
    key_provider::DataFileLock lock;
    key_provider::StateRecord record;
};

velmir::Result<LockedState, OpFailure> lock_state(const key_provider::StateStore& store) {
    auto lock = key_provider::lock_data_file(store.path + key_provider::kLockFileSuffix);
    if (!lock) {
        return key_failure(lock.error());
    }
    auto record = key_provider::read_state_record(store);
    if (!record) {
        return key_failure(record.error());
    }
    return LockedState{std::move(lock).value(), std::move(record).value()};
}

// Still under the lock: the floor of the pair rises to the opened version (the file is rewritten
// only when it changed), and a version below what is stored there is refused. Before it writes,
// the identity is read again: a reset that replaced it meanwhile has removed (or is about to
// remove) this device's state, which must not come back under the old device id, where the new
// identity could never open it.
velmir::Result<void, OpFailure> raise_floor(const OperationContext& context,
                                            const key_provider::StateStore& store,
                                            key_provider::StateRecord& record,
                                            const GroupKey& opened) {
    auto raised = key_provider::raise_state_entry(record, opened.project_id, opened.group_id,
                                                  opened.gdek_version);
    if (!raised) {
        return key_failure(raised.error());
    }
    if (raised.value() == key_provider::RaiseOutcome::Changed) {
        if (auto same = check_identity_unchanged(context.engine, store.device_id); !same) {
            return same.error();
        }
        auto body = key_provider::encode_state_record(record, store.device_id);
        if (!body) {
            return key_failure(body.error());
        }
        auto sealed =
            key_provider::seal_record(key_provider::kStateRecordLabel, body.value(), store.custody);
        if (!sealed) {
            return key_failure(sealed.error());
        }
        if (auto written = key_provider::write_file_replace(store.path, sealed.value()); !written) {
            return key_failure(written.error());
        }
    }
    if (opened.gdek_version <
        key_provider::find_state_entry(record, opened.project_id, opened.group_id)) {
        return OpFailure{ErrorCode::envelope_invalid};
    }
    return {};
}

}  // namespace

StepResult<GroupKey> get_group_key_for_encrypt(OperationContext& context,
                                               const api_client::GatewayClient& client,
                                               const Uuid& group_id) {
    auto device = load_identity_for_gateway(context.identity);
    if (!device) {
        return StepFailure{device.error()};
    }
    if (!request_fits(context, device->device_id)) {
        return invalid_request();
    }
    // As the gateway writes it, and as the envelope must name it.
    const std::string group_text = group_id.text();
    JsonObjectWriter writer;
    writer.string_member("groupId", group_text);
    if (context.request != nullptr) {
        api_client::write_envelope_request_fields(*context.request, writer);
    }
    auto envelope = ask_gateway(context, client, api_client::kEncryptPath,
                                std::move(writer).finish(), kEncryptStatuses);
    if (!envelope) {
        return envelope.error();
    }
    if (envelope->group_id != group_text) {
        return step_failure(ErrorCode::envelope_invalid);
    }
    // No key version is 0: an envelope naming it is the KMS's fault, not the device's.
    if (envelope->gdek_version == 0) {
        return step_failure(ErrorCode::envelope_invalid);
    }
    const key_provider::StateStore store = context.state_store.store();
    // The opening asks for the floor once its signature holds; from then on the lock is held.
    std::optional<LockedState> state;
    const KeyVersionFloor floor = [&](std::string_view project, std::string_view group) {
        auto locked = lock_state(store);
        if (!locked) {
            return velmir::Result<std::uint32_t, ErrorCode>(locked.error().code);
        }
        state.emplace(std::move(locked).value());
        return velmir::Result<std::uint32_t, ErrorCode>(
            key_provider::find_state_entry(state->record, project, group));
    };
    auto opened = open_for_device(context, envelope.value(), device.value(), floor);
    if (!opened) {
        return opened.error();
    }
    if (!state) {
        return step_failure(ErrorCode::internal);  // an opening never skips its floor
    }
    if (auto raised = raise_floor(context, store, state->record, opened.value()); !raised) {
        return StepFailure{raised.error()};  // `opened` wipes the key as it goes
    }
    return opened;
}

StepResult<GroupKey> fetch_decrypt_envelope(OperationContext& context,
                                            const api_client::GatewayClient& client,
                                            const Uuid& group_id, std::uint32_t gdek_version,
                                            std::optional<std::string_view> item_hash) {
    auto device = load_identity_for_gateway(context.identity);
    if (!device) {
        return StepFailure{device.error()};
    }
    const bool hash_fits =
        context.request == nullptr || (item_hash && api_client::is_valid_item_hash(*item_hash));
    if (!request_fits(context, device->device_id) || gdek_version == 0 || !hash_fits) {
        return invalid_request();
    }
    const std::string group_text = group_id.text();
    JsonObjectWriter writer;
    writer.string_member("groupId", group_text);
    writer.number_member("gdekVersion", gdek_version);
    if (context.request != nullptr) {
        writer.string_member("itemHash", *item_hash);
        api_client::write_envelope_request_fields(*context.request, writer);
    }
    auto envelope = ask_gateway(context, client, api_client::kDecryptPath,
                                std::move(writer).finish(), kDecryptStatuses);
    if (!envelope) {
        return envelope.error();
    }
    if (envelope->group_id != group_text || envelope->gdek_version != gdek_version) {
        return step_failure(ErrorCode::envelope_invalid);
    }
    const KeyVersionFloor no_floor = [](std::string_view, std::string_view) {
        return velmir::Result<std::uint32_t, ErrorCode>(0U);
    };
    return open_for_device(context, envelope.value(), device.value(), no_floor);
}

}  // namespace velmir::engine
