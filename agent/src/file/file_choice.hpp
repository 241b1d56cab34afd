#pragma once
// How a file becomes the pending file: one path dropped, chosen or named on the command line,
// checked, and recognised as protected by its first 8 bytes.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "engine_client/command_error.hpp"
#include "file_state.hpp"

namespace velmir::agent {
struct AppState;
}

namespace velmir::agent::file {

// Exactly one path, of a regular file itself: anything else (a link, whatever it points to, a
// folder, a FIFO, a device, a socket, several paths) is "not_a_file"; nothing found there is
// "file_io". Only a regular file is ever opened, so a FIFO answers at once.
std::variant<PendingFile, engine_client::CommandError> inspect_dropped_paths(
    const std::vector<std::filesystem::path>& paths);

// Stores the outcome as the pending file and clears the launch's group (a drop or a choice).
void store_chosen_file(AppState& state, std::variant<PendingFile, engine_client::CommandError>);

// What file_dropped answers: null, {"name","size","decrypt","start_for"}, or the stored refusal.
// The launch's group is handed out once, and never with a file to decrypt.
Result<nlohmann::ordered_json, engine_client::CommandError> take_dropped_file_snapshot(
    AppState& state);

// "--file" with an absolute path (it starts with "/") or a URI (a local "file:" one is its path,
// any other is refused as "not_local_file"), and an optional "--group" of the group-id shape
// (hexadecimal of either case, kept as typed). False when the arguments are not these. The file
// is offered to the tools panel (file_intake.hpp): taken when the panel is free, with its group;
// any later "--file" of the launch is not taken.
bool take_file_arguments(AppState& state, const std::vector<std::string>& arguments);

}  // namespace velmir::agent::file
