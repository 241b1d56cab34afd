#pragma once
// The service-menu kind of file-manager entry: "velmir-g01.desktop" .. "velmir-g20.desktop" in
// the user's service-menu folder, each a Type=Service entry with one action that starts the
// agent on the chosen file's URL, offered while one file is chosen.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/file_manager_verbs.hpp"

namespace velmir::agent::workspace {

// The entry for one verb, or none when the program's path cannot be written in an Exec line (it
// holds a control character or is not absolute). The label is written as it is: the file
// manager escapes its "&" itself.
std::optional<std::string> service_menu_text(const FileManagerVerb& verb, std::string_view program);

// `data` is the user's data folder: the entries go to its "kio/servicemenus".
void write_service_menus(const std::filesystem::path& data, std::string_view program,
                         const std::vector<FileManagerVerb>& verbs);

}  // namespace velmir::agent::workspace
