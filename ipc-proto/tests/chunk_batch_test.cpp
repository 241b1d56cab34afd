#include "ipc-proto/chunk_batch.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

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

struct PlainLengthRow {
    std::uint64_t size;
    std::uint64_t index;
    std::uint64_t length;
};

TEST(ChunkBatch, PlaintextLengthOfEachChunk) {
    for (const PlainLengthRow& row :
         {PlainLengthRow{0, 0, 0}, PlainLengthRow{1, 0, 1}, PlainLengthRow{chunk, 0, chunk},
          PlainLengthRow{chunk, 1, 0}, PlainLengthRow{chunk + 1, 1, 1},
          PlainLengthRow{4 * chunk + 100, 3, chunk}, PlainLengthRow{4 * chunk + 100, 4, 100},
          PlainLengthRow{2'147'483'648, 4095, chunk}, PlainLengthRow{2'147'483'648, 4096, 0},
          PlainLengthRow{u64_max, u64_max, 0},
          PlainLengthRow{u64_max, u64_max / chunk, chunk - 1}}) {
        EXPECT_EQ(chunk_plaintext_length(row.size, row.index), row.length)
            << row.size << " @" << row.index;
    }
}

struct SessionRow {
    const char* name;
    BatchSession session;
    std::uint64_t first;
    std::uint8_t count;
    std::size_t inputs;
    bool accepted;
};

class SessionChecks : public ::testing::TestWithParam<SessionRow> {};

TEST_P(SessionChecks, AcceptOnlyTheExactNextChunks) {
    const SessionRow& row = GetParam();
    const Bytes payload = batch_payload(row.first, row.count, row.inputs);
    const auto batch = decode_chunk_batch_request(payload);
    ASSERT_TRUE(batch);
    EXPECT_EQ(check_chunk_batch(*batch, row.session).has_value(), row.accepted);
}

constexpr std::uint64_t five_chunk_file = 4 * chunk + 100;
constexpr BatchSession kEncryptingFive{five_chunk_file, 5, 0, false};
constexpr BatchSession kDecryptingFive{five_chunk_file, 5, 0, true};

INSTANTIATE_TEST_SUITE_P(
    Table, SessionChecks,
    ::testing::Values(
        SessionRow{"WholeFileInOneFrame", kEncryptingFive, 0, 5, five_chunk_file, true},
        SessionRow{"WholeFileSealed", kDecryptingFive, 0, 5, five_chunk_file + 5 * 28, true},
        SessionRow{"OneByteShort", kEncryptingFive, 0, 5, five_chunk_file - 1, false},
        SessionRow{"OneByteOver", kEncryptingFive, 0, 5, five_chunk_file + 1, false},
        SessionRow{"SealedInputsToAnEncryption", kEncryptingFive, 0, 1, chunk + 28, false},
        SessionRow{"CountThreeInputsOfTwo", kEncryptingFive, 0, 3, 2 * chunk, false},
        SessionRow{"LastChunkAlone", {five_chunk_file, 5, 4, false}, 4, 1, 100, true},
        SessionRow{"PastTheLastChunk", {five_chunk_file, 5, 4, false}, 4, 2, 100, false},
        SessionRow{"FirstAtTheChunkCount", {five_chunk_file, 5, 5, false}, 5, 1, 0, false},
        SessionRow{"BelowTheNextIndex", {five_chunk_file, 5, 2, false}, 1, 1, chunk, false},
        SessionRow{"AboveTheNextIndex", {five_chunk_file, 5, 2, false}, 3, 1, chunk, false},
        SessionRow{"EmptyFileEncrypted", {0, 1, 0, false}, 0, 1, 0, true},
        SessionRow{"EmptyFileDecrypted", {0, 1, 0, true}, 0, 1, 28, true},
        SessionRow{"EightFullSealedChunks", {8 * chunk, 8, 0, true}, 0, 8, 8 * (chunk + 28), true},
        // An index near 2^64 must not wrap round to a small one.
        SessionRow{
            "FirstIndexWrapsToZero", {five_chunk_file, 5, u64_max, false}, u64_max, 2, 0, false},
        SessionRow{"LargestIndexOfAHugeCount",
                   {five_chunk_file, u64_max, u64_max - 1, false},
                   u64_max - 1,
                   1,
                   0,
                   true},
        SessionRow{"HugeCountPastItsEnd",
                   {five_chunk_file, u64_max, u64_max - 1, false},
                   u64_max - 1,
                   2,
                   0,
                   false}),
    RowName{});

TEST(ChunkBatch, SlicesFollowTheChunkLengths) {
    const Bytes payload = batch_payload(3, 2, chunk + 28 + 128);
    const auto batch = decode_chunk_batch_request(payload);
    ASSERT_TRUE(batch);
    const auto slices = check_chunk_batch(*batch, {five_chunk_file, 5, 3, true});
    ASSERT_TRUE(slices);
    ASSERT_EQ(slices->count, 2U);
    EXPECT_EQ(slices->chunks[0].data(), payload.data() + 28);
    EXPECT_EQ(slices->chunks[0].size(), chunk + 28);
    EXPECT_EQ(slices->chunks[1].data(), payload.data() + 28 + chunk + 28);
    EXPECT_EQ(slices->chunks[1].size(), 128U);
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

TEST(ChunkBatch, SessionIdTextIsBase64url) {
    const auto text = [](const SessionId& id) {
        const auto chars = session_id_text(id);
        return std::string(chars.begin(), chars.end());
    };
    EXPECT_EQ(text(SessionId{}), "AAAAAAAAAAAAAAAAAAAAAA");
    SessionId ones;
    ones.fill(0xFF);
    EXPECT_EQ(text(ones), "_____________________w");
    SessionId marks;
    marks.fill(0xFB);
    EXPECT_EQ(text(marks), "-_v7-_v7-_v7-_v7-_v7-w");
}

}  // namespace
}  // namespace velmir::ipc_proto
