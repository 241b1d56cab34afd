/*
 * Runs whole gateway responses through the reader from a scripted source and checks the resulting
 * status, body and retry hint, or the error kind. Each case lists the plaintext pieces in arrival
 * order and what the source reports once they run out. That final result matters: a clean end can
 * finish a body that has no declared length, while a bare close or timeout becomes an error if the
 * reader still needs data. The later tests probe the size limits and that reading stops when the
 * body is complete.
 */
#include "api-client/response_reader.hpp"

#include <gtest/gtest.h>

#include "bytes.hpp"
#include "scripted_source.hpp"

namespace velmir::api_client {
namespace {

using test::ScriptedSource;
using test::to_string;

// A clean end is a successful read result, whereas a connection closed without notice is an error.
const ApiResult<StreamRead> kCleanEnd = StreamRead::Ended;
const ApiResult<StreamRead> kBareClose = ApiErrorKind::Network;

struct Case {
    const char* name;
    // Piece boundaries are read boundaries: two pieces never arrive in the same read.
    std::deque<std::string> pieces;
    // Returned by every read after the pieces are used up.
    ApiResult<StreamRead> last;
    ApiResult<GatewayResponse> expected;
};

GatewayResponse ok(std::uint16_t status, std::string_view body) {
    return {status, test::to_vector(body), std::nullopt};
}

void run(const Case& c) {
    ScriptedSource source(c.pieces, c.last);
    const auto got = read_gateway_response(source);
    // Guards the accessors below, since only one of value and error exists. The failed ASSERT
    // leaves only this function, so the caller's loop goes on to the next case.
    ASSERT_EQ(got.ok(), c.expected.ok()) << c.name << (got.ok() ? "" : " got error");
    if (got.ok()) {
        EXPECT_EQ(got.value().status, c.expected.value().status) << c.name;
        EXPECT_EQ(to_string(got.value().body), to_string(c.expected.value().body)) << c.name;
        EXPECT_EQ(got.value().retry_after, c.expected.value().retry_after) << c.name;
    } else {
        EXPECT_EQ(got.error(), c.expected.error()) << c.name;
    }
}

const std::string kOk = "HTTP/1.1 200 OK\r\n";

TEST(ReadGatewayResponse, FramesBodiesOfEveryKind) {
    // Most cases end in a bare close on purpose: one read beyond the complete response would turn
    // them into a Network error. Only bodies without a declared length need the clean end. Error
    // statuses return as soon as the head is judged, without their body, and only they keep the
    // Retry-After value.
    const Case cases[] = {
        {"content-length", {kOk + "Content-Length: 5\r\n\r\nhello"}, kBareClose, ok(200, "hello")},
        {"bytes past the length are ignored",
         {kOk + "Content-Length: 10\r\n\r\n0123456789abcde"},
         kBareClose,
         ok(200, "0123456789")},
        {"head and body split byte by byte",
         {"HTTP/1.1 20", "1 Created\r", "\nContent-Len", "gth: 3\r\n", "\r", "\nab", "c"},
         kBareClose,
         ok(201, "abc")},
        {"zero length reads nothing more",
         {kOk + "Content-Length: 0\r\n\r\n"},
         kBareClose,
         ok(200, "")},
        {"chunked",
         {kOk + "Transfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhel", "lo\r\n0\r\n", "T: 1\r\n\r\n"},
         kBareClose,
         ok(200, "hello")},
        {"read to the end with close_notify",
         {"HTTP/1.1 204 No Content\r\n\r\n"},
         kCleanEnd,
         ok(204, "")},
        {"read to the end with data", {kOk + "\r\nsome", " body"}, kCleanEnd, ok(200, "some body")},
        {"2xx drops Retry-After",
         {kOk + "Retry-After: 5\r\nContent-Length: 0\r\n\r\n"},
         kBareClose,
         ok(200, "")},
        {"error status is returned without its body",
         {"HTTP/1.1 429 Slow Down\r\nRetry-After: 120\r\nContent-Length: 4\r\n\r\nnope"},
         kBareClose,
         GatewayResponse{429, {}, 120}},
        {"redirect is a status like others",
         {"HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n"},
         kBareClose,
         GatewayResponse{302, {}, std::nullopt}},
        {"error status needs no body framing end",
         {"HTTP/1.1 503 Busy\r\n\r\n"},
         kBareClose,
         GatewayResponse{503, {}, std::nullopt}},
    };
    for (const Case& c : cases) run(c);
}

TEST(ReadGatewayResponse, MapsBrokenResponsesToTheirKinds) {
    const auto malformed = ApiErrorKind::MalformedResponse;
    const auto too_large = ApiErrorKind::ResponseTooLarge;
    // The kind depends on how the data stopped: a clean end too early is malformed, a bare close
    // is Network, and a timeout stays Timeout. Framing is checked on a 500 as well, where even two
    // equal Content-Length headers are refused. A declared length of 65537 is too large before any
    // body byte has come.
    const Case cases[] = {
        {"HTTP/1.0", {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"}, kBareClose, malformed},
        {"interim 100", {"HTTP/1.1 100 Continue\r\n\r\n"}, kBareClose, malformed},
        {"unparseable head", {"garbage\r\n\r\n"}, kBareClose, malformed},
        {"end before the head is complete", {"HTTP/1.1 200 OK\r\n"}, kCleanEnd, malformed},
        {"bare close before the head", {"HTTP/1.1 200 OK\r\n"}, kBareClose, ApiErrorKind::Network},
        {"framing checked on error statuses too",
         {"HTTP/1.1 500 x\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n"},
         kBareClose,
         malformed},
        {"both framings",
         {kOk + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"},
         kBareClose,
         malformed},
        {"end before content-length is reached",
         {kOk + "Content-Length: 10\r\n\r\nabc"},
         kCleanEnd,
         malformed},
        {"content-length over the limit",
         {kOk + "Content-Length: 65537\r\n\r\n"},
         kBareClose,
         too_large},
        {"chunk data without CRLF",
         {kOk + "Transfer-Encoding: chunked\r\n\r\n2\r\nabXX"},
         kBareClose,
         malformed},
        {"chunked body ended early",
         {kOk + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n"},
         kCleanEnd,
         malformed},
        {"read-to-end without close_notify", {kOk + "\r\nbody"}, kBareClose, ApiErrorKind::Network},
        {"read-to-end stalls", {kOk + "\r\nbody"}, ApiErrorKind::Timeout, ApiErrorKind::Timeout},
        {"read-to-end over the limit",
         {kOk + "\r\n", std::string(65537, 'x')},
         kCleanEnd,
         too_large},
        {"head never ends", {kOk + "X: " + std::string(20000, 'a')}, kBareClose, too_large},
        {"raw chunked bytes over the limit",
         {kOk + "Transfer-Encoding: chunked\r\n\r\n1;" + std::string(140000, 'e')},
         kBareClose,
         too_large},
    };
    for (const Case& c : cases) run(c);
}

TEST(ReadGatewayResponse, HeadAndRawChunkedLimitsHoldToTheByte) {
    // A head still open with 16,384 bytes buffered may read on; with one byte more it may not.
    const auto open_head = [](std::size_t size) {
        // The fixed start takes 24 bytes, so a size of 16,384 gets 16,360 bytes of padding. The
        // size must be at least 24, or the unsigned subtraction would wrap.
        std::string head = kOk + "X-Pad: ";
        head.append(size - head.size(), 'h');
        return head;
    };
    // A chunk-size line still open with 131,072 raw bytes buffered may read on; likewise.
    const std::string chunked_head = kOk + "Transfer-Encoding: chunked\r\n\r\n";
    // "1;" takes two bytes and the extension fills the rest, so the size line announces a one-byte
    // chunk and stays open until the next piece brings its CRLF.
    const auto open_chunk = [](std::size_t size) { return "1;" + std::string(size - 2, 'e'); };
    // Each limit is tested while the line is still open, because the closing bytes come in a later
    // read. The chunked head is a piece of its own, so the raw count starts at zero with the chunk
    // data. At the limit the final bytes may still carry the total past 131,072.
    const Case cases[] = {
        {"head open at the limit",
         {open_head(16'384), "\r\nContent-Length: 0\r\n\r\n"},
         kBareClose,
         ok(200, "")},
        {"head open past the limit",
         {open_head(16'385), "\r\nContent-Length: 0\r\n\r\n"},
         kBareClose,
         ApiErrorKind::ResponseTooLarge},
        {"raw chunked bytes at the limit",
         {chunked_head, open_chunk(131'072), "\r\na\r\n0\r\n\r\n"},
         kBareClose,
         ok(200, "a")},
        {"raw chunked bytes past the limit",
         {chunked_head, open_chunk(131'073), "\r\na\r\n0\r\n\r\n"},
         kBareClose,
         ApiErrorKind::ResponseTooLarge},
    };
    for (const Case& c : cases) run(c);
}

TEST(ReadGatewayResponse, ContentLengthAtTheLimitPasses) {
    const std::string body(65536, 'b');
    // 65536 is the largest length allowed, one below the 65537 refused above.
    ScriptedSource source({kOk + "Content-Length: 65536\r\n\r\n", body}, kBareClose);
    const auto got = read_gateway_response(source);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value().body.size(), 65536u);
}

TEST(ReadGatewayResponse, ReadToEndAtTheLimitPasses) {
    // Without a declared length the reader can't know that the body is done at 65536 bytes, so it
    // must allow one more read to meet the clean end.
    ScriptedSource source({kOk + "\r\n", std::string(65536, 'b')}, kCleanEnd);
    const auto got = read_gateway_response(source);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value().body.size(), 65536u);
}

TEST(ReadGatewayResponse, StopsReadingOnceTheBodyIsComplete) {
    // A server that keeps the connection open after the body must not make the engine wait.
    ScriptedSource source({kOk + "Content-Length: 2\r\n\r\nok"}, ApiErrorKind::Timeout);
    const auto got = read_gateway_response(source);
    ASSERT_TRUE(got.ok());
    // Head and body came in one piece, so one read has to be enough.
    EXPECT_EQ(source.reads(), 1);
}

}  // namespace
}  // namespace velmir::api_client
