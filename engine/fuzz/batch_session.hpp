#pragma once
// The file session that the batch-check target reads from a batch's own session id, so that the
// fuzzer steers both sides of the check: the file's size from bytes 0-7 (the low 32 bits),
// decryption when byte 0 is odd, and the batch's own first index as the session's next index
// when byte 1 is odd (else the chunk count, which no batch may start at).

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ipc-proto/chunk_batch.hpp"
#include "key-provider/locked_buffer.hpp"
#include "sessions/file_sessions.hpp"

namespace velmir::engine::fuzz {

inline FileSession session_for_batch(const ipc_proto::ChunkBatchRequest& batch) {
    const auto& id = batch.session_id.bytes;
    std::uint64_t size = 0;
    std::memcpy(&size, id.data(), sizeof size);
    FileHeaderFields header;
    header.size = size % (std::uint64_t{1} << 32);
    auto key = key_provider::alloc_locked(32);
    if (!key.ok()) std::abort();
    const std::uint64_t next = (id[1] & 1) != 0 ? batch.first_index : file_chunk_count(header.size);
    return FileSession{{},     {},
                       {},     CallerKey{1000, true},
                       header, std::move(key).value(),
                       next,   (id[0] & 1) != 0 ? FileDirection::Decrypt : FileDirection::Encrypt};
}

}  // namespace velmir::engine::fuzz
