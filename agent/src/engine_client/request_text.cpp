/*
 * Hands requests to the protocol's writers and passes both kinds of outcome through one helper, so
 * a write failure gets the same code whichever writer met it.
 */
#include "engine_client/request_text.hpp"

namespace velmir::agent::engine_client {
namespace {

Result<SecureBytes, CommandError> request_text(ipc_proto::RequestWrite written) {
    if (written) {
        return std::move(written).value();
    }
    // NeedsEscape comes from the caller's text, so the user can correct it; any other write
    // failure is reported as internal.
    return written.error() == ipc_proto::RequestWriteFailure::NeedsEscape
               ? command_error(AgentErrorCode::bad_input)
               : command_error(ipc_proto::ErrorCode::internal);
}

}  // namespace

Result<SecureBytes, CommandError> write_request_text(std::string_view id,
                                                     const ipc_proto::EngineRequest& request) {
    return request_text(ipc_proto::write_request(id, request));
}

Result<SecureBytes, CommandError> write_chunk_request_text(std::string_view id,
                                                           std::string_view session,
                                                           std::uint64_t index,
                                                           std::span<const std::uint8_t> data) {
    // The braces fill the chunk's arguments by position: session, index, data.
    return request_text(ipc_proto::write_chunk_request(id, {session, index, data}));
}

}  // namespace velmir::agent::engine_client
