#pragma once
// The agent's command dispatcher: the one invoke handler, which picks each call that passed the
// isolation frame and the permission table by its name among the agent's 31 commands. Bodies
// that the agent does not have yet get the framework's own "not found" refusal, so no page takes
// a missing feature for a working one.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "shell-fw/app.hpp"

namespace velmir::agent {

// Where a command's body runs.
enum class CommandRuns : std::uint8_t {
    Dispatcher,  // answered inside the dispatcher call: touches atomics or one slot only
    Task,        // short work off the event loop
    Job,         // may wait on the engine, the gateway, a dialog or a long poll
};

struct CommandRoute {
    std::string_view name;
    CommandRuns runs;
    // The window the command itself insists on ("main" or "tools" both count for file_browse);
    // empty when the permission table alone decides.
    std::string_view own_window;
};

inline constexpr std::size_t kCommandCount = 31;

// The route of a command, by exact name; none for any other text.
const CommandRoute* find_command(std::string_view name) noexcept;

// The invoke handler: false for a name that is none of the 31 (the framework then refuses with
// its not-found text), true when the call was or will be answered.
bool dispatch_command(const shell_fw::AppHandle& app, const shell_fw::CommandRequest& request,
                      const shell_fw::Responder& responder);

// The bodies that need nothing but what start-up made.
nlohmann::json app_info_reply(const AppInfo& info);
nlohmann::json file_progress_reply(const FileJobState& job);

}  // namespace velmir::agent
