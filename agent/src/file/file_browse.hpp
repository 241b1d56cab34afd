#pragma once
// The file dialog as a way to the pending file: the dialog for one direction, and the whole of
// file_browse (the mode, the tools panel kept open meanwhile, the chosen path checked and kept).

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "engine_client/command_error.hpp"
#include "file/file_ports.hpp"
#include "file_state.hpp"
#include "shell-fw/file_dialog.hpp"

namespace velmir::agent::file {

// Choosing a file to encrypt offers every file; choosing one to decrypt offers ".velmir" files in
// any letter case first, and everything (a name here need have no dot) second.
shell_fw::OpenFileDialog file_open_dialog(bool decrypt, std::string owner);

// Where the dialog opens: the folder of the last file taken while it is still a folder, else the
// home folder, else (neither is a folder) empty, the toolkit's choice. The toolkit's own choice is
// its list of recent files, which is empty for an agent that keeps none.
std::filesystem::path dialog_start_folder(const std::optional<std::filesystem::path>& last,
                                          const std::optional<std::filesystem::path>& home);

// `mode` absent, "encrypt" or "decrypt"; anything else is "bad_input" and shows nothing. The
// dialog belongs to `window`, the label of the window whose page asked. A cancelled dialog answers
// null and leaves the pending file as it was; a chosen file becomes the pending file (or its
// refusal) and is answered as file_dropped answers it.
Result<nlohmann::ordered_json, engine_client::CommandError> browse_for_file(
    FileState& state, FileWindows& windows, const std::string& window,
    const std::optional<std::string>& mode);

}  // namespace velmir::agent::file
