#include "local_commands.hpp"

#include <filesystem>

#include "api-client/request_bytes.hpp"
#include "api-client/tls_pins.hpp"
#include "ipc-proto/op_result.hpp"
#include "key-provider/custody.hpp"
#include "key-provider/data_folder.hpp"
#include "key-provider/device_id.hpp"

namespace velmir::engine_main {
namespace {

// A report line: the label padded with spaces to 13 characters, the value, a line feed.
void add_line(std::string& out, std::string_view label, std::string_view value) {
    out += label;
    out.append(13 - label.size(), ' ');
    out += value;
    out += '\n';
}

// The pipe's name for what the identity commands find.
ipc_proto::RegistrationState pipe_state(key_provider::IdentityState state) {
    switch (state) {
        case key_provider::IdentityState::NoIdentity:
            return ipc_proto::RegistrationState::no_identity;
        case key_provider::IdentityState::Unregistered:
            return ipc_proto::RegistrationState::unregistered;
        case key_provider::IdentityState::Degraded:
            return ipc_proto::RegistrationState::degraded;
    }
    return ipc_proto::RegistrationState::degraded;
}

std::string error_line(std::string_view message) {
    return "error: " + std::string(message) + "\n";
}

}  // namespace

std::string_view identity_reset_hint() {
    return "error: the stored identity cannot be opened; run: velmir-engine reset --yes\n";
}

std::string print_status(const key_provider::IdentityStatus& status) {
    std::string out;
    add_line(out, "state:", ipc_proto::registration_state_name(pipe_state(status.state)));
    if (!status.info) return out;
    const auto& info = *status.info;
    add_line(out, "device id:", info.device_id);
    add_line(out, "suite:",
             std::string(key_provider::mlkem_suite_name(info.suite)) + " (id " +
                 std::to_string(static_cast<unsigned>(info.suite)) + ")");
    std::string_view custody = key_provider::custody_kind_name(info.custody);
    if (custody.empty()) custody = "unknown";
    add_line(
        out, "custody:",
        std::string(custody) + " (" + std::to_string(static_cast<unsigned>(info.custody)) + ")");
    add_line(out, "fingerprint:", key_provider::identity_fingerprint(info.public_key));
    return out;
}

std::string print_config(const engine::EngineSettings& settings,
                         const std::vector<engine::TrustedKmsKey>& kms_keys) {
    std::string out;
    add_line(out, "data folder:", settings.data_folder);
    add_line(out, "suite:", key_provider::mlkem_suite_name(settings.suite));
    add_line(out, "custody:", key_provider::custody_policy_name(settings.custody_policy));
    if (kms_keys.empty()) {
        add_line(out, "kms keys:", "(none compiled in: every envelope is refused)");
    } else {
        std::string kids;
        for (const auto& key : kms_keys) {
            if (!kids.empty()) kids += ", ";
            kids += key.kid;
        }
        add_line(out, "kms keys:", kids);
    }
    if (!settings.gateway) {
        add_line(out, "api url:", "(not set)");
        add_line(out, "tls pins:", "(not set)");
    } else {
        add_line(out, "api url:", settings.gateway->base_url);
        bool first = true;
        for (const auto& pin : settings.gateway->pins) {
            add_line(out, first ? "tls pins:" : "", api_client::tls_pin_text(pin));
            first = false;
        }
    }
    add_line(out, "op audit:", settings.operation_audit ? "on" : "off");
    add_line(out, "files:", settings.file_encryption ? "on" : "off");
    add_line(out, "file batch:", settings.file_batch ? "on" : "off");
    add_line(out, "latency:", "off (beta build)");
    return out;
}

CommandOutcome run_identity_command(IdentityCommand command,
                                    const engine::EngineSettings& settings) {
    const auto custody =
        key_provider::make_custody_provider(settings.data_folder, settings.custody_policy);
    const key_provider::IdentityStore store{
        (std::filesystem::path(settings.data_folder) / key_provider::kIdentityFileName).string(),
        *custody, settings.suite};

    auto status = command == IdentityCommand::Status ? key_provider::probe_identity(store)
                  : command == IdentityCommand::Init ? key_provider::open_or_create_identity(store)
                                                     : key_provider::replace_identity(store);
    CommandOutcome outcome;
    if (!status) {
        if (status.error() ==
            key_provider::KeyProviderError(key_provider::KeyProviderErrorKind::CannotOpen)) {
            outcome.exit_code = kExitIdentityDegraded;
            outcome.errors = identity_reset_hint();
        } else {
            outcome.exit_code = kExitError;
            outcome.errors = error_line(key_provider::fmt_key_provider_error(status.error()));
        }
        return outcome;
    }
    outcome.output = print_status(status.value());
    if (status.value().state == key_provider::IdentityState::Degraded) {
        outcome.exit_code = kExitIdentityDegraded;
        outcome.errors = identity_reset_hint();
    }
    return outcome;
}

CommandOutcome config_command(const engine::EngineSettings& settings,
                              const std::vector<engine::TrustedKmsKey>& kms_keys) {
    return {kExitOk, print_config(settings, kms_keys), {}};
}

CommandOutcome version_command(const engine::CryptoModuleStatus& module) {
    std::string out = "velmir-engine " + std::string(api_client::kEngineVersion) + "\n";
    out += "crypto module: " + module.version_text +
           " | fips mode: " + (module.fips_mode ? "true" : "false") +
           " | certificate: " + module.certificate_name.value_or("none") + "\n";
    return {kExitOk, std::move(out), {}};
}

}  // namespace velmir::engine_main
