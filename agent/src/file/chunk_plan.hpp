#pragma once
// One file's chunks as the begin reply fixed them, and the lengths every stage derives from it.

#include <cstdint>
#include <optional>

#include "ipc-proto/limits.hpp"

namespace velmir::agent::file {

// The seal each encrypted chunk carries beyond its plaintext.
inline constexpr std::uint64_t kChunkOverhead = ipc_proto::kChunkSealOverhead;

struct ChunkPlan {
    std::uint64_t size = 0;        // plaintext bytes of the file
    std::uint64_t chunk_size = 0;  // plaintext bytes per chunk
    std::uint64_t chunks = 0;      // 1 for an empty file
    bool decrypt = false;
};

// Lengths of chunks [first, first + count): none when an index is beyond the plan, a start
// beyond the size, or arithmetic overflows.
struct ChunkSpan {
    std::uint64_t plaintext = 0;
    std::uint64_t input = 0;
    std::uint64_t output = 0;
};
std::optional<ChunkSpan> chunk_span(const ChunkPlan& plan, std::uint64_t first,
                                    std::uint64_t count);

}  // namespace velmir::agent::file
