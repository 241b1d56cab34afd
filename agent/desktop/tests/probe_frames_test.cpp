/*
 * Pins down the byte format of the frames exchanged with the probe process. Well-formed replies
 * and requests go through the encoder and back through the decoder, while hand-built payloads with
 * one thing wrong must be refused by the decoder. A frame is a four-byte little-endian length
 * followed by a payload that starts with a kind byte; the decoders take the payload alone. The
 * last test feeds raw bytes to the stream reader, which finds the frame boundaries and hands out
 * payloads ready to decode.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/probe_frames.hpp"

namespace velmir::desktop {
namespace {

// A frame's bytes after its length, written field by field.
struct Bytes {
    std::vector<std::uint8_t> data;
    // The writers return the object itself so that a payload can be chained in wire order within
    // one table entry.
    Bytes& u8(std::uint8_t value) {
        data.push_back(value);
        return *this;
    }
    // Lowest byte first, whatever the machine's own order: the value 257 written in two bytes
    // gives 01 01, and 40 gives 28 00 in hex.
    Bytes& little(std::uint64_t value, int count) {
        for (int i = 0; i < count; ++i) data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }
    Bytes& u16(std::uint16_t value) { return little(value, 2); }
    Bytes& u32(std::uint32_t value) { return little(value, 4); }
    Bytes& u64(std::uint64_t value) { return little(value, 8); }
    // Writes no length of its own, so a case can put a length before the text that disagrees with
    // it.
    Bytes& raw(std::string_view text) {
        data.insert(data.end(), text.begin(), text.end());
        return *this;
    }
};

// A found selection up to its app flag: element 5, window 9, anchor (1,2)-(3,4), pid 77.
Bytes found_head(std::uint8_t mode = 0, std::int32_t left = 1, std::uint32_t pid = 77) {
    Bytes bytes;
    // Kind 0x82, call 7, and the flag 1 for a selection that was found, then the element and the
    // window.
    bytes.u8(0x82).u32(7).u8(1).u32(5).u64(9);
    // The cast keeps the bit pattern of a signed coordinate. With the right edge fixed at 3,
    // passing 9 for the left gives an anchor that ends before it starts.
    bytes.u32(static_cast<std::uint32_t>(left)).u32(2).u32(3).u32(4).u32(pid).u8(mode);
    return bytes;
}

// Skips the four length bytes. The result is a view into the frame, so the frame must have at
// least four bytes and outlive the view; a temporary frame lasts only until the end of the full
// expression that decodes it.
std::span<const std::uint8_t> payload(const SecureBytes& frame) {
    return std::span(frame).subspan(4);
}

TEST(ProbeFrames, EveryReplyReadsBackAsWritten) {
    FoundSelection found{5,
                         WindowId{9},
                         {10, 20, 30, 40},
                         77,
                         SelectionMode::Decrypt,
                         "gedit",
                         SecureString("Grüße, 東京")};
    // Negative coordinates and an absent app and text, the opposite of the reply above in each
    // optional field.
    FoundSelection bare{
        6, WindowId{1}, {-5, -5, -1, -1}, 2, SelectionMode::Encrypt, std::nullopt, std::nullopt};
    const std::vector<ProbeProcessReply> replies = {
        ReadyReply{true},
        ReadyReply{false},
        ProbedReply{1, std::nullopt},
        ProbedReply{2, std::move(found)},
        ProbedReply{3, std::move(bare)},
        ReadReply{4, SecureString(""), SelectionReadFailure::NothingSelected},
        ReadReply{5, std::nullopt, SelectionReadFailure::Unreadable},
        ReadReply{6, std::nullopt, SelectionReadFailure::NothingSelected},
        EventReply{AccessEvent::SelectionChanged},
        SecrecyReply{7, FocusSecrecy::Unknown},
        SecrecyReply{8, FocusSecrecy::Ordinary},
        SecrecyReply{9, FocusSecrecy::Password},
        SecrecyReply{10, FocusSecrecy::Unanswered},
    };
    for (const auto& reply : replies) {
        const SecureBytes frame = encode_probe_reply(reply);
        // Four length bytes and at least the kind byte.
        ASSERT_GE(frame.size(), 5u);
        std::uint32_t length = 0;
        for (std::size_t i = 0; i < 4; ++i)
            length |= static_cast<std::uint32_t>(frame[i]) << (8 * i);
        // The length does not count its own four bytes: a ready reply, with its kind and flag, has
        // length 2 in a frame of 6.
        EXPECT_EQ(length, frame.size() - 4);
        const auto read = decode_probe_reply(payload(frame));
        ASSERT_TRUE(read.has_value()) << reply.index();
        // Written again, byte for byte the same frame.
        EXPECT_EQ(encode_probe_reply(*read), frame) << reply.index();
    }
    // Equal frames would not reveal a field that the encoder leaves out, so the fullest reply, at
    // index 3, is also checked against literal values. The local it was built from has been moved
    // from and can no longer serve for comparison.
    const auto probed = decode_probe_reply(payload(encode_probe_reply(replies[3])));
    const FoundSelection& back = *std::get<ProbedReply>(*probed).found;
    EXPECT_EQ(back.anchor, (ScreenRect{10, 20, 30, 40}));
    EXPECT_EQ(back.app, "gedit");
    EXPECT_EQ(std::string_view(*back.text), "Grüße, 東京");
    EXPECT_EQ(back.mode, SelectionMode::Decrypt);
}

TEST(ProbeFrames, EveryRequestReadsBackAsWritten) {
    // 1048577 is 0x100001, so a field cut to two bytes would come back as 1. The names cover an
    // empty list as well as an empty name inside a list.
    const std::vector<ProbeProcessRequest> requests = {
        ProbeRequest{1, 0, {}}, ProbeRequest{2, 1048577, {"firefox-esr", "gedit", ""}},
        ReadRequest{3, 4, 5},   ListenRequest{true},
        ListenRequest{false},   ReleaseRequest{9},
        SecrecyRequest{10},
    };
    for (const auto& request : requests) {
        const auto read = decode_probe_request(payload(encode_probe_request(request)));
        ASSERT_TRUE(read.has_value()) << request.index();
        EXPECT_EQ(*read, request);
    }
}

TEST(ProbeFrames, AMalformedReplyIsRefused) {
    // Payloads without the length prefix. Where a bad field sits in the middle, the rest is
    // completed, so that the field itself is the cause: mode 2 is still followed by zero flags for
    // the app and the text. In the bad app name, C3 opens a two-byte UTF-8 sequence that 28 cannot
    // continue. Bytes left over are refused just like missing ones.
    const struct {
        const char* why;
        Bytes bytes;
    } cases[] = {
        {"empty", Bytes{}},
        {"unknown kind", Bytes{}.u8(0x99)},
        {"a request's kind", Bytes{}.u8(0x01).u32(1).u64(0).u16(0)},
        {"ready flag 2", Bytes{}.u8(0x81).u8(2)},
        {"ready cut short", Bytes{}.u8(0x81)},
        {"ready with a byte left over", Bytes{}.u8(0x81).u8(1).u8(0)},
        {"probed cut in its call", Bytes{}.u8(0x82).u16(7)},
        {"found cut before the app flag", found_head()},
        {"mode 2", found_head(2).u8(0).u8(0)},
        {"no process", found_head(0, 1, 0).u8(0).u8(0)},
        {"anchor right of its end", found_head(0, 9).u8(0).u8(0)},
        {"app not UTF-8", found_head().u8(1).u16(2).raw("\xC3\x28").u8(0)},
        {"app longer than the frame", found_head().u8(1).u16(40).raw("gedit").u8(0)},
        {"text flag 3", found_head().u8(0).u8(3)},
        {"text longer than the frame", found_head().u8(0).u8(1).u32(100).raw("short")},
        {"text not UTF-8", found_head().u8(0).u8(1).u32(1).raw("\xFF")},
        {"read outcome 3", Bytes{}.u8(0x83).u32(1).u8(3)},
        {"read text cut short", Bytes{}.u8(0x83).u32(1).u8(0).u32(5).raw("abc")},
        {"read failure with text after it", Bytes{}.u8(0x83).u32(1).u8(1).raw("x")},
        {"event 2", Bytes{}.u8(0x84).u8(2)},
        {"event cut short", Bytes{}.u8(0x84)},
        {"secrecy 4", Bytes{}.u8(0x85).u32(1).u8(4)},
        {"secrecy cut short", Bytes{}.u8(0x85).u32(1)},
        {"secrecy cut in its call", Bytes{}.u8(0x85).u16(1)},
        {"secrecy with a byte left over", Bytes{}.u8(0x85).u32(1).u8(2).u8(0)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(decode_probe_reply(c.bytes.data).has_value()) << c.why;
    }
}

TEST(ProbeFrames, AMalformedRequestIsRefused) {
    // The name of 256 bytes is there in full, so it is refused for its size and not for being cut
    // short. Kinds of replies are refused here, as a request's kind is by the reply decoder.
    const struct {
        const char* why;
        Bytes bytes;
    } cases[] = {
        {"empty", Bytes{}},
        {"a reply's kind", Bytes{}.u8(0x84).u8(0)},
        {"probe cut short", Bytes{}.u8(0x01).u32(1).u64(0)},
        {"more names than sent", Bytes{}.u8(0x01).u32(1).u64(0).u16(2).u16(1).raw("a")},
        {"too many names", Bytes{}.u8(0x01).u32(1).u64(0).u16(257)},
        {"a name too long",
         Bytes{}.u8(0x01).u32(1).u64(0).u16(1).u16(256).raw(std::string(256, 'a'))},
        {"read cut short", Bytes{}.u8(0x02).u32(1).u32(2)},
        {"listen flag 5", Bytes{}.u8(0x03).u8(5)},
        {"release with a byte left over", Bytes{}.u8(0x04).u32(1).u8(0)},
        {"secrecy cut short", Bytes{}.u8(0x05).u16(1)},
        {"secrecy with a byte left over", Bytes{}.u8(0x05).u32(1).u8(0)},
        {"a secrecy answer's kind", Bytes{}.u8(0x85).u32(1).u8(2)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(decode_probe_request(c.bytes.data).has_value()) << c.why;
    }
}

// Frames gathered a byte at a time come out whole and in order; a length of nothing or beyond
// the bound stops the stream.
TEST(ProbeFrames, TheReaderGathersFramesFromChunksAndStopsAtABadLength) {
    // Both frames run together with nothing between them, as a stream socket may deliver them;
    // only the lengths tell where the second begins.
    std::vector<std::uint8_t> stream;
    for (const auto& reply : {encode_probe_reply(EventReply{AccessEvent::FocusChanged}),
                              encode_probe_reply(ReadReply{3, SecureString("abc"), {}})}) {
        stream.insert(stream.end(), reply.begin(), reply.end());
    }
    ProbeFrameReader reader;
    std::vector<SecureBytes> frames;
    for (const std::uint8_t byte : stream) {
        // Asked for again before each byte, because the place to write moves on with what was
        // filled.
        const auto space = reader.space();
        ASSERT_FALSE(space.empty());
        space[0] = byte;
        const auto step = reader.filled(1);
        ASSERT_NE(step, ProbeFrameReader::Step::Malformed);
        // The finished frame is taken out before the next byte goes in, which leaves the reader to
        // start on the following length.
        if (step == ProbeFrameReader::Step::Frame) frames.push_back(reader.take());
    }
    ASSERT_EQ(frames.size(), 2u);
    // Decoded without skipping four bytes: the reader has already removed the length.
    EXPECT_TRUE(std::holds_alternative<EventReply>(*decode_probe_reply(frames[0])));
    EXPECT_EQ(std::string_view(*std::get<ReadReply>(*decode_probe_reply(frames[1])).text), "abc");

    // Zero, the first value past the bound, and the largest a length field can hold.
    for (const std::uint32_t length :
         {0u, static_cast<std::uint32_t>(kMostProbeFrameBytes) + 1, 0xFFFFFFFFu}) {
        ProbeFrameReader bad;
        const auto space = bad.space();
        // A fresh reader offers room for exactly the length, so nothing of a payload is accepted
        // before its size is known.
        ASSERT_EQ(space.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) space[i] = static_cast<std::uint8_t>(length >> (8 * i));
        // Refused on the length alone, with no payload byte written.
        EXPECT_EQ(bad.filled(4), ProbeFrameReader::Step::Malformed) << length;
    }
}

}  // namespace
}  // namespace velmir::desktop
