#include "ipc-proto/session_id.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmir::ipc_proto {
namespace {

TEST(SessionId, TextIsBase64url) {
    const auto text = [](const SessionId& id) {
        const auto chars = session_id_text(id);
        return std::string(chars.begin(), chars.end());
    };
    EXPECT_EQ(text(SessionId{}), "AAAAAAAAAAAAAAAAAAAAAA");
    SessionId ones;
    ones.bytes.fill(0xFF);
    EXPECT_EQ(text(ones), "_____________________w");
    SessionId marks;
    marks.bytes.fill(0xFB);
    EXPECT_EQ(text(marks), "-_v7-_v7-_v7-_v7-_v7-w");
    for (const SessionId& id : {SessionId{}, ones, marks}) {
        EXPECT_EQ(parse_session_id(text(id)), id) << text(id);
    }
}

TEST(SessionId, TextOtherThanTheWrittenFormNamesNoSession) {
    for (const std::string_view text : {
             "",
             "AAAAAAAAAAAAAAAAAAAAA",     // 21 characters
             "AAAAAAAAAAAAAAAAAAAAAAA",   // 23
             "AAAAAAAAAAAAAAAAAAAAAAAA",  // 24: 18 bytes
             "AAAAAAAAAAAAAAAAAAAAA+",    // outside the alphabet
             "AAAAAAAAAAAAAAAAAAAAA/",
             "AAAAAAAAAAAAAAAAAAAA==",  // padded
             "AAAAAAAAAAAAAAAAAAAA A",
             "_____________________x",  // bits set after the 16th byte
             "AAAAAAAAAAAAAAAAAAAAAB",
         }) {
        EXPECT_FALSE(parse_session_id(text)) << text;
    }
}

}  // namespace
}  // namespace velmir::ipc_proto
