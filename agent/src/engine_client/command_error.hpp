#pragma once
// The agent's error model: every failure it reports to a page is one of 45 codes, the engine's 21
// and the agent's own 24, each with the one message the agent shows for it. Codes are values; a
// code becomes text only where a page's answer is written.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ipc-proto/error_code.hpp"

namespace velmir::agent::engine_client {

// The agent's own codes, in the order of its table; they follow the engine's in every listing.
enum class AgentErrorCode : std::uint8_t {
    // Account.
    not_signed_in,
    invalid_credentials,
    sign_in_refused,
    gateway_unreachable,
    wrong_address,
    not_configured,
    social_denied,
    social_failed,
    social_timeout,
    // Device reset.
    reset_failed,
    wrong_password,
    reauth_required,
    confirmation_mismatch,
    // Input.
    bad_input,
    bad_settings,
    not_text,
    // Files.
    no_file,
    not_a_file,
    file_busy,
    file_too_large,
    file_io,
    file_damaged,
    not_velmir_file,
    cancelled,
};

inline constexpr std::size_t kAgentErrorCodeCount =
    static_cast<std::size_t>(AgentErrorCode::cancelled) + 1;
inline constexpr std::size_t kCommandErrorCodeCount =
    ipc_proto::kErrorCodeCount + kAgentErrorCodeCount;

// One code a failed command reports: the engine's or the agent's own. Either kind converts to it,
// so a comparison names the code itself and a misspelt code does not compile.
class CommandErrorCode {
  public:
    constexpr CommandErrorCode(ipc_proto::ErrorCode code) noexcept  // NOLINT: implicit
        : index_(static_cast<std::uint8_t>(code)) {}
    constexpr CommandErrorCode(AgentErrorCode code) noexcept  // NOLINT: implicit
        : index_(static_cast<std::uint8_t>(ipc_proto::kErrorCodeCount +
                                           static_cast<std::size_t>(code))) {}

    // The code at this position of the listing (the engine's in their order, then the agent's
    // own), or none at kCommandErrorCodeCount and beyond.
    static std::optional<CommandErrorCode> at(std::size_t index) noexcept;

    constexpr std::size_t index() const noexcept { return index_; }

    friend constexpr bool operator==(CommandErrorCode, CommandErrorCode) noexcept = default;

  private:
    std::uint8_t index_;
};

// The code's text as pages read it ("bad_input", "timeout", ...).
std::string_view command_error_text(CommandErrorCode code) noexcept;

// Writes the code's text, for logs and test output.
std::ostream& operator<<(std::ostream& out, CommandErrorCode code);

// The one message the agent shows for the code, never text another component wrote.
std::string_view command_error_message(CommandErrorCode code) noexcept;

// The code whose text is exactly this (case-sensitive), or none: command_error_text read back,
// as a page's answer gives it.
std::optional<CommandErrorCode> command_error_code_from_text(std::string_view text) noexcept;

// Every failure the agent reports to a page: a stable code, its message, and how long to wait
// when the engine said so.
struct CommandError {
    CommandErrorCode code;
    std::optional<std::uint64_t> retry_after_seconds;  // only ever from an engine reply

    std::string_view message() const noexcept { return command_error_message(code); }

    friend bool operator==(const CommandError&, const CommandError&) = default;
};

inline CommandError command_error(CommandErrorCode code) noexcept {
    return CommandError{code, std::nullopt};
}

// The error of the code whose text is exactly this, without a retry time; "internal" for a text
// outside the table (the empty one included), so that a code from a newer engine still reaches
// its page with a message. An engine reply's code is read this way.
CommandError command_error_from_code(std::string_view text) noexcept;

// What a failed command hands its page: {"code","message"[,"retry_after_seconds"]}, the retry
// time only when there is one.
nlohmann::json command_error_json(const CommandError& error);

}  // namespace velmir::agent::engine_client
