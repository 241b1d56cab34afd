// Chunk batch payloads as the connection loop hands them over, to an engine holding one file
// session of the agent (encrypting or decrypting, by the input's last byte). Whatever the input,
// the answer is one frame: a batch reply whose outputs have the chunks' lengths, or an error.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "chunk_batch_frames.hpp"
#include "ipc-proto/chunk_batch.hpp"
#include "ipc-proto/limits.hpp"
#include "pipe_fuzz_engine.hpp"
#include "serve/dispatch.hpp"
#include "sessions/chunks.hpp"

namespace {

using namespace velmir;

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || data[0] != ipc_proto::kChunkBatchMarker) return 0;
    const bool decrypting = (data[size - 1] & 1U) != 0;
    engine::EngineState& state = engine::fuzz::engine_for_next_input(
        decrypting ? engine::FileDirection::Decrypt : engine::FileDirection::Encrypt);
    static ipc_pipe::FrameBuffer batch_space;
    const auto reply =
        engine::answer_request(state, engine::fuzz::kAgent, {data, size}, batch_space);
    const std::vector<std::uint8_t> sent = reply.joined();
    require(!reply.empty() && sent.size() > ipc_proto::kFrameLengthSize);
    const auto payload = std::span<const std::uint8_t>(sent).subspan(ipc_proto::kFrameLengthSize);
    require(ipc_proto::load_frame_length(sent.data()) == payload.size());
    if (payload[0] != ipc_proto::kChunkBatchMarker) {
        require(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size())
                    .starts_with(R"({"v":1,"id":null,"ok":false)"));
        return 0;
    }
    const auto batch = ipc_proto::decode_chunk_batch_request({data, size});
    const auto answer = ipc_proto::decode_chunk_batch_reply(payload);
    require(batch.has_value() && answer.has_value() && answer->count == batch->count);
    // Each output is its chunk's plaintext length, sealed or opened.
    std::size_t expected = 0;
    for (std::uint64_t i = 0; i < batch->count; ++i) {
        const auto plain = engine::chunk_plaintext_length(engine::fuzz::kSessionSize, i);
        expected += decrypting ? plain : plain + ipc_proto::kChunkSealOverhead;
    }
    require(answer->outputs.size() == expected);
    return 0;
}
