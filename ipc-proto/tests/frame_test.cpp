/*
 * Covers the framing layer: the four-byte length field, the ownership of a frame's buffer, the
 * read limit for each kind of caller, and the sorting of payloads before they are parsed. Most
 * cases sit on a limit or one past it.
 */
#include "ipc-proto/frame.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "ipc-proto/limits.hpp"

namespace velmir::ipc_proto {
namespace {

TEST(Frame, LengthFieldIsLittleEndian) {
    std::array<std::uint8_t, 4> field{};
    store_frame_length(field.data(), 0x01020304);
    EXPECT_EQ(field, (std::array<std::uint8_t, 4>{0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(load_frame_length(field.data()), 0x01020304U);
    // All bits set must stay a large unsigned length and not turn negative on the way.
    const std::array<std::uint8_t, 4> largest{0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(load_frame_length(largest.data()), 0xFFFFFFFFU);
}

TEST(Frame, MovedFrameLeavesAnEmptyOneBehind) {
    // Six bytes are the four-byte length field plus two of payload, so byte 5 shows up as
    // payload()[1].
    Frame frame(6);
    frame.data()[5] = 9;
    Frame moved = std::move(frame);
    EXPECT_EQ(frame.size(), 0U);  // NOLINT(bugprone-use-after-move): a moved-from frame is empty
    ASSERT_EQ(moved.size(), 6U);
    EXPECT_EQ(moved.payload().size(), 2U);
    EXPECT_EQ(moved.payload()[1], 9);
    moved.release();
    EXPECT_EQ(moved.size(), 0U);
    EXPECT_TRUE(moved.payload().empty());
}

TEST(Frame, LengthFieldsAreCheckedAgainstTheCallersReadLimit) {
    struct Row {
        std::uint32_t length;
        bool is_agent;
        FrameLengthCheck check;
    };
    using enum FrameLengthCheck;
    // 1,572,865 is too large for an ordinary caller but fine for the agent, whose limit is
    // 4,194,556. Zero ends the connection for both.
    for (const Row& row :
         {Row{0, false, EndConnection}, Row{0, true, EndConnection}, Row{1, false, ReadPayload},
          Row{1'572'864, false, ReadPayload}, Row{1'572'865, false, TooLarge},
          Row{1'572'865, true, ReadPayload}, Row{4'194'556, true, ReadPayload},
          Row{4'194'557, true, TooLarge}, Row{0xFFFFFFFF, true, TooLarge}}) {
        EXPECT_EQ(check_frame_length(row.length, row.is_agent), row.check)
            << row.length << " agent " << row.is_agent;
    }
}

TEST(Frame, PayloadsGoToBatchesJsonOrRefusal) {
    std::vector<std::uint8_t> batch(kBatchFrameLimit, 0x00);
    EXPECT_EQ(classify_request_payload(batch), PayloadKind::ChunkBatch);
    // Exactly at the limit, so the single blank added below tips it over.
    std::vector<std::uint8_t> json(kRequestLimit, ' ');
    json[0] = '{';
    EXPECT_EQ(classify_request_payload(json), PayloadKind::JsonRequest);
    json.push_back(' ');
    EXPECT_EQ(classify_request_payload(json), PayloadKind::TooLarge);
}

}  // namespace
}  // namespace velmir::ipc_proto
