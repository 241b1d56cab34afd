#pragma once
// The limits the agent enforces at its borders, each in one place: what a page may hand it, what it
// accepts from the engine, and what a later launch may hand the first. Where the pipe protocol
// fixes a value, it comes from ipc-proto.

#include <cstddef>
#include <cstdint>

#include "base/base64url.hpp"
#include "ipc-proto/limits.hpp"

namespace velmir::agent::limits {

// The largest plaintext the pipe carries in one request: the pipe's longest base64url text is the
// encoding of exactly this many bytes (1 MiB).
inline constexpr std::uint64_t kTextBytes =
    ipc_proto::kMaxBase64urlTextLength / 4 * 3 +
    (ipc_proto::kMaxBase64urlTextLength % 4 == 0 ? 0 : ipc_proto::kMaxBase64urlTextLength % 4 - 1);
static_assert(base64url_encoded_length(kTextBytes) == ipc_proto::kMaxBase64urlTextLength);

// The largest file the agent protects (2 GiB), as the engine takes it.
inline constexpr std::uint64_t kFileBytes = ipc_proto::kMaxFileSize;

// The most the agent reads of the engine's reply to a JSON request, and to a chunk batch.
inline constexpr std::uint32_t kEngineJsonReply =
    static_cast<std::uint32_t>(ipc_proto::reply_limit(/*is_agent=*/true));
inline constexpr std::uint32_t kEngineBatchReply = ipc_proto::kBatchFrameLimit;

// The most the first instance reads of a later launch's hand-over (its folder and arguments).
inline constexpr std::size_t kHandOverBytes = 1024 * 1024;

// The longest name the agent shows or sends for this computer, in UTF-16 code units.
inline constexpr std::size_t kDisplayNameUnits = 100;

}  // namespace velmir::agent::limits
