#pragma once
// The agent's error model: every failure it reports to a page is one of 46 codes, the engine's 21
// and the agent's own 25, each with the one message the agent shows for it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ipc-proto/error_code.hpp"

namespace velmir::agent::engine_client {

// Every failure the agent reports to a page: a stable code and the one message that belongs to
// it. The message is always the agent's own, never text another component wrote.
struct CommandError {
    std::string code;
    std::string_view message;  // from the code table, never built at run time
    std::optional<std::uint64_t> retry_after_seconds;  // only ever from an engine reply

    friend bool operator==(const CommandError&, const CommandError&) = default;
};

// The engine's codes first, in the engine's order (ipc-proto's list), then the agent's own 24.
inline constexpr std::size_t kAgentErrorCodeCount = 25;
inline constexpr std::size_t kCommandErrorCodeCount =
    ipc_proto::kErrorCodeCount + kAgentErrorCodeCount;

// The code with its message when the text is one of the 46 codes (exact, case-sensitive);
// anything else becomes "internal". Never fails.
CommandError command_error_from_code(std::string_view code);

// The table's entry by position, for tests and listings; index below kCommandErrorCodeCount.
struct CommandErrorEntry {
    std::string_view code;
    std::string_view message;
};
CommandErrorEntry command_error_entry(std::size_t index) noexcept;

// What a failed command hands its page: {"code","message"[,"retry_after_seconds"]}, the retry
// time only when there is one.
nlohmann::json command_error_json(CommandError error);

}  // namespace velmir::agent::engine_client
