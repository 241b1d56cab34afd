#pragma once
// The GNOME Files kind of file-manager entry: one executable script per verb in the user's
// scripts folder, named by the verb's label, which starts the agent once for each selected file.
// Scripts there carry any name the user gives them, so the agent's own are known by their
// opening lines: only a regular file of this user's that opens with them is ever replaced or
// removed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/file_manager_verbs.hpp"

namespace velmir::agent {

// The first lines of every script the agent writes.
inline constexpr std::string_view kFilesScriptOpening =
    "#!/bin/sh\n# velmir-agent: encrypt for one group\n";

// The script for one verb, or none when the program's path is unusable (not absolute, or a
// control character). The selected files come from the newline-separated list the file manager
// sets in NAUTILUS_SCRIPT_SELECTED_FILE_PATHS, one absolute path a line, each handed on whole.
// A name holding a line break cannot be told apart in that list: when a line is no absolute path,
// the list was split inside a name and nothing at all is handed on.
std::optional<std::string> files_script_text(const FileManagerVerb& verb, std::string_view program);

// The file name a label gives: "/" becomes "-", leading dots and blanks go ("Velmir" when
// nothing is left), at most 200 bytes, cut between characters.
std::string files_script_name(std::string_view label);

// `data` is the user's data folder: the scripts go to its "nautilus/scripts". A second verb of
// the same name, or a name taken by a file that is not the agent's, is numbered " (2)", " (3)"...
void write_files_scripts(const std::filesystem::path& data, std::string_view program,
                         const std::vector<FileManagerVerb>& verbs);

}  // namespace velmir::agent
