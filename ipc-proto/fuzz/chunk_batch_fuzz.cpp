// Feeds arbitrary payloads to the chunk batch decoders. A decoded request's inputs must follow its
// head exactly, with the session id's text beside its bytes, and an echo of them as one output
// must encode into a reply that decodes to them again.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ipc-proto/chunk_batch.hpp"

namespace {

using namespace velmir::ipc_proto;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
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
    require(batch->inputs.empty() || batch->inputs.data() == data + 28);
    require(batch->session_text == session_id_text(batch->session_id));

    const std::array<std::span<const std::uint8_t>, 1> echoed{batch->inputs};
    const auto echo = encode_chunk_batch_reply(echoed, true);
    require(echo.has_value() == (batch->inputs.size() <= kBatchFrameLimit - 4));
    if (echo) {
        const auto read = decode_chunk_batch_reply(echo->payload());
        require(read.has_value() && read->count == 1 && read->last);
        require(std::equal(read->outputs.begin(), read->outputs.end(), batch->inputs.begin(),
                           batch->inputs.end()));
    }
    return 0;
}
