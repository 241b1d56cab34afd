#include "file/input_file.hpp"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "file/temp_output.hpp"

namespace velmir::agent::file {
namespace {

// Read access lets the folder be flushed once the output is named in it; a folder the person may
// enter and write but not list still holds files to read and outputs to write.
UniqueFd open_folder(const std::filesystem::path& folder) {
    const char* path = folder.empty() ? "." : folder.c_str();
    UniqueFd fd(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() && errno == EACCES) fd.reset(::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
    return fd;
}

}  // namespace

Result<InputFile, engine_client::CommandError> open_input_file(
    const std::filesystem::path& path, std::optional<FolderIdentity> expected) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") {
        return engine_client::command_error(engine_client::AgentErrorCode::not_a_file);
    }
    InputFile input;
    input.folder = open_folder(path.parent_path());
    struct stat folder {};
    if (!input.folder.valid() || ::fstat(input.folder.get(), &folder) != 0) return file_io_error();
    input.folder_identity = FolderIdentity{folder.st_dev, folder.st_ino};
    if (expected && *expected != input.folder_identity) return file_io_error();

    // A descriptor that only names the file: taking it opens nothing, so a FIFO does not wait for
    // a writer and a device is not touched, and a link is taken as itself.
    const UniqueFd named(
        ::openat(input.folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!named.valid()) return file_io_error();
    if (::fstat(named.get(), &input.info) != 0) return file_io_error();
    if (!S_ISREG(input.info.st_mode)) {
        return engine_client::command_error(engine_client::AgentErrorCode::not_a_file);
    }
    // Opened for reading through that descriptor, not the path: the very file looked at, with
    // the reader's rights checked as any open checks them.
    const std::string self = "/proc/self/fd/" + std::to_string(named.get());
    input.fd.reset(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    return input;
}

}  // namespace velmir::agent::file
