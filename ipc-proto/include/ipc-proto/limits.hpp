#pragma once

#include <cstddef>
#include <cstdint>

namespace velmir::ipc {

// The one pipe protocol version spoken.
inline constexpr std::uint32_t protocol_version = 1;

// Largest JSON request payload, from any caller.
inline constexpr std::uint32_t request_limit = 1'572'864;

// File chunks: plaintext bytes per chunk and what sealing adds (nonce and tag).
inline constexpr std::uint32_t file_chunk_size = 524'288;
inline constexpr std::uint32_t chunk_seal_overhead = 28;

// Chunk batch frames: fixed head, at most 8 chunks, and the largest payload either way.
inline constexpr std::size_t chunk_batch_request_head_size = 28;
inline constexpr std::size_t chunk_batch_reply_head_size = 4;
inline constexpr std::size_t max_chunks_per_batch = 8;
inline constexpr std::uint32_t batch_frame_limit =
    chunk_batch_request_head_size + max_chunks_per_batch * (file_chunk_size + chunk_seal_overhead);

// The largest JSON reply sent to the browser host; the agent may receive half as much again.
inline constexpr std::uint32_t host_reply_limit = 1'048'576;
inline constexpr std::uint32_t error_reply_limit = host_reply_limit;

// The most the engine reads of one incoming frame, by caller.
constexpr std::uint32_t frame_read_limit(bool is_agent) noexcept {
    return is_agent ? batch_frame_limit : request_limit;
}

// The most JSON a success reply may carry, by caller.
constexpr std::uint64_t reply_limit(bool is_agent) noexcept {
    return host_reply_limit + (is_agent ? host_reply_limit / 2 : 0U);
}

static_assert(batch_frame_limit == 4'194'556);
static_assert(reply_limit(true) == request_limit);

}  // namespace velmir::ipc
