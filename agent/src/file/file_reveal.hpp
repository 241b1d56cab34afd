#pragma once
// Shows the last output in the desktop's file manager.

#include <filesystem>

#include "base/result.hpp"
#include "engine_client/command_error.hpp"

namespace velmir::agent::file {

// The file manager's ShowItems on the session bus with the file's URI; where no file manager
// answers, /usr/bin/xdg-open (by its absolute path, arguments as a vector, never a shell) on the
// file's folder. Both failing is "file_io".
Result<void, engine_client::CommandError> reveal_file(const std::filesystem::path& path);

}  // namespace velmir::agent::file
