#pragma once
// A dropped, chosen or handed-over file as the agent reads it: the file under the path itself,
// never what a link there points to, opened once and looked at through that one descriptor. In a
// folder others may write, anyone can put a link under a name the person expects ("Q3 report.txt")
// that points at one of the person's private files; following it would seal that file and write
// the result beside the link. And what is read is the file that was checked, whatever is moved
// under the path meanwhile.
//
// The file is reached through its folder, opened once: an account that may rename a folder on the
// way can exchange it for another (a link to one of the person's private folders, a folder of its
// own) at any moment, so the path is followed once and everything after goes through the folder
// that was found. Links among the folders on the way are followed: they are the person's own way
// to the file (a Documents folder kept on another disk).

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "engine_client/command_error.hpp"
#include "file_state.hpp"

namespace velmir::agent::file {

struct InputFile {
    // The folder the file lies in, open for as long as the run needs it: the output is made in
    // it, beside the very file read.
    UniqueFd folder;
    FolderIdentity folder_identity;
    UniqueFd fd;          // open for reading; not valid when the file may not be read
    struct stat info {};  // of the file opened, through its descriptor
};

// "not_a_file" for a link (whatever it points to), a folder, a FIFO, a device or a socket, none of
// them opened for reading; "file_io" when nothing can be found at the path, or when `expected` is
// given and the path now leads through another folder than that one. A regular file that may not
// be read is found, with no descriptor to read it through.
Result<InputFile, engine_client::CommandError> open_input_file(
    const std::filesystem::path& path, std::optional<FolderIdentity> expected = std::nullopt);

}  // namespace velmir::agent::file
