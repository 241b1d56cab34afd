#pragma once
// The inputs of a chunk batch whose bytes all wait in the socket, read into their slots one chunk
// after the other while the chunks already read are sealed or opened: the reading and the chunk
// work of one frame go side by side. Every byte of the frame is still read before its reply goes
// out, and none of the next frame before that.

#include <cstddef>
#include <functional>
#include <optional>

#include "files/placed_batch.hpp"
#include "ipc-pipe/pipe_io.hpp"

namespace velmir::engine {

class BatchFeed {
  public:
    BatchFeed(ipc_pipe::PipeIo& io, const PlacedBatch& placed) : io_(io), placed_(placed) {}

    // What the chunk work calls, for each chunk in order: reads chunk i's input into its slot;
    // whether it came.
    const std::function<bool(std::size_t)>& feed() const { return feed_; }

    // Reads the inputs no chunk work asked for (a batch refused before its chunks ran), so that
    // the next frame starts where it should; whether the whole frame came.
    bool finish();

    // Whether a read failed, and how (a read asked out of order is no failure of the socket's:
    // it reads nothing and returns false).
    bool failed() const { return error_.has_value(); }
    const ipc_pipe::FrameReadError& error() const { return *error_; }

  private:
    bool read(std::size_t i);

    ipc_pipe::PipeIo& io_;
    const PlacedBatch& placed_;
    std::size_t read_ = 0;  // the chunks read in so far
    std::optional<ipc_pipe::FrameReadError> error_;
    const std::function<bool(std::size_t)> feed_ = [this](std::size_t i) { return read(i); };
};

}  // namespace velmir::engine
