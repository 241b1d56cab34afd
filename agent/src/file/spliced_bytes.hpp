#pragma once
// A run's file bytes moved between the files and the engine's socket through a pipe of the run's
// own: the kernel hands the pages on instead of copying every byte into this process and out
// again, which halves what the client's threads copy. A file that refuses such moves (a file
// system without them, an output opened for appending) has its bytes moved through the caller's
// buffer instead, and from then on the run uses buffers for that side.

#include <cstddef>
#include <optional>

#include "base/result.hpp"
#include "base/secure_bytes.hpp"
#include "base/unique_fd.hpp"
#include "engine_client/engine_calls.hpp"
#include "file/temp_output.hpp"
#include "ipc-pipe/pipe_io.hpp"

namespace velmir::agent::file {

class SplicePipe {
  public:
    // nullopt when the system gives no pipe: the run then uses buffers throughout.
    static std::optional<SplicePipe> open();

    // Exactly `size` bytes of `input`, from its offset on, to the socket. False, with nothing
    // moved, when the input refuses the move: the caller sends them itself.
    Result<bool, engine_client::CommandError> file_to_socket(int input, ipc_pipe::PipeIo& io,
                                                             std::size_t size);

    // Exactly `size` bytes of the frame being read into `output` at its offset. When the output
    // refuses the move, the bytes go through `buffer` instead and the answer is false.
    Result<bool, engine_client::CommandError> socket_to_file(ipc_pipe::PipeIo& io,
                                                             TempOutput& output, std::size_t size,
                                                             SecureBytes& buffer);

  private:
    SplicePipe(UniqueFd read_end, UniqueFd write_end, std::size_t room)
        : read_end_(std::move(read_end)), write_end_(std::move(write_end)), room_(room) {}

    // Moves `held` bytes out of the pipe into `output` through `buffer`.
    Result<void, engine_client::CommandError> drain_through(std::size_t held, TempOutput& output,
                                                            SecureBytes& buffer);

    UniqueFd read_end_;
    UniqueFd write_end_;
    std::size_t room_;
};

}  // namespace velmir::agent::file
