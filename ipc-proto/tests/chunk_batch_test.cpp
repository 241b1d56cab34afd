#include "ipc-proto/chunk_batch.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "chunk_batch_frames.hpp"
#include "row_name.hpp"

namespace velmir::ipc_proto {
namespace {

using velmir::ipc_proto::PrintTo;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t chunk = kFileChunkSize;
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// A request payload: head fields as given, then `inputs` bytes of filler.
Bytes batch_payload(std::uint64_t first, std::uint8_t count, std::size_t inputs,
                    std::uint8_t kind = 0x01, std::uint8_t reserved = 0x00) {
    Bytes payload(kChunkBatchRequestHeadSize + inputs, 0xAB);
    payload[0] = 0x00;
    payload[1] = kind;
    for (std::size_t i = 0; i < kSessionIdSize; ++i) {
        payload[2 + i] = static_cast<std::uint8_t>(i + 1);
    }
    for (std::size_t i = 0; i < 8; ++i) {
        payload[18 + i] = static_cast<std::uint8_t>(first >> (8 * i));
    }
    payload[26] = count;
    payload[27] = reserved;
    return payload;
}

TEST(ChunkBatchRequest, HeadFieldsAreReadInPlace) {
    Bytes payload = batch_payload(0x0807060504030201, 3, 5);
    const auto batch = decode_chunk_batch_request(payload);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->first_index, 0x0807060504030201U);
    EXPECT_EQ(batch->count, 3);
    EXPECT_EQ(batch->session_id,
              (SessionId{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    const auto text = session_id_text(batch->session_id);
    EXPECT_EQ(parse_session_id({text.data(), text.size()}), batch->session_id)
        << "the id a JSON request names by its text";
    EXPECT_EQ(batch->inputs.data(), payload.data() + 28);
    EXPECT_EQ(batch->inputs.size(), 5U);
}

struct MalformedRow {
    const char* name;
    Bytes payload;
};

class MalformedBatches : public ::testing::TestWithParam<MalformedRow> {};

TEST_P(MalformedBatches, AreRefused) {
    EXPECT_FALSE(decode_chunk_batch_request(GetParam().payload));
}

Bytes truncated(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

Bytes with_byte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    FrameChecks, MalformedBatches,
    ::testing::Values(MalformedRow{"Empty", {}},
                      MalformedRow{"ShorterThanTheHead", truncated(batch_payload(0, 1, 0), 27)},
                      MalformedRow{"KindTwo", batch_payload(0, 1, 0, 0x02)},
                      MalformedRow{"KindOfAReply", batch_payload(0, 1, 0, 0x81)},
                      MalformedRow{"ReservedSet", batch_payload(0, 1, 0, 0x01, 0x01)},
                      MalformedRow{"CountZero", batch_payload(0, 0, 0)},
                      MalformedRow{"CountNine", batch_payload(0, 9, 0)},
                      MalformedRow{"CountLargest", batch_payload(0, 255, 0)},
                      MalformedRow{"NotMarked", with_byte(batch_payload(0, 1, 0), 0, 0x7B)}),
    RowName{});

TEST(ChunkBatchRequest, CountsOfOneAndEightAndAnEmptyTailPass) {
    EXPECT_TRUE(decode_chunk_batch_request(batch_payload(0, 1, 0)));
    EXPECT_TRUE(decode_chunk_batch_request(batch_payload(u64_max, 8, 3)));
}

std::span<const std::uint8_t> view(const Bytes& bytes) {
    return bytes;
}

TEST(ChunkBatchReply, FrameHoldsHeadThenOutputs) {
    const Bytes first{1, 2, 3};
    const Bytes second{};
    const Bytes third{9};
    const std::vector<std::span<const std::uint8_t>> outputs{view(first), view(second),
                                                             view(third)};
    const auto frame = encode_chunk_batch_reply(outputs, true);
    ASSERT_TRUE(frame);
    const Bytes expected{8, 0, 0, 0, 0x00, 0x81, 3, 1, 1, 2, 3, 9};
    EXPECT_EQ(Bytes(frame->bytes().begin(), frame->bytes().end()), expected);

    const auto read = decode_chunk_batch_reply(frame->payload());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->count, 3);
    EXPECT_TRUE(read->last);
    EXPECT_EQ(Bytes(read->outputs.begin(), read->outputs.end()), (Bytes{1, 2, 3, 9}));
}

TEST(ChunkBatchReply, CountAndSizeLimits) {
    const Bytes one{7};
    EXPECT_FALSE(encode_chunk_batch_reply({}, false));
    const std::vector<std::span<const std::uint8_t>> nine(9, view(one));
    EXPECT_FALSE(encode_chunk_batch_reply(nine, false));

    // Eight full sealed chunks are the largest real reply; the limit itself still fits.
    const Bytes full(chunk + 28, 0x11);
    std::vector<std::span<const std::uint8_t>> outputs(8, view(full));
    const auto largest_real = encode_chunk_batch_reply(outputs, false);
    ASSERT_TRUE(largest_real);
    EXPECT_EQ(largest_real->size(), 4U + 4'194'532U);

    const Bytes topped(chunk + 28 + 24, 0x22);
    outputs[7] = view(topped);
    const auto at_limit = encode_chunk_batch_reply(outputs, false);
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(load_frame_length(at_limit->data()), kBatchFrameLimit);
    const Bytes over(chunk + 28 + 25, 0x33);
    outputs[7] = view(over);
    EXPECT_FALSE(encode_chunk_batch_reply(outputs, false));
}

TEST(ChunkBatchReply, MalformedRepliesAreRefused) {
    for (const Bytes& payload :
         {Bytes{}, Bytes{0x00, 0x81, 1}, Bytes{0x01, 0x81, 1, 0}, Bytes{0x00, 0x01, 1, 0},
          Bytes{0x00, 0x81, 0, 0}, Bytes{0x00, 0x81, 9, 0}, Bytes{0x00, 0x81, 1, 2}}) {
        EXPECT_FALSE(decode_chunk_batch_reply(payload)) << payload.size();
    }
    EXPECT_TRUE(decode_chunk_batch_reply(Bytes{0x00, 0x81, 8, 0}));
}

TEST(ChunkBatchRequest, AgentFramesDecodeToWhatWasSent) {
    const SessionId id{0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0x10};
    const Bytes a(chunk, 0x41);
    const Bytes b(5, 0x42);
    const std::vector<std::span<const std::uint8_t>> inputs{view(a), view(b)};
    const auto frame = encode_chunk_batch_request(id, u64_max - 1, inputs);
    ASSERT_TRUE(frame);
    EXPECT_EQ(load_frame_length(frame->data()), 28 + chunk + 5);
    const auto batch = decode_chunk_batch_request(frame->payload());
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->session_id, id);
    EXPECT_EQ(batch->first_index, u64_max - 1);
    EXPECT_EQ(batch->count, 2);
    EXPECT_EQ(batch->inputs.size(), chunk + 5);
    EXPECT_EQ(batch->inputs.back(), 0x42);
    EXPECT_FALSE(encode_chunk_batch_request(id, 0, {}));
}

TEST(ChunkBatchRequest, HeadIsWrittenInPlaceBeforeTheInputs) {
    std::array<std::uint8_t, kChunkBatchRequestInputsOffset> frame;
    frame.fill(0xEE);
    const SessionId id{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    write_chunk_batch_request_head(frame, id, 0x0807060504030201, 3, 5);
    const Bytes expected{33, 0,  0,  0,  0x00, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                         11, 12, 13, 14, 15,   16,   1, 2, 3, 4, 5, 6, 7, 8, 3, 0x00};
    EXPECT_EQ(Bytes(frame.begin(), frame.end()), expected);
    // What the engine reads back from it.
    const auto batch = decode_chunk_batch_request(std::span(frame).subspan(kFrameLengthSize));
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->session_id, id);
    EXPECT_EQ(batch->first_index, 0x0807060504030201U);
    EXPECT_EQ(batch->count, 3);
}

TEST(ChunkBatchReply, HeadIsReadWithoutTheOutputs) {
    const auto head = read_chunk_batch_reply_head(Bytes{0x00, 0x81, 8, 1});
    ASSERT_TRUE(head);
    EXPECT_EQ(head->count, 8);
    EXPECT_TRUE(head->last);
    // The first bytes of a JSON refusal are no head.
    const std::string_view refusal = R"({"v":1,"ok":false})";
    EXPECT_FALSE(read_chunk_batch_reply_head(
        {reinterpret_cast<const std::uint8_t*>(refusal.data()), refusal.size()}));
}

}  // namespace
}  // namespace velmir::ipc_proto
