// Feeds arbitrary payloads to the chunk batch decoders. A decoded request is checked against a
// session taken from the input's own head, and whatever slices come back must tile the inputs
// exactly, with an echo reply that encodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "ipc-proto/chunk_batch.hpp"

namespace {

using namespace velmir::ipc_proto;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::uint64_t u64_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint64_t value = 0;
    if (bytes.size() >= at + 8) {
        std::memcpy(&value, bytes.data() + at, 8);
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> payload(data, size);
    if (const auto reply = decode_chunk_batch_reply(payload)) {
        require(reply->count >= 1 && reply->count <= 8);
        require(reply->outputs.size() + 4 == size);
    }
    const auto batch = decode_chunk_batch_request(payload);
    if (!batch) {
        return 0;
    }
    require(batch->count >= 1 && batch->count <= 8);
    require(batch->inputs.size() + 28 == size);

    // The session: the plaintext size and chunk count from the session id's bytes, the next
    // index as the batch's own first index half the time.
    BatchSession session;
    session.plaintext_size = u64_at(batch->session_id, 0) % (std::uint64_t{1} << 32);
    session.chunk_count = u64_at(batch->session_id, 8);
    session.decrypting = (batch->session_id[0] & 1) != 0;
    session.next_index = (batch->session_id[1] & 1) != 0 ? batch->first_index : session.chunk_count;

    const auto slices = check_chunk_batch(*batch, session);
    if (!slices) {
        return 0;
    }
    require(slices->count == batch->count);
    const std::uint8_t* expected = batch->inputs.data();
    for (std::size_t i = 0; i < slices->count; ++i) {
        const auto& slice = slices->chunks[i];
        require(slice.empty() || slice.data() == expected);
        expected += slice.size();
    }
    require(expected == batch->inputs.data() + batch->inputs.size());
    require(batch->first_index < session.chunk_count &&
            batch->count <= session.chunk_count - batch->first_index);
    const auto echo =
        encode_chunk_batch_reply(std::span(slices->chunks.data(), slices->count), true);
    require(echo.has_value());
    return 0;
}
