#pragma once
// The agent's requests to the engine, written by the pipe protocol's own writers (what they write,
// the engine's reader reads back to the same request), with the agent's error codes.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "base/secure_bytes.hpp"
#include "engine_client/command_error.hpp"
#include "ipc-proto/request.hpp"

namespace velmir::agent::engine_client {

// The request text {"v":1,"id":...,"op":...,"args":...} in one buffer of exactly its size, wiped
// when it is released. Fails with "bad_input" when a text (the id or a field) would need a JSON
// escape (a quotation mark, a backslash or a control character) or is not UTF-8: the engine takes
// no escapes.
Result<SecureBytes, CommandError> write_request_text(std::string_view id,
                                                     const ipc_proto::EngineRequest& request);

// One file chunk's request, {"v":1,"id":...,"op":"file_chunk","args":{"session":...,"index":...,
// "data":...}}, the chunk's bytes as base64url written straight into the one buffer. "bad_input"
// when the id or the session would need a JSON escape.
Result<SecureBytes, CommandError> write_chunk_request_text(std::string_view id,
                                                           std::string_view session,
                                                           std::uint64_t index,
                                                           std::span<const std::uint8_t> data);

}  // namespace velmir::agent::engine_client
