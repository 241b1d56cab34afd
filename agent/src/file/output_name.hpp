#pragma once
// Where a run's output goes: a free name beside the input, never one that exists, and the
// temporary sibling the output is written under until it is whole where the file system has no
// unnamed files.

#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "engine_client/command_error.hpp"

namespace velmir::agent::file {

// The output's target beside the input, whose folder is open as `folder`: N.velmir when
// encrypting; N less a final ".velmir" (any case) when decrypting, or N.decrypted; then
// "stem (2).ext" up to "(999)" while the name or its ".part" sibling is taken in `folder` (one may
// be left by a run on such a file system). The names are looked up in `folder` itself, never
// through the path. "file_io" when the path has no folder or name, or all are taken.
Result<std::filesystem::path, engine_client::CommandError> choose_output_path(
    int folder, const std::filesystem::path& input, bool decrypt);

// The target's name followed by ".part", in the target's folder.
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// The path's last component as the pages show it (invalid UTF-8 replaced), or empty.
std::string file_name_of(const std::filesystem::path& path);

}  // namespace velmir::agent::file
