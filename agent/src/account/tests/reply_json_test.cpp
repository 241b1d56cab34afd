// A dashboard reply's body as JSON: exactly one value, and never nested deep enough to cost the
// agent more memory than the body's own size suggests.
#include "account/reply_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmir::agent::account {
namespace {

// The brackets balance around an empty innermost array, so the depth equals the number of arrays:
// nested(3) gives "[[[]]]".
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Objects and arrays count alike towards the depth: the last text puts kReplyDepthLimit - 2 arrays
// inside two objects and so lands exactly on the limit.
TEST(ReplyJson, OneValueWithinTheDepthLimitIsRead) {
    for (const std::string& text :
         {std::string(R"( {"a":[1,"x",{"b":null}]} )"), std::string("\"text\""), std::string("0"),
          std::string("\t[]\r\n"), nested(kReplyDepthLimit),
          std::string(R"({"a":{"b":)") + nested(kReplyDepthLimit - 2) + "}}"}) {
        EXPECT_TRUE(parse_reply_json(text)) << text;
        EXPECT_TRUE(parse_secret_reply_json(text)) << text;
    }
}

// Here two objects around kReplyDepthLimit - 1 arrays go one level past the limit. The four
// million unclosed brackets must come back as no value too, without the depth exhausting the
// stack.
TEST(ReplyJson, AnythingElseIsNoValue) {
    for (const std::string& text :
         {std::string(""), std::string(" "), std::string("{} {}"), std::string("{}x"),
          std::string(R"({"a":1,})"), std::string("{'a':1}"), std::string("[1,2"),
          std::string("nul"), std::string("// no\n{}"), std::string(R"("\ud800")"),
          nested(kReplyDepthLimit + 1),
          std::string(R"({"a":{"b":)") + nested(kReplyDepthLimit - 1) + "}}",
          std::string(4'000'000, '[')}) {
        // The cut to 80 characters keeps a failure on the four-million-byte text from flooding the
        // log.
        EXPECT_FALSE(parse_reply_json(text)) << text.substr(0, 80);
        EXPECT_FALSE(parse_secret_reply_json(text)) << text.substr(0, 80);
    }
}

TEST(ReplyJson, TextsAreFoundAlongAPathOfObjects) {
    const auto reply = parse_secret_reply_json(
        R"({"token":7,"data":{"session":{"token":"deep"}},"list":["x"],"user":"flat"})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(text_at(*reply, {"data", "session", "token"}), "deep");
    EXPECT_EQ(text_at(*reply, {"token"}), std::nullopt);  // a number, not a text
    EXPECT_EQ(text_at(*reply, {"user", "id"}), std::nullopt);
    // A path steps through objects only: "0" does not index the array, even though its first
    // element is a text.
    EXPECT_EQ(text_at(*reply, {"list", "0"}), std::nullopt);
    EXPECT_EQ(text_at(*reply, {"missing"}), std::nullopt);
    EXPECT_EQ(member_of(*reply, "list")->size(), 1u);
}

}  // namespace
}  // namespace velmir::agent::account
