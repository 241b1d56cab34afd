#include "file/chunk_plan.hpp"

#include <algorithm>

namespace velmir::agent::file {

std::optional<ChunkSpan> chunk_span(const ChunkPlan& plan, std::uint64_t first,
                                    std::uint64_t count) {
    if (first > plan.chunks || count > plan.chunks - first) return std::nullopt;
    ChunkSpan span;
    for (std::uint64_t index = first; index < first + count; ++index) {
        if (plan.chunk_size != 0 && index > UINT64_MAX / plan.chunk_size) return std::nullopt;
        const std::uint64_t start = index * plan.chunk_size;
        if (start > plan.size) return std::nullopt;
        const std::uint64_t plaintext = std::min(plan.size - start, plan.chunk_size);
        const std::uint64_t sealed = plaintext + kChunkOverhead;
        const std::uint64_t input = plan.decrypt ? sealed : plaintext;
        const std::uint64_t output = plan.decrypt ? plaintext : sealed;
        if (span.plaintext > UINT64_MAX - plaintext || span.input > UINT64_MAX - input ||
            span.output > UINT64_MAX - output) {
            return std::nullopt;
        }
        span.plaintext += plaintext;
        span.input += input;
        span.output += output;
    }
    return span;
}

}  // namespace velmir::agent::file
