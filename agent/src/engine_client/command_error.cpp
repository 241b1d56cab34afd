#include "engine_client/command_error.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace velmir::agent::engine_client {
namespace {

// The agent's message for each of the engine's codes: the engine's own message is never shown.
// The switch names every code of ipc-proto's list, so a code added there fails the build here
// until it has its message.
std::string_view engine_code_message(ipc_proto::ErrorCode code) noexcept {
    using enum ipc_proto::ErrorCode;
    switch (code) {
        case bad_request:
            return "Velmir could not understand that request. Check what you entered.";
        case unsupported_version:
            return "This agent and the Velmir service are different versions. Update Velmir.";
        case unsupported_suite:
            return "This device's key type is not supported by the server. Reset the device "
                   "identity.";
        case too_large:
            return "That is too much text for one message.";
        case rate_limited:
            return "Too many requests. Wait a moment and try again.";
        case unauthorized_caller:
            return "This program is not allowed to use the Velmir service. Reinstall Velmir.";
        case not_registered:
            return "This device is not set up yet. Set it up first.";
        case device_owned_by_other_account:
            return "This computer is set up for another Velmir account. Sign in with that account, "
                   "or reset this device in Settings.";
        case custody_not_allowed:
            return "The way this device stores its key is not allowed by your organisation.";
        case identity_unavailable:
            return "The device key cannot be opened. Reset the device identity; it must then be "
                   "approved again.";
        case login_required:
            return "Your session has ended. Sign in again.";
        case denied:
            return "Not allowed: this device is not approved for that group yet, or you are not a "
                   "member.";
        case device_revoked:
            return "This device has been revoked. Reset the device identity and ask for approval "
                   "again.";
        case usage_cap_reached:
            return "This group's key has reached its limit. Ask the group's host to rotate the "
                   "key.";
        case envelope_invalid:
            return "The key from the server failed its checks, so it was not used.";
        case server_unavailable:
            return "The Velmir server cannot be reached. Check your connection and try again.";
        case timeout:
            return "That took too long. Try again.";
        case bad_token:
            return "That is not a Velmir token. Paste the whole text that starts with VEL:.";
        case auth_failed:
            return "That token does not open: it was changed, or it is for another group.";
        case internal:
            return "Something went wrong inside Velmir. Try again; if it keeps happening, restart "
                   "the computer.";
        case engine_unavailable:
            return "The Velmir service is not running. Start it, or reinstall Velmir.";
    }
    return engine_code_message(internal);
}

constexpr std::array<CommandErrorEntry, kAgentErrorCodeCount> kAgentCodes{{
    // Account.
    {"not_signed_in", "Sign in first."},
    {"invalid_credentials", "The email or password is not right."},
    {"sign_in_refused",
     "The dashboard refused this sign-in. Check that your email is verified and your account "
     "is active."},
    {"gateway_unreachable",
     "The Velmir dashboard cannot be reached. Check your connection and try again."},
    {"wrong_address",
     "The dashboard did not recognise the address. Check VELMIR_DASHBOARD_URL and the paths in "
     "the agent's settings file (velmir-agent.env)."},
    {"not_configured", "This needs a dashboard route that is not set in the agent's settings."},
    {"social_denied", "Sign-in was cancelled in the browser."},
    {"social_failed",
     "Signing in with Google or GitHub did not work. If your email is already registered with a "
     "password, verify it first or sign in with the password. Then try again."},
    {"social_timeout", "Signing in in the browser took longer than 5 minutes. Try again."},
    // Device reset.
    {"reset_failed",
     "The device could not be reset, so nothing was changed. Run Diagnose to see why."},
    {"wrong_password", "That password is not right. The device was not reset."},
    {"reauth_required",
     "Enter your password, or confirm with Google or GitHub again. The device was not reset."},
    {"confirmation_mismatch",
     "Type RESET in capital letters to confirm. The device was not reset."},
    // Input.
    {"bad_input", "Some of what you entered cannot be used. Check it and try again."},
    {"bad_settings",
     "The agent's settings file (velmir-agent.env) has a mistake. Check it, then start the "
     "agent again."},
    {"not_text", "That token opened, but what it holds is not text this agent can show."},
    // Files.
    {"no_file", "Drop a file on this window first."},
    {"not_a_file", "Drop one file at a time. Folders cannot be protected; zip them first."},
    {"not_local_file",
     "Only files on this computer can be dropped here. Save it to this computer first, then drop "
     "or choose it."},
    {"file_busy", "A file is already being processed. Wait for it to finish, or cancel it."},
    {"file_too_large", "That file is too large. Velmir protects files of up to 2 GiB."},
    {"file_io",
     "The file could not be read or saved. Check that it is not open in another program and "
     "that its folder can be written to."},
    {"file_damaged",
     "That file does not open: it was changed or cut short, or it is for another group."},
    {"not_velmir_file", "That is not a Velmir file this version can open."},
    {"cancelled", "Cancelled."},
}};
static_assert(std::none_of(kAgentCodes.begin(), kAgentCodes.end(),
                           [](const CommandErrorEntry& entry) { return entry.code.empty(); }));

}  // namespace

CommandErrorEntry command_error_entry(std::size_t index) noexcept {
    if (index < ipc_proto::kErrorCodeCount) {
        const auto code = static_cast<ipc_proto::ErrorCode>(index);
        return {ipc_proto::error_code_name(code), engine_code_message(code)};
    }
    return kAgentCodes[index - ipc_proto::kErrorCodeCount];
}

CommandError command_error_from_code(std::string_view code) {
    if (const auto engine = ipc_proto::error_code_from_name(code)) {
        return CommandError{std::string(code), engine_code_message(*engine), std::nullopt};
    }
    for (const CommandErrorEntry& entry : kAgentCodes) {
        if (entry.code == code) {
            return CommandError{std::string(code), entry.message, std::nullopt};
        }
    }
    constexpr ipc_proto::ErrorCode internal = ipc_proto::ErrorCode::internal;
    return CommandError{std::string(ipc_proto::error_code_name(internal)),
                        engine_code_message(internal), std::nullopt};
}

nlohmann::json command_error_json(CommandError error) {
    // The members come out in key order, which is the order the pages expect.
    nlohmann::json out = nlohmann::json::object();
    out["code"] = std::move(error.code);
    out["message"] = std::string(error.message);
    if (error.retry_after_seconds) {
        out["retry_after_seconds"] = *error.retry_after_seconds;
    }
    return out;
}

}  // namespace velmir::agent::engine_client
