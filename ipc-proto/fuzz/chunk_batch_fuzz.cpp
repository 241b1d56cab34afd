// Feeds arbitrary payloads to the chunk batch decoders and, as text, to the session id reader. A
// decoded request's inputs must follow its head exactly, its session id must read back from its
// text, and an echo of the inputs as one output must encode into a reply that decodes to them
// again. A text read as a session id must be the very text of that id.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "chunk_batch_frames.hpp"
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
    // As a JSON request's session text: only the very text of an id names one.
    const std::string_view as_text(reinterpret_cast<const char*>(data), size);
    if (const auto id = parse_session_id(as_text)) {
        const auto written = session_id_text(*id);
        require(std::string_view(written.data(), written.size()) == as_text);
    }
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
    const auto text = session_id_text(batch->session_id);
    require(parse_session_id({text.data(), text.size()}) == batch->session_id);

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
