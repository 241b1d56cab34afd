#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "ipc-proto/error_code.hpp"
#include "ipc-proto/frame.hpp"
#include "ipc-proto/op_result.hpp"

namespace velmir::ipc_proto {

enum class ReplyWriteFailure : std::uint8_t {
    OverLimit,  // the JSON would exceed the limit; nothing was allocated
    Mismatch,   // the write did not come out at the measured size; the buffer was wiped
};

// A whole reply frame: its length field, then compact JSON.
using ReplyWrite = Result<Frame, ReplyWriteFailure>;

// A success reply: written with the protocol version and ok true.
struct SuccessReply {
    std::string_view id;
    OpResult result;
};

// The error reply {"v":1,"id":...,"ok":false,"error":{"code","message"[,"retry_after_seconds"]}}.
// `id` none is written as null; the retry time is left out when none. Limit: kErrorReplyLimit.
ReplyWrite build_error_reply(std::optional<std::string_view> id, ErrorCode code,
                             std::string_view message,
                             std::optional<std::uint32_t> retry_after_seconds) noexcept;

// The success reply, refused as over_limit when its JSON is longer than `limit` bytes.
ReplyWrite serialize_reply(const SuccessReply& reply, std::uint64_t limit) noexcept;

}  // namespace velmir::ipc_proto
