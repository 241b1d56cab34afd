#pragma once
// How a file becomes the pending file: one path dropped, chosen or named on the command line,
// checked, and recognised as protected by its first 8 bytes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "engine_client/command_error.hpp"
#include "file_state.hpp"

namespace velmir::agent::file {

// Exactly one path, of a regular file itself: anything else (a link, whatever it points to, a
// folder, a FIFO, a device, a socket, several paths) is "not_a_file"; nothing found there is
// "file_io". A path that holds the replacement character (U+FFFD), the mark of a name whose
// bytes a file manager lost before handing it over, is "bad_input" when nothing is found there or
// another name of its folders reads alike. Only a regular file is ever opened, so a FIFO answers
// at once.
std::variant<PendingFile, engine_client::CommandError> inspect_dropped_paths(
    const std::vector<std::filesystem::path>& paths);

// Stores the outcome as the pending file and clears the launch's group (a drop or a choice).
void store_chosen_file(FileState& state, std::variant<PendingFile, engine_client::CommandError>);

// What file_dropped answers: null, {"name","size","decrypt","start_for"}, or the stored refusal.
// The launch's group is handed out once, and never with a file to decrypt.
Result<nlohmann::ordered_json, engine_client::CommandError> take_dropped_file_snapshot(
    FileState& state);

// A launch's "--file" values and its optional "--group" (launch_arguments.hpp), relative paths
// taken in `folder`, the launching process's working folder. False when the arguments name no
// file. While the tools panel is free (file_intake.hpp) its values are offered in turn: the first
// file that can be taken is, with the group; every value before it is named as not taken with its
// own refusal (another computer's file, a URI that does not decode, a relative path without a
// folder, a malformed group, a missing file, a name that did not arrive whole), and every one
// after it as not taken. When none can be taken, the refusal of the first file looked at is what
// the panel's page fetches. While the panel is busy, every value is named as not taken.
bool take_file_arguments(FileState& state, const std::vector<std::string>& arguments,
                         std::string_view folder);

}  // namespace velmir::agent::file
