#pragma once

#include <optional>
#include <string_view>

#include "ipc-proto/error_code.hpp"

namespace velmir::host {

// Writes the host's own reply, laid out like the engine's error replies:
// {"v":1,"id":<id or null>,"ok":false,"error":{"code":...,"message":...}}, never with a retry
// time, in one frame of exactly its size. False when it cannot be built or written.
bool write_host_error(int output, std::optional<std::string_view> id, ipc::ErrorCode code);

}  // namespace velmir::host
