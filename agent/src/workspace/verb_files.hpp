#pragma once
// What the three kinds of file-manager entry share: the quoting of desktop-entry files, and
// writing a file so that a file manager never reads half of it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmir::agent::workspace::verb_files {

// A byte below 0x20 or 0x7F.
bool holds_control_byte(std::string_view text);

// One argument of a desktop entry's Exec line: quoted when it holds a reserved character, the
// four characters that stay special inside quotes escaped, and every "%" doubled (no field code).
std::string exec_argument(std::string_view argument);

// One word of a line split as a shell splits it, kept from any expansion: in single quotes.
std::string shell_word(std::string_view text);

// A value of a key file: backslashes escaped, a leading blank kept by its escape. The text holds
// no line break (the callers' texts have none).
std::string key_file_value(std::string_view text);

// Written to a temporary name beside `name` and renamed over it, with `mode`; nothing is left
// behind on a failure. False when it could not be written.
bool write_file_atomically(const std::filesystem::path& folder, const std::string& name,
                           const std::string& text, unsigned mode);

// Makes `folder` hold "velmir-g01<suffix>" .. "velmir-g20<suffix>" for the texts given, in order,
// with `mode`, and none of the other names of that pattern (a missing text: no file of its
// number). The folder is made only when there is something to write.
void write_numbered_files(const std::filesystem::path& folder, std::string_view suffix,
                          const std::vector<std::optional<std::string>>& texts, unsigned mode);

}  // namespace velmir::agent::workspace::verb_files
