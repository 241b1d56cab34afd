// Reading a sign-in reply: where the token and the user id are taken from, which values count,
// and that a token the engine could not take later is refused now.
#include "account/sign_in_reply.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmir::agent::account {
namespace {

// The same id is spelled out in kUserMember and in several bodies below, so a change here must be
// made there too.
constexpr std::string_view kUser = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";

// An absent header and an empty one stay distinct: std::nullopt lets the body's token be used,
// while "" is a header that decides and then fails.
std::optional<SecureString> header(std::optional<std::string> text) {
    return text ? std::optional<SecureString>(SecureString(*text)) : std::nullopt;
}

// The body must be valid JSON, however unusable as a sign-in, so that a refusal comes from
// parse_sign_in_reply and not from the JSON reader. The email is handed in here, not read from the
// body.
Result<DashboardSignIn, engine_client::CommandError> read(const std::string& body,
                                                          std::optional<std::string> token = {}) {
    const auto reply = parse_secret_reply_json(body);
    EXPECT_TRUE(reply) << body;
    return parse_sign_in_reply(*reply, header(token), "a@example.org");
}

// A bare member without the outer braces, so that a case can join it to other members in one
// object.
const std::string kUserMember = R"("user":{"id":"6f1c2d3e-4a5b-4c6d-8e7f-901234567890"})";

TEST(SignInReply, TheTokenComesFromTheHeaderElseFromTheFirstTextInTheBody) {
    struct Case {
        std::string body;
        std::optional<std::string> header;
        std::string token;
    };
    // Rows that hold several candidates pin the order: "token" goes before "sessionToken", and a
    // candidate that is not a text is passed over. In the "t6" row "session" is a text with
    // nothing inside it and data.token is null, so the search goes on to data.session.token. The
    // "t4" and "t5" rows also move the user id, to session.userId and data.user.id. The last row
    // is a token of exactly the greatest length.
    const Case cases[] = {
        {"{" + kUserMember + "}", "from-header", "from-header"},
        {R"({"token":"from-body",)" + kUserMember + "}", "from-header", "from-header"},
        {R"({"token":"t1","sessionToken":"t2",)" + kUserMember + "}", std::nullopt, "t1"},
        {R"({"token":5,"sessionToken":"t2",)" + kUserMember + "}", std::nullopt, "t2"},
        {R"({"accessToken":"t3",)" + kUserMember + "}", std::nullopt, "t3"},
        {R"({"session":"x","data":{"token":null,"session":{"token":"t6"}},)" + kUserMember + "}",
         std::nullopt, "t6"},
        {R"({"session":{"token":"t4","userId":"6f1c2d3e-4a5b-4c6d-8e7f-901234567890"}})",
         std::nullopt, "t4"},
        {R"({"data":{"token":"t5","user":{"id":"6f1c2d3e-4a5b-4c6d-8e7f-901234567890"}}})",
         std::nullopt, "t5"},
        {R"({"token":")" + std::string(kMaxSessionTokenBytes, 'x') + "\"," + kUserMember + "}",
         std::nullopt, std::string(kMaxSessionTokenBytes, 'x')},
    };
    for (const Case& c : cases) {
        auto signed_in = read(c.body, c.header);
        ASSERT_TRUE(signed_in) << c.body;
        EXPECT_EQ(std::string_view(signed_in->token), c.token) << c.body;
        EXPECT_EQ(signed_in->user_id, kUser);
        EXPECT_EQ(signed_in->email, "a@example.org");
    }
}

TEST(SignInReply, AnUnusableTokenOrUserIdFailsTheSignIn) {
    struct Case {
        std::string body;
        std::optional<std::string> header;
    };
    // Each bad user id breaks one rule: capital hex digits, one character too few, a missing first
    // hyphen with an extra digit that keeps the length at 36, and a "g" that is no hex digit. With
    // the id 7 passed over, "bad" is the next text found, and it fails the sign-in. The array body
    // has a good header token but no place for a user id.
    const Case cases[] = {
        {"{" + kUserMember + "}", std::nullopt},                   // no token at all
        {R"({"token":"good",)" + kUserMember + "}", "has space"},  // the header decides
        {R"({"token":"good",)" + kUserMember + "}", ""},           // even when empty
        {"{" + kUserMember + "}", "tab\there"},
        {"{" + kUserMember + "}", "ab\"cd"},  // the engine's bearer
        {"{" + kUserMember + "}", "ab\\cd"},  // takes neither
        {R"({"token":"ab\"cd",)" + kUserMember + "}", std::nullopt},
        {R"({"token":"caf\u00e9",)" + kUserMember + "}", std::nullopt},
        {R"({"token":")" + std::string(kMaxSessionTokenBytes + 1, 'x') + "\"," + kUserMember + "}",
         std::nullopt},
        {R"({"token":"t"})", std::nullopt},  // no user id
        {R"({"token":"t","user":{"id":"6F1C2D3E-4A5B-4C6D-8E7F-901234567890"}})", std::nullopt},
        {R"({"token":"t","user":{"id":"6f1c2d3e-4a5b-4c6d-8e7f-90123456789"}})", std::nullopt},
        {R"({"token":"t","user":{"id":"6f1c2d3e4a5b-4c6d-8e7f-9012345678901"}})", std::nullopt},
        {R"({"token":"t","user":{"id":"6f1c2d3e-4a5b-4c6d-8e7f-90123456789g"}})", std::nullopt},
        {R"({"token":"t","user":{"id":7},"userId":"bad"})", std::nullopt},
        {R"(["token"])", "header-token"},
    };
    for (const Case& c : cases) {
        // Whichever part is unusable, the caller sees the same error code.
        EXPECT_EQ(read(c.body, c.header).error().code,
                  engine_client::AgentErrorCode::gateway_unreachable)
            << c.body;
    }
    // A user id of another type is passed over for the next place.
    EXPECT_TRUE(
        read(R"({"token":"t","user":{"id":7},"userId":"6f1c2d3e-4a5b-4c6d-8e7f-901234567890"})"));
}

// Unlike the plain sign-in reply, the exchange does not fall back to a token in the body: every
// body here carries "body-token", yet without the header the read fails.
TEST(SignInReply, TheExchangeNeedsTheHeaderTokenAndAPlainEmail) {
    // The email goes in as raw JSON, quotes included, so that a case can also pass null or an
    // escape that the JSON reader decodes.
    const auto reply = [](const std::string& email_json) {
        return parse_secret_reply_json(R"({"token":"body-token","user":{"id":")" +
                                       std::string(kUser) + R"(","email":)" + email_json + "}}");
    };
    auto signed_in = read_exchange_reply(*reply(R"("b@example.org")"), header("header-token"));
    ASSERT_TRUE(signed_in);
    EXPECT_EQ(signed_in->token.text(), "header-token");
    EXPECT_EQ(signed_in->email, "b@example.org");
    EXPECT_EQ(read_exchange_reply(*reply(R"("b@example.org")"), std::nullopt).error().code,
              engine_client::AgentErrorCode::gateway_unreachable);
    // Besides the empty, null and overlong emails, these hold control characters once decoded:
    // NUL, a line feed, U+007F, and U+0085 from the second control range, U+0080 to U+009F.
    for (const std::string& email :
         {std::string(R"("")"), std::string("null"), std::string(R"("a\u0000b")"),
          std::string(R"("a\nb")"), std::string(R"("a\u007fb")"), std::string(R"("a\u0085b")"),
          "\"" + std::string(kMaxEmailBytes + 1, 'e') + "\""}) {
        EXPECT_EQ(read_exchange_reply(*reply(email), header("t")).error().code,
                  engine_client::AgentErrorCode::gateway_unreachable)
            << email;
    }
    // The accepted side of the same bounds: U+00A0 is the first character after the second control
    // range, and an email of exactly kMaxEmailBytes still fits. Letters outside ASCII are allowed
    // here, though a token may not hold them.
    for (const std::string& email :
         {std::string(R"("caf\u00e9@example.org")"), std::string(R"("a\u00a0b")"),
          "\"" + std::string(kMaxEmailBytes, 'e') + "\""}) {
        EXPECT_TRUE(read_exchange_reply(*reply(email), header("t"))) << email;
    }
}

}  // namespace
}  // namespace velmir::agent::account
