/*
 * Checks both halves of device registration without a network. The builder must give the exact
 * JSON text or refuse its input, and the reader must turn a status, body and retry hint into a
 * record or an error. Gateway replies are made in memory, and one shared device id serves both as
 * request input and as the id that a reply has to repeat.
 */
#include "api-client/register_device.hpp"

#include <gtest/gtest.h>

#include <string>

#include "bytes.hpp"

namespace velmir::api_client {
namespace {

// Unpadded base64url needs 43 characters for 32 bytes and leaves two bits over. A final 'A' keeps
// those bits zero, while the final 'B' used in a refusal test below sets one of them.
const std::string kDevice = "dvc_" + std::string(43, 'A');
// These bytes tell the URL alphabet from the standard one: FB FF 00 encodes to "-_8A" and the lone
// 01 to "AQ", giving "-_8AAQ", where standard base64 would write "+/8AAQ==".
const std::vector<std::uint8_t> kKey = {0xFB, 0xFF, 0x00, 0x01};

GatewayResponse answer(std::uint16_t status, std::string_view body,
                       std::optional<std::uint32_t> retry = std::nullopt) {
    return {status, test::to_vector(body), retry};
}

TEST(RegisterBody, WritesDeviceIdKeyAndOptionalName) {
    // A missing name leaves the field out entirely; it is not written as null.
    EXPECT_EQ(build_register_body(kDevice, kKey, std::nullopt).value(),
              R"({"deviceId":")" + kDevice + R"(","publicKey":"-_8AAQ"})");
    EXPECT_EQ(build_register_body(kDevice, kKey, "Büro \"PC\"").value(),
              R"({"deviceId":")" + kDevice + R"(","publicKey":"-_8AAQ","name":"Büro \"PC\""})");
}

TEST(RegisterBody, RefusesBadInputBeforeSending) {
    const std::vector<std::uint8_t> empty;
    const auto check = [](ApiResult<std::string> got) {
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), ApiErrorKind::InvalidRequest);
    };
    check(build_register_body("dvc_" + std::string(42, 'A') + "B", kKey, std::nullopt));
    check(build_register_body("DVC_" + std::string(43, 'A'), kKey, std::nullopt));
    check(build_register_body(kDevice, empty, std::nullopt));
    // Names are refused, not trimmed, and an empty name is an error, unlike an absent one.
    check(build_register_body(kDevice, kKey, "trailing "));
    check(build_register_body(kDevice, kKey, ""));
}

TEST(RegisterResponse, ReadsTheRecordOnAcceptedStatuses) {
    const std::string base = R"("id":")" + kDevice + R"(","status":"PENDING","createdAt":"x")";
    struct Case {
        GatewayResponse response;
        std::optional<std::string> name;
    };
    // Both 200 and 201 are accepted, and a null name reads the same as a missing one. The last
    // case is the record as a bare array, whose order is id, name, status, createdAt.
    const Case cases[] = {
        {answer(200, "{" + base + R"(,"name":"Office"})"), "Office"},
        {answer(201, "{" + base + R"(,"name":null})"), std::nullopt},
        {answer(201, "{" + base + "}"), std::nullopt},
        {answer(200, R"({"name":"A\u00e9",)" + base + "}"), "A\xC3\xA9"},
        {answer(200, R"([")" + kDevice + R"(", "N", "PENDING", "2024"])"), "N"},
    };
    for (const Case& c : cases) {
        const auto got = read_register_response(c.response, kDevice);
        // This has to be an ASSERT, because the lines after it read the value, which exists only
        // on success.
        ASSERT_TRUE(got.ok()) << test::to_string(c.response.body) << got.error();
        EXPECT_EQ(got.value().id, kDevice);
        EXPECT_EQ(got.value().status, "PENDING");
        EXPECT_EQ(got.value().name, c.name);
    }
}

TEST(RegisterResponse, MapsStatusesAndBadBodiesToKinds) {
    const std::string ok_body = R"({"id":")" + kDevice + R"(","status":"s","createdAt":"x"})";
    // Differs from the expected id in letter case alone, so only an exact comparison reports the
    // mismatch.
    const std::string other_case = "dvc_" + std::string(43, 'a');
    struct Case {
        GatewayResponse response;
        ApiError expected;
    };
    // The status is judged first: 202 fails even with a valid body. On an accepted status, a
    // missing, mistyped or unknown field is malformed, while a well-formed record for another
    // device is a mismatch.
    const Case cases[] = {
        {answer(202, ok_body), ApiError::http_status(202)},
        {answer(409, ""), ApiError::http_status(409)},
        {answer(429, "", 30), ApiError::rate_limited(30)},
        {answer(429, ""), ApiError::rate_limited(std::nullopt)},
        {answer(200, R"({"id":")" + kDevice + R"(","status":"s"})"),
         ApiErrorKind::MalformedResponse},
        {answer(200, R"({"id":")" + kDevice + R"(","status":"s","createdAt":5})"),
         ApiErrorKind::MalformedResponse},
        {answer(200, R"({"id":")" + kDevice + R"(","status":"s","createdAt":"x","extra":1})"),
         ApiErrorKind::MalformedResponse},
        {answer(200, R"({"id":")" + kDevice + R"(","status":null,"createdAt":"x"})"),
         ApiErrorKind::MalformedResponse},
        {answer(200, R"({"id":")" + kDevice + R"(","status":"s","createdAt":"x","name":7})"),
         ApiErrorKind::MalformedResponse},
        {answer(200, "not json"), ApiErrorKind::MalformedResponse},
        {answer(200, R"({"id":")" + other_case + R"(","status":"s","createdAt":"x"})"),
         ApiErrorKind::ResponseMismatch},
    };
    for (const Case& c : cases) {
        const auto got = read_register_response(c.response, kDevice);
        ASSERT_FALSE(got.ok()) << test::to_string(c.response.body);
        EXPECT_EQ(got.error(), c.expected) << test::to_string(c.response.body);
    }
}

}  // namespace
}  // namespace velmir::api_client
