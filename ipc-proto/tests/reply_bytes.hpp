#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ipc-proto/frame.hpp"
#include "ipc-proto/reply.hpp"

namespace velmir::ipc_proto {

// The JSON of a written reply frame, after checking that the frame is exactly its length field
// plus that many bytes.
inline std::string reply_json(const ReplyWrite& written) {
    const Frame* frame = (written.ok() ? &written.value() : nullptr);
    if (frame == nullptr) {
        ADD_FAILURE() << "no frame written";
        return {};
    }
    EXPECT_GE(frame->size(), kFrameLengthSize);
    EXPECT_EQ(load_frame_length(frame->data()), frame->size() - kFrameLengthSize);
    const auto payload = frame->payload();
    return std::string(reinterpret_cast<const char*>(payload.data()), payload.size());
}

}  // namespace velmir::ipc_proto
