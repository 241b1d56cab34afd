#pragma once
// How a file is cut into chunks: 524,288 plaintext bytes each and a shorter last one (an empty
// file is one empty chunk); a sealed chunk is its nonce, ciphertext and tag. Every chunk length
// the sessions, the batches and their replies use comes from here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ipc-proto/limits.hpp"

namespace velmir::engine {

inline constexpr std::uint64_t kSealedChunkSize =
    ipc_proto::kFileChunkSize + ipc_proto::kChunkSealOverhead;
// The most a batch reply's outputs can take: eight whole sealed chunks still fit a batch frame.
static_assert(ipc_proto::kChunkBatchReplyHeadSize +
                  ipc_proto::kMaxChunksPerBatch * kSealedChunkSize <=
              ipc_proto::kBatchFrameLimit);

// ceil(size / 524,288), at least 1.
constexpr std::uint64_t file_chunk_count(std::uint64_t size) noexcept {
    const std::uint64_t count =
        size / ipc_proto::kFileChunkSize + (size % ipc_proto::kFileChunkSize != 0 ? 1 : 0);
    return count > 0 ? count : 1;
}

// The plaintext length of chunk `index` of a file of `size` bytes:
// min(size - index * 524,288, 524,288), and 0 for an index past the end.
constexpr std::uint64_t chunk_plaintext_length(std::uint64_t size, std::uint64_t index) noexcept {
    // index <= size / chunk keeps index * chunk within size: no overflow.
    if (index > size / ipc_proto::kFileChunkSize) return 0;
    const std::uint64_t rest = size - index * ipc_proto::kFileChunkSize;
    return rest < ipc_proto::kFileChunkSize ? rest : ipc_proto::kFileChunkSize;
}

// The same chunk sealed (its plaintext length + 28) or as plaintext.
constexpr std::uint64_t chunk_length(std::uint64_t size, std::uint64_t index,
                                     bool sealed) noexcept {
    return chunk_plaintext_length(size, index) + (sealed ? ipc_proto::kChunkSealOverhead : 0U);
}

struct ChunkSlices {
    std::array<std::span<const std::uint8_t>, ipc_proto::kMaxChunksPerBatch> chunks{};
    std::size_t count = 0;
};

// Cuts `bytes` into the `count` chunks first_index, first_index + 1, ... of a file of `size`
// bytes, each its chunk_length. None when count is not 1 to 8 or the lengths do not add up to
// exactly bytes.size().
std::optional<ChunkSlices> split_chunks(std::span<const std::uint8_t> bytes, std::uint64_t size,
                                        std::uint64_t first_index, std::size_t count,
                                        bool sealed) noexcept;

}  // namespace velmir::engine
