#pragma once
// A run's output made as a run makes it: in the target's folder, opened once.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "base/unique_fd.hpp"
#include "file/file_access.hpp"
#include "file/temp_output.hpp"

namespace velmir::agent::file {

// An input anyone may read and write: the output gets the usual mode.
inline FileAccess anyone() {
    FileAccess access;
    access.owner = ::geteuid();
    access.owner_perms = 6;
    access.group = ::getegid();
    access.group_perms = 6;
    access.other_perms = 6;
    return access;
}

inline UniqueFd open_folder(const std::filesystem::path& folder) {
    return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

inline Result<TempOutput, engine_client::CommandError> create_beside(
    const std::filesystem::path& target, FileAccess input = anyone()) {
    return create_temp_output(open_folder(target.parent_path()).get(), target, std::move(input));
}

}  // namespace velmir::agent::file
