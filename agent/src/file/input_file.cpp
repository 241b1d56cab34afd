#include "file/input_file.hpp"

#include <fcntl.h>

#include <string>

#include "file/temp_output.hpp"

namespace velmir::agent::file {

Result<InputFile, engine_client::CommandError> open_input_file(const std::filesystem::path& path) {
    // A descriptor that only names the file: taking it opens nothing, so a FIFO does not wait for
    // a writer and a device is not touched, and a link is taken as itself.
    const UniqueFd named(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!named.valid()) return file_io_error();
    InputFile input;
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
