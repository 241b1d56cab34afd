#pragma once
// The GNOME Files kind of file-manager entry: one executable script per verb in the user's
// scripts folder, named by the verb's label, which hands the whole selection to one start of the
// agent.
// Scripts there carry any name the user gives them, so the agent's own are known by their
// opening lines: only a regular file of this user's that opens with them is ever replaced or
// removed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/file_manager_verbs.hpp"

namespace velmir::agent::workspace {

// The first lines of every script the agent writes.
inline constexpr std::string_view kFilesScriptOpening =
    "#!/bin/sh\n# velmir-agent: encrypt for one group\n";

// The script for one verb, or none when the program's path is unusable (not absolute, or a
// control character). The selected items come from the list of URIs the file manager sets in
// NAUTILUS_SCRIPT_SELECTED_URIS, one percent-encoded URI a line; each goes to the agent whole,
// as a "--file" argument of one start, in the selection's order.
std::optional<std::string> files_script_text(const FileManagerVerb& verb, std::string_view program);

// The file name a label gives, which the file manager shows as the menu entry: "/" becomes "-",
// "_" is doubled (a single one marks the entry's access key), "%" becomes the look-alike U+066A
// (a "%" keeps the script from starting), leading dots and blanks go ("Velmir" when nothing is
// left), at most 200 bytes, cut between characters, and a final "~" gets a blank after it (a name
// ending in "~" is a backup's, which is not shown).
std::string files_script_name(std::string_view label);

// `data` is the user's data folder: the scripts go to its "nautilus/scripts". A second verb of
// the same name, or a name taken by a file that is not the agent's, is numbered " (2)", " (3)"...
void write_files_scripts(const std::filesystem::path& data, std::string_view program,
                         const std::vector<FileManagerVerb>& verbs);

}  // namespace velmir::agent::workspace
