/*
 * Cuts a batch's bytes front to back into views, copying nothing, and gives them only when the
 * chunk lengths use up the bytes exactly.
 */
#include "sessions/chunks.hpp"

#include <limits>

namespace velmir::engine {

std::optional<ChunkSlices> split_chunks(std::span<const std::uint8_t> bytes, std::uint64_t size,
                                        std::uint64_t first_index, std::size_t count,
                                        bool sealed) noexcept {
    // With count at least 1, count - 1 cannot wrap, and the last test keeps first_index + i from
    // wrapping in the loop.
    if (count < 1 || count > ipc_proto::kMaxChunksPerBatch ||
        count - 1 > std::numeric_limits<std::uint64_t>::max() - first_index) {
        return std::nullopt;
    }
    ChunkSlices slices;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t length = chunk_length(size, first_index + i, sealed);
        // offset never passes bytes.size(), so the subtraction cannot wrap.
        if (length > bytes.size() - offset) {
            return std::nullopt;
        }
        slices.chunks[i] = bytes.subspan(offset, static_cast<std::size_t>(length));
        offset += static_cast<std::size_t>(length);
    }
    if (offset != bytes.size()) {
        return std::nullopt;
    }
    slices.count = count;
    return slices;
}

}  // namespace velmir::engine
