/*
 * Exercises the parser for a response's status line and headers on its own, apart from any reading
 * of bodies. It has three outcomes that the reader depends on: complete with a length, incomplete
 * so that more bytes are needed, and an error that no further bytes can mend. The tests keep the
 * last two apart, since confusing them would either reject a slow response or wait on a broken
 * one.
 */
#include "response_reader_detail.hpp"

#include <gtest/gtest.h>

#include <string>

#include "bytes.hpp"

namespace velmir::api_client {
namespace {

TEST(ResponseHead, ReadsStatusVersionHeadersAndLength) {
    const std::string head =
        "HTTP/1.1 429 Too Many Requests\r\nRetry-After:  120 \r\nX-Empty:\r\nContent-Length: "
        "0\r\n\r\n";
    // Body bytes follow in the same buffer, so the reported length must stop at the blank line; it
    // is what tells a caller where the body begins.
    const std::string input = head + "body bytes";
    const auto parsed = parse_response_head(as_bytes(input));
    ASSERT_EQ(parsed.state, HeadParseState::Complete);
    EXPECT_EQ(parsed.head.length, head.size());
    EXPECT_EQ(parsed.head.minor_version, 1);
    EXPECT_EQ(parsed.head.status, 429);
    ASSERT_EQ(parsed.head.headers.size(), 3u);
    EXPECT_EQ(parsed.head.headers[0].name, "Retry-After");
    // Blanks around a value are stripped, while a header with nothing after the colon is kept with
    // an empty value.
    EXPECT_EQ(parsed.head.headers[0].value, "120");
    EXPECT_EQ(parsed.head.headers[1].name, "X-Empty");
    EXPECT_EQ(parsed.head.headers[1].value, "");
}

TEST(ResponseHead, AcceptsStatusLineWithoutReasonAndOtherMinorVersions) {
    const auto a = parse_response_head(as_bytes("HTTP/1.1 204\r\n\r\n"));
    ASSERT_EQ(a.state, HeadParseState::Complete);
    EXPECT_EQ(a.head.status, 204);
    // The parser accepts minor version 0 and merely reports it; refusing HTTP/1.0 is left to
    // read_gateway_response.
    const auto b = parse_response_head(as_bytes("HTTP/1.0 200 OK\r\n\r\n"));
    ASSERT_EQ(b.state, HeadParseState::Complete);
    EXPECT_EQ(b.head.minor_version, 0);
}

TEST(ResponseHead, EveryProperPrefixOfAHeadIsIncomplete) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nA: b\r\n\r\n";
    // Starts at 0, so empty input counts as incomplete, and ends one byte short, where only the
    // final LF is missing.
    for (std::size_t n = 0; n < head.size(); ++n) {
        EXPECT_EQ(parse_response_head(as_bytes(head.substr(0, n))).state,
                  HeadParseState::Incomplete)
            << "prefix of " << n << " bytes";
    }
}

TEST(ResponseHead, RefusesMalformedHeads) {
    // All of these must give Error, not Incomplete. "XTTP" has no line end at all, which shows
    // that a wrong byte is refused as soon as it is seen.
    const char* const cases[] = {
        "HTTP/2.0 200 OK\r\n\r\n",                     // other major version
        "HTTP/1.x 200 OK\r\n\r\n",                     // minor not a digit
        "HTTP/1.1 20 OK\r\n\r\n",                      // two-digit status
        "HTTP/1.1 2000 OK\r\n\r\n",                    // four-digit status
        "HTTP/1.1 099 Low\r\n\r\n",                    // below 100
        "HTTP/1.1  200 OK\r\n\r\n",                    // double space
        "HTTP/1.1 200 OK\nContent-Length: 0\r\n\r\n",  // bare LF
        "HTTP/1.1 200 OK\r\nA\rB: c\r\n\r\n",          // bare CR
        "HTTP/1.1 200 OK\r\nNo-Colon\r\n\r\n",         // header without colon
        "HTTP/1.1 200 OK\r\n: empty-name\r\n\r\n",     // empty name
        "HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n",      // space in name
        "HTTP/1.1 200 OK\r\nName : x\r\n\r\n",         // space before colon
        "HTTP/1.1 200 OK\r\nA: b\r\n folded\r\n\r\n",  // obsolete line folding
        "HTTP/1.1 200 OK\r\nA: b\x01\r\n\r\n",         // control byte in value
        "HTTP/1.1 200 O\x7FK\r\n\r\n",                 // DEL in reason
        "http/1.1 200 OK\r\n\r\n",                     // lower-case protocol
        "XTTP",                                        // wrong start, refused early
        "\r\n",                                        // empty status line
    };
    for (const char* input : cases) {
        EXPECT_EQ(parse_response_head(as_bytes(input)).state, HeadParseState::Error) << input;
    }
}

std::string head_with_lines(std::size_t count) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    // Numbered names keep the headers distinct, so the limit test depends on the count and not on
    // duplicates.
    for (std::size_t i = 0; i < count; ++i) head += "H" + std::to_string(i) + ": v\r\n";
    return head + "\r\n";
}

TEST(ResponseHead, AllowsSixtyFourHeaderLinesButNotMore) {
    const auto at_limit = parse_response_head(as_bytes(head_with_lines(64)));
    ASSERT_EQ(at_limit.state, HeadParseState::Complete);
    EXPECT_EQ(at_limit.head.headers.size(), 64u);
    // The 65-line head is complete and well formed, so the count alone causes the error.
    EXPECT_EQ(parse_response_head(as_bytes(head_with_lines(65))).state, HeadParseState::Error);
}

}  // namespace
}  // namespace velmir::api_client
