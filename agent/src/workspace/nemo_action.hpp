#pragma once
// The Nemo kind of file-manager entry: "velmir-g01.nemo_action" .. "velmir-g20.nemo_action" in
// the user's Nemo actions folder, each starting the agent on the one chosen file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/file_manager_verbs.hpp"

namespace velmir::agent::workspace {

// The action for one verb, or none when the program's path cannot be carried: Nemo splits its
// Exec line like a shell's words (the path is single-quoted) after replacing its "%" tokens, so
// a path holding "%" or a control character gets no action. The file goes as its URI: Nemo
// inserts a path as it stands, and only a URI holds no quote, blank or backslash to break the
// line. In the label "%" and "_" are doubled (a token, a mnemonic).
std::optional<std::string> nemo_action_text(const FileManagerVerb& verb, std::string_view program);

// `data` is the user's data folder: the actions go to its "nemo/actions".
void write_nemo_actions(const std::filesystem::path& data, std::string_view program,
                        const std::vector<FileManagerVerb>& verbs);

}  // namespace velmir::agent::workspace
