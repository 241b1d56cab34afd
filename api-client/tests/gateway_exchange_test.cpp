// The whole exchange against the test gateway: request bytes, framings, limits and every
// failure class its scripted faults can provoke.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "api-client/request_bytes.hpp"
#include "bytes.hpp"
#include "gateway_request.hpp"
#include "gateway_suite.hpp"

namespace velmir::api_client {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

class GatewayExchange : public test::GatewaySuite {
  protected:
    // Path and bearer are fixed here, so a test that calls post varies only the client and, if it
    // wants, the body. A test that needs another path, bearer or clock calls send_gateway_request
    // itself.
    static ApiResult<GatewayResponse> post(const GatewayClient& with,
                                           std::string_view body = R"({"a":1})") {
        return send_gateway_request(with, "/crypto/encrypt", "bearer-1", as_bytes(body));
    }
};

TEST_F(GatewayExchange, SendsTheRequestBytesExactlyAndReadsTheAnswer) {
    // The base URL ends in two slashes on purpose. The recorded path further down is
    // "/api/devices", so trailing slashes must be dropped before the request path is joined on.
    const GatewayClient with_base = client("/api//");
    const std::string body = R"({"deviceId":"dvc_x","publicKey":"AAAA"})";
    const auto response = send_gateway_request(with_base, "/devices", "tok", as_bytes(body));
    ASSERT_TRUE(response.ok()) << response.error();
    // No script is set in this test, so this is the gateway's own answer to /devices: a 201 that
    // carries the device id from the request body.
    EXPECT_EQ(response->status, 201);
    EXPECT_NE(test::to_string(response->body).find(R"("id":"dvc_x")"), std::string::npos);
    EXPECT_FALSE(response->retry_after);

    // The expectation comes from build_request_bytes with the base already trimmed to "/api" and
    // the port the gateway listens on, so this test ties what is sent to that builder rather than
    // to a copy of the header text.
    const auto expected = build_request_bytes({"127.0.0.1", gateway().port(), "/api"}, "/devices",
                                              "tok", as_bytes(body));
    const auto recorded = gateway().requests();
    ASSERT_EQ(recorded.size(), 1u);
    // Head and body are joined again before comparing, so one check covers the request line, the
    // headers, the blank line and the body byte for byte.
    EXPECT_EQ(recorded[0].head + recorded[0].body, expected->text());
    EXPECT_EQ(recorded[0].path, "/api/devices");
}

// One row of the fault table. The expected field holds either a response or an error kind, so
// answers and failures can share one table and one loop.
struct Fault {
    const char* name;
    Json script;
    ApiResult<GatewayResponse> expected;
};

// Header lines as the gateway takes them: a list of [name, value] pairs.
Json headers(std::initializer_list<std::pair<std::string, std::string>> lines) {
    // Starting from an explicit array keeps an empty list as [] instead of null. Pairs are used
    // because a JSON object could not carry the same header name twice, which the repeated
    // Retry-After row needs.
    Json list = Json::array();
    for (const auto& [name, value] : lines) list.push_back(Json::array({name, value}));
    return list;
}

GatewayResponse answer(std::uint16_t status, std::string body,
                       std::optional<std::uint32_t> retry = std::nullopt) {
    // An expected response without a retry argument asserts that no Retry-After value was
    // reported, not that the value is ignored.
    return {status, test::to_vector(body), retry};
}

TEST_F(GatewayExchange, ScriptedAnswersAndFaultsGiveTheirResultOrKind) {
    // This kind covers answers that arrive but break the accepted HTTP form. It includes a body
    // cut short, as with Content-Length 9 followed by the three bytes "abc", while a read-to-end
    // answer that closes without close_notify is a Network failure.
    const auto malformed = ApiErrorKind::MalformedResponse;
    // The body limit is 65536 bytes and inclusive, and it counts the whole body: two chunks of
    // 32768 make exactly 65536 and pass, while two of 40000 each fit alone but make 80000 and
    // fail. A head with a 30000-byte header value ends in the same kind.
    const auto too_large = ApiErrorKind::ResponseTooLarge;
    // An error status is still a successful exchange, so 429 and 302 expect a response and not an
    // error. The 429 row sends "slow" but expects an empty body, so that text is dropped.
    // Retry-After counts only as a single number of seconds: given twice, even with equal values,
    // or as an HTTP date, it yields no value.
    const Fault faults[] = {
        {"429 with Retry-After",
         {{"status", 429}, {"headers", headers({{"Retry-After", "120"}})}, {"body", "slow"}},
         answer(429, "", 120)},
        {"429 with Retry-After twice",
         {{"status", 429}, {"headers", headers({{"Retry-After", "120"}, {"Retry-After", "120"}})}},
         answer(429, "")},
        {"429 with an HTTP date",
         {{"status", 429},
          {"headers", headers({{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}})}},
         answer(429, "")},
        {"redirect is not followed",
         {{"status", 302}, {"headers", headers({{"Location", "https://elsewhere/"}})}},
         answer(302, "")},
        {"200 with body", {{"status", 200}, {"body", "{}"}}, answer(200, "{}")},
        {"chunked",
         {{"status", 200}, {"chunked", Json::array({"hel", "lo"})}},
         answer(200, "hello")},
        {"204 read to a clean end", {{"status", 204}, {"framing", "none"}}, answer(204, "")},
        {"read to a clean end",
         {{"status", 200}, {"framing", "none"}, {"body", "until the end"}},
         answer(200, "until the end")},
        {"read to an end without close_notify",
         {{"status", 204}, {"framing", "none"}, {"end", "unclean"}},
         ApiErrorKind::Network},
        {"content-length at the limit",
         {{"status", 200}, {"bodySize", 65536}},
         answer(200, std::string(65536, 'a'))},
        {"content-length over the limit", {{"status", 200}, {"bodySize", 65537}}, too_large},
        {"read-to-end over the limit",
         {{"status", 200}, {"framing", "none"}, {"bodySize", 70000}},
         too_large},
        {"chunks over the limit together",
         {{"status", 200},
          {"chunked", Json::array({std::string(40000, 'c'), std::string(40000, 'c')})}},
         too_large},
        {"chunked at the limit",
         {{"status", 200},
          {"chunked", Json::array({std::string(32768, 'c'), std::string(32768, 'c')})}},
         answer(200, std::string(65536, 'c'))},
        {"head over the limit",
         {{"status", 200}, {"headers", headers({{"X-Big", std::string(30000, 'h')}})}},
         too_large},
        {"HTTP/1.0", {{"raw", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"}}, malformed},
        {"interim 100", {{"raw", "HTTP/1.1 100 Continue\r\n\r\n"}}, malformed},
        {"both framings",
         {{"raw", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"}},
         malformed},
        {"coding list",
         {{"raw", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"}},
         malformed},
        {"chunk without CRLF",
         {{"raw", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabXX"}},
         malformed},
        {"garbage head", {{"raw", "hello gateway\r\n\r\n"}}, malformed},
        {"end before the body",
         {{"raw", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"}},
         malformed},
    };
    const GatewayClient with = client();
    for (const Fault& fault : faults) {
        // The script has to be in place before post, which connects and reads the answer in the
        // same call.
        gateway().script_one(fault.script);
        const auto got = post(with);
        // This must be an ASSERT. Once both sides agree on ok(), the code below may read either
        // both responses or both errors; a disagreement stops the table, while the later EXPECTs
        // let the remaining rows run.
        ASSERT_EQ(got.ok(), fault.expected.ok()) << fault.name << (got.ok() ? "" : " failed");
        if (got.ok()) {
            EXPECT_EQ(got->status, fault.expected->status) << fault.name;
            EXPECT_EQ(got->body, fault.expected->body) << fault.name;
            EXPECT_EQ(got->retry_after, fault.expected->retry_after) << fault.name;
        } else {
            EXPECT_EQ(got.error(), fault.expected.error()) << fault.name;
        }
    }
}

TEST_F(GatewayExchange, ACallersDeadlineBoundsAStalledAnswer) {
    // With no length framing the body lasts until the connection ends, and the gateway stalls
    // after "x" instead of closing. The client therefore cannot finish by itself and only a time
    // limit can end the read.
    gateway().script_one({{"status", 200}, {"framing", "none"}, {"body", "x"}, {"end", "stall"}});
    GatewayClient with = client();
    const auto start = std::chrono::steady_clock::now();
    with.deadline = start + 300ms;
    const auto got = post(with);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), ApiErrorKind::Timeout);
    // The bound is loose enough for a slow machine, yet well under the built-in limit of 15
    // seconds, so passing shows that the 300 ms deadline ended the call.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A clock that stands still for the first reading (when the deadline is fixed) and then jumps.
MonotonicClock jumping_clock(std::chrono::milliseconds jump) {
    // The count is shared through a pointer so that copies of the returned callable keep counting
    // together. With a plain captured int, each copy would give its own first reading again.
    auto readings = std::make_shared<int>(0);
    const SteadyTime base = std::chrono::steady_clock::now();
    return [readings, base, jump] {
        // For a jump of 15001 ms the first reading fixes the limit at base + 15000, and the next
        // one is at least base + 15001, already past it. With 14000 ms nearly one real second is
        // left.
        return (*readings)++ == 0 ? base : std::chrono::steady_clock::now() + jump;
    };
}

TEST_F(GatewayExchange, TheRequestTimeOutIsFifteenSecondsFromWhenTheBytesAreReady) {
    const GatewayClient with = client();
    const std::string body = "{}";
    const auto late =
        send_gateway_request(with, "/crypto/encrypt", "b", as_bytes(body), jumping_clock(15'001ms));
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), ApiErrorKind::Timeout);
    // The time-out struck before any request reached the gateway, so the limit is checked ahead of
    // sending and not only while waiting for the answer.
    EXPECT_TRUE(gateway().requests().empty());

    gateway().script_one({{"status", 200}, {"body", "{}"}});
    // The real exchange with the local gateway has to fit in the second that remains, which makes
    // this the one check here that a very slow machine could fail.
    const auto in_time =
        send_gateway_request(with, "/crypto/encrypt", "b", as_bytes(body), jumping_clock(14'000ms));
    ASSERT_TRUE(in_time.ok()) << in_time.error();
}

TEST_F(GatewayExchange, ADeadlineAlreadyPassedConnectsNowhere) {
    GatewayClient with = client();
    // A deadline in the past must give Timeout at once; the empty request list then shows that
    // nothing was delivered.
    with.deadline = std::chrono::steady_clock::now() - 1s;
    EXPECT_EQ(post(with).error(), ApiErrorKind::Timeout);
    EXPECT_TRUE(gateway().requests().empty());
}

TEST_F(GatewayExchange, RefusedBeforeAnyNetworkWork) {
    // The space inside the bearer makes it unusable in a header, and the empty bearer below is
    // refused with the same kind. Both calls use a working client, so the refusal can come only
    // from the arguments.
    EXPECT_EQ(send_gateway_request(client(), "/devices", "bad bearer", {}).error(),
              ApiErrorKind::InvalidRequest);
    EXPECT_EQ(send_gateway_request(client(), "/devices", "", {}).error(),
              ApiErrorKind::InvalidRequest);
    EXPECT_TRUE(gateway().requests().empty());
}

TEST_F(GatewayExchange, UnreachableGatewaysAreNetworkFailures) {
    GatewayClient unresolvable = client();
    // The .invalid top-level domain is reserved and does not resolve, so this fails at name
    // lookup, while the closed port below fails at connecting. Callers see the same kind for both.
    unresolvable.host = "no-such-host.invalid";
    EXPECT_EQ(post(unresolvable).error(), ApiErrorKind::Network);
    GatewayClient closed = client();
    closed.port = 1;  // nothing listens on loopback port 1
    EXPECT_EQ(post(closed).error(), ApiErrorKind::Network);
}

TEST_F(GatewayExchange, HandshakeRefusalsKeepTheirKinds) {
    // A wrong key has its own kind, so callers can tell a pin failure from a handshake that could
    // not be agreed. The tls12 face gives Tls here, although check_handshake_facts answers TLS 1.2
    // facts with TlsPolicy.
    const std::pair<const char*, ApiErrorKind> faces[] = {
        {"tls12", ApiErrorKind::Tls},
        {"classical", ApiErrorKind::Tls},
        {"other-key", ApiErrorKind::PinMismatch},
    };
    for (const auto& [face, kind] : faces) {
        // The face must be set before post, because each call makes its own client and handshake.
        gateway().set_face(face);
        EXPECT_EQ(post(client()).error(), kind) << face;
    }
    // The gateway recorded no request on any face, the pin mismatch included, so the bearer did
    // not go out ahead of the checks.
    EXPECT_TRUE(gateway().requests().empty());
}

}  // namespace
}  // namespace velmir::api_client
