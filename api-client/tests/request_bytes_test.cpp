/*
 * Compares the serialized gateway request with its exact bytes, so header order, spacing and line
 * ends are all part of the contract. The tests cover the head with and without a bearer and port,
 * the total size as a sum of fixed and variable pieces, and the bearer values that must be
 * refused.
 */
#include "api-client/request_bytes.hpp"

#include <gtest/gtest.h>

#include <string>

#include "bytes.hpp"

namespace velmir::api_client {
namespace {

std::string build(const RequestTarget& target, std::string_view path,
                  std::optional<std::string_view> bearer, std::string_view body) {
    auto request = build_request_bytes(target, path, bearer, as_bytes(body));
    // ASSERT macros need a void function, so a failure is recorded here and an empty string
    // returned, which then fails the caller's comparison.
    EXPECT_TRUE(request.ok());
    return request.ok() ? std::string(request.value().text()) : std::string();
}

TEST(RequestBytes, WritesTheExactHeadWithBearerAndPort) {
    EXPECT_EQ(build({"gw", 8443, "/api"}, "/devices", "tok.en-1", R"({"a":1})"),
              "POST /api/devices HTTP/1.1\r\nHost: gw:8443\r\n"
              "Authorization: Bearer tok.en-1\r\n"
              "Content-Type: application/json\r\nAccept: application/json\r\n"
              "X-Velmir-Engine-Version: 0.3.2\r\nConnection: close\r\nContent-Length: 7\r\n\r\n"
              R"({"a":1})");
}

TEST(RequestBytes, OmitsAuthorizationAndDefaultPortAndSendsEmptyBody) {
    // Port 443 is dropped from Host, the host keeps its letter case, and an empty body still sends
    // Content-Length: 0.
    const std::string request = build({"GW.example", 443, ""}, "/crypto/encrypt", std::nullopt, "");
    EXPECT_EQ(request,
              "POST /crypto/encrypt HTTP/1.1\r\nHost: GW.example\r\n"
              "Content-Type: application/json\r\nAccept: application/json\r\n"
              "X-Velmir-Engine-Version: 0.3.2\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
}

TEST(RequestBytes, SizeIsTheFixedPiecesPlusTheVariableOnes) {
    // 153 fixed bytes, 177 with the Authorization prefix.
    const std::string body(1000, 'x');
    const auto plain = build({"h", 443, ""}, "/p", std::nullopt, body);
    // The variable parts are the path "/p" (2), the host "h" (1), the digits of "1000" (4) and the
    // body.
    EXPECT_EQ(plain.size(), 153u + 2 + 1 + 4 + body.size());
    const auto with_bearer = build({"h", 1, "/b"}, "/p", "t", body);
    // The extra 24 fixed bytes are "Authorization: Bearer " (22) and its CRLF. The variable parts
    // are "/b/p" (4), "h:1" (3), the token (1) and the length digits (4).
    EXPECT_EQ(with_bearer.size(), 177u + 4 + 3 + 1 + 4 + body.size());
}

TEST(RequestBytes, RefusesBadBearersBeforeAnythingElse) {
    const std::string longest(kGatewayBearerLimit, 'a');
    EXPECT_TRUE(build_request_bytes({"h", 443, ""}, "/p", longest, {}).ok());
    // An empty bearer is refused, unlike an absent one. The NUL case passes its length of 5
    // explicitly, since a plain C string would end at "nul" and be a valid token.
    const std::string cases[] = {
        "",       longest + "a", "with space", "tab\t", std::string("nul\0x", 5), "caf\xc3\xa9",
        "del\x7f"};
    for (const std::string& bearer : cases) {
        const auto got = build_request_bytes({"h", 443, ""}, "/p", bearer, {});
        ASSERT_FALSE(got.ok()) << bearer;
        EXPECT_EQ(got.error(), ApiErrorKind::InvalidRequest);
    }
}

}  // namespace
}  // namespace velmir::api_client
