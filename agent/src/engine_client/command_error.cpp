/*
 * Turns a failure code into the text and the message a page gets, and turns a text back into its
 * code. Engine and agent codes share one run of positions, the engine's first, and the lookups by
 * code split on that boundary: engine texts come from ipc_proto and their messages from a switch
 * here, while the agent's own come from one constant table read by position. Reading a text goes
 * the other way, asking ipc_proto first and then searching the table. An engine reply's code
 * passes through that search, and the resulting error is written out as JSON for the page. Nothing
 * here changes at run time, so there is no order of calls to keep.
 */
#include "engine_client/command_error.hpp"

#include <array>
#include <ostream>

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
    // Reached only by a value that is none of the enumerators, which a cast from a number can
    // produce. It gets the message of internal; that code has its own case above, so the call goes
    // one level deep and ends.
    return engine_code_message(internal);
}

// The agent's own codes: text and message, in the enum's order (checked below).
struct AgentCodeText {
    AgentErrorCode code;
    // What pages receive as the code and what the search by text compares exactly, so changing one
    // changes what pages must match.
    std::string_view text;
    std::string_view message;
};

// A row's place is its code's number, so a new code needs its row at the same place as in the
// enum. The size comes from the enum: one row too many does not compile, and a forgotten one
// leaves a zero-filled row at the end.
constexpr std::array<AgentCodeText, kAgentErrorCodeCount> kAgentCodes{{
    // Account.
    {AgentErrorCode::not_signed_in, "not_signed_in", "Sign in first."},
    {AgentErrorCode::invalid_credentials, "invalid_credentials",
     "The email or password is not right."},
    {AgentErrorCode::sign_in_refused, "sign_in_refused",
     "The dashboard refused this sign-in. Check that your email is verified and your account "
     "is active."},
    {AgentErrorCode::gateway_unreachable, "gateway_unreachable",
     "The Velmir dashboard cannot be reached. Check your connection and try again."},
    {AgentErrorCode::wrong_address, "wrong_address",
     "The dashboard did not recognise the address. Check VELMIR_DASHBOARD_URL and the paths in "
     "the agent's settings file (velmir-agent.env)."},
    {AgentErrorCode::not_configured, "not_configured",
     "This needs a dashboard route that is not set in the agent's settings."},
    {AgentErrorCode::social_denied, "social_denied", "Sign-in was cancelled in the browser."},
    {AgentErrorCode::social_failed, "social_failed",
     "Signing in with Google or GitHub did not work. If your email is already registered with a "
     "password, verify it first or sign in with the password. Then try again."},
    {AgentErrorCode::social_timeout, "social_timeout",
     "Signing in in the browser took longer than 5 minutes. Try again."},
    // Device reset.
    {AgentErrorCode::reset_failed, "reset_failed",
     "The device could not be reset, so nothing was changed. Run Diagnose to see why."},
    {AgentErrorCode::wrong_password, "wrong_password",
     "That password is not right. The device was not reset."},
    {AgentErrorCode::reauth_required, "reauth_required",
     "Enter your password, or confirm with Google or GitHub again. The device was not reset."},
    {AgentErrorCode::confirmation_mismatch, "confirmation_mismatch",
     "Type RESET in capital letters to confirm. The device was not reset."},
    // Input.
    {AgentErrorCode::bad_input, "bad_input",
     "Some of what you entered cannot be used. Check it and try again."},
    {AgentErrorCode::bad_settings, "bad_settings",
     "The agent's settings file (velmir-agent.env) has a mistake. Check it, then start the "
     "agent again."},
    {AgentErrorCode::not_text, "not_text",
     "That token opened, but what it holds is not text this agent can show."},
    // Files.
    {AgentErrorCode::no_file, "no_file", "Drop a file on this window first."},
    {AgentErrorCode::not_a_file, "not_a_file",
     "Drop one file at a time. Folders cannot be protected; zip them first."},
    {AgentErrorCode::file_busy, "file_busy",
     "A file is already being processed. Wait for it to finish, or cancel it."},
    {AgentErrorCode::file_too_large, "file_too_large",
     "That file is too large. Velmir protects files of up to 2 GiB."},
    {AgentErrorCode::file_io, "file_io",
     "The file could not be read or saved. Check that it is not open in another program and "
     "that its folder can be written to."},
    {AgentErrorCode::file_damaged, "file_damaged",
     "That file does not open: it was changed or cut short, or it is for another group."},
    {AgentErrorCode::not_velmir_file, "not_velmir_file",
     "That is not a Velmir file this version can open."},
    {AgentErrorCode::cancelled, "cancelled", "Cancelled."},
}};
constexpr bool in_enum_order() {
    for (std::size_t i = 0; i < kAgentCodes.size(); ++i) {
        // Two rows swapped at places 1 and 2 fail at i = 1, where the code reads 2. A zero-filled
        // row left by a forgotten entry has code 0, which does not match its place at the end. The
        // text check also catches a row whose code is right but whose text was left blank.
        if (static_cast<std::size_t>(kAgentCodes[i].code) != i || kAgentCodes[i].text.empty()) {
            return false;
        }
    }
    return true;
}
// agent_code reads the table by position and never compares the code it finds, so a row out of
// order would silently give another failure's text and message. This stops the build instead.
static_assert(in_enum_order());

// The engine's code at this position, or none for the agent's own.
std::optional<ipc_proto::ErrorCode> engine_code(CommandErrorCode code) noexcept {
    // With 21 engine codes, positions 0 to 20 are the engine's and 21 is the agent's first,
    // not_signed_in. This holds only while every engine enumerator's value stays below
    // kErrorCodeCount; a larger one would be taken for an agent code.
    if (code.index() >= ipc_proto::kErrorCodeCount) return std::nullopt;
    return static_cast<ipc_proto::ErrorCode>(code.index());
}

// Only for a code that engine_code answered with none. For an engine code the unsigned subtraction
// would wrap round to a huge index, and the array access is not checked. Example: bad_input is 13
// in its enum, so its index is 34, and 34 - 21 finds row 13.
const AgentCodeText& agent_code(CommandErrorCode code) noexcept {
    return kAgentCodes[code.index() - ipc_proto::kErrorCodeCount];
}

}  // namespace

std::optional<CommandErrorCode> CommandErrorCode::at(std::size_t index) noexcept {
    if (index < ipc_proto::kErrorCodeCount) return static_cast<ipc_proto::ErrorCode>(index);
    // The row holds the agent's own enum value; converting it to CommandErrorCode adds the
    // engine's count again, so the result's index equals the one asked for. With 45 codes, 44
    // gives cancelled and 45 gives none.
    if (index < kCommandErrorCodeCount) return kAgentCodes[index - ipc_proto::kErrorCodeCount].code;
    return std::nullopt;
}

std::string_view command_error_text(CommandErrorCode code) noexcept {
    if (const auto engine = engine_code(code)) return ipc_proto::error_code_name(*engine);
    // The view points at a string literal of the constant table, so it stays valid after the call.
    return agent_code(code).text;
}

std::ostream& operator<<(std::ostream& out, CommandErrorCode code) {
    return out << command_error_text(code);
}

std::string_view command_error_message(CommandErrorCode code) noexcept {
    if (const auto engine = engine_code(code)) return engine_code_message(*engine);
    return agent_code(code).message;
}

std::optional<CommandErrorCode> command_error_code_from_text(std::string_view text) noexcept {
    // The engine's names are tried first, so a text present in both lists would read back as the
    // engine's code. An agent code must therefore not reuse an engine name, or it would not
    // survive the round trip through its text.
    if (const auto engine = ipc_proto::error_code_from_name(text)) return *engine;
    for (const AgentCodeText& entry : kAgentCodes) {
        if (entry.text == text) return entry.code;
    }
    return std::nullopt;
}

CommandError command_error_from_code(std::string_view text) noexcept {
    // The unknown text itself is dropped: the page sees internal and its message. A caller that
    // has a retry time must set it on the result, since command_error leaves it empty.
    return command_error(
        command_error_code_from_text(text).value_or(ipc_proto::ErrorCode::internal));
}

nlohmann::json command_error_json(const CommandError& error) {
    // The members come out in key order, which is the order the pages expect.
    nlohmann::json out = nlohmann::json::object();
    out["code"] = std::string(command_error_text(error.code));
    out["message"] = std::string(error.message());
    // Tests whether a time is present, not its value: a wait of 0 seconds is still written, and
    // without one the member is left out rather than written as null.
    if (error.retry_after_seconds) {
        out["retry_after_seconds"] = *error.retry_after_seconds;
    }
    return out;
}

}  // namespace velmir::agent::engine_client
