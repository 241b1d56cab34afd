// A decoded chunk batch checked against a session taken from the input's own session id
// (batch_session.hpp): whatever slices come back must be one per chunk, each its chunk's length,
// tiling the inputs exactly, and only for the session's next chunks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "batch_session.hpp"
#include "ipc-proto/chunk_batch.hpp"
#include "sessions/chunks.hpp"
#include "sessions/file_sessions.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmir;
    const auto require = [](bool condition) {
        if (!condition) std::abort();
    };
    const auto batch = ipc_proto::decode_chunk_batch_request({data, size});
    if (!batch) return 0;
    const engine::FileSession session = engine::fuzz::session_for_batch(*batch);
    const auto slices = engine::check_chunk_batch(*batch, session);
    if (!slices) return 0;
    require(slices->count == batch->count);
    require(batch->first_index == session.next_index &&
            batch->count <= session.chunk_count() - batch->first_index);
    const bool sealed = session.direction == engine::FileDirection::Decrypt;
    const std::uint8_t* expected = batch->inputs.data();
    for (std::size_t i = 0; i < slices->count; ++i) {
        const auto& slice = slices->chunks[i];
        require(slice.size() ==
                engine::chunk_length(session.header.size, batch->first_index + i, sealed));
        require(slice.empty() || slice.data() == expected);
        expected += slice.size();
    }
    require(expected == batch->inputs.data() + batch->inputs.size());
    return 0;
}
