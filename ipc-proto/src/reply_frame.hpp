#pragma once

#include <cstdint>
#include <limits>

#include "base/json_writer.hpp"
#include "ipc-proto/frame.hpp"
#include "ipc-proto/reply.hpp"

namespace velmir::ipc_proto::detail {

// Writes one reply frame in two passes over the same serialisation: measure, then allocate
// exactly once at the measured size and write. `serialize` is called with a JsonWriter of each
// sink and must write the same bytes both times.
template <class Serialize>
ReplyWrite write_reply_frame(std::uint64_t limit, Serialize&& serialize) noexcept {
    CountingSink counter;
    {
        JsonWriter<CountingSink> measure(counter);
        serialize(measure);
    }
    const std::uint64_t length = counter.total();
    // The length field holds 32 bits whatever the caller's limit.
    if (length > limit || length > std::numeric_limits<std::uint32_t>::max()) {
        return ReplyWriteFailure::OverLimit;
    }
    // Every byte is written below; a short write is wiped whole.
    Frame frame = Frame::for_overwrite(static_cast<std::size_t>(length) + kFrameLengthSize);
    store_frame_length(frame.data(), static_cast<std::uint32_t>(length));
    BufferSink sink(frame.data() + kFrameLengthSize, static_cast<std::size_t>(length));
    {
        JsonWriter<BufferSink> write(sink);
        serialize(write);
    }
    if (!sink.full()) {
        frame.release();
        return ReplyWriteFailure::Mismatch;
    }
    return frame;
}

}  // namespace velmir::ipc_proto::detail
