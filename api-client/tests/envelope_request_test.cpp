/*
 * Checks how an envelope request is built, validated and written as JSON members, and how the
 * gateway's answer to it is read back. The request tests use fixed random bytes and a fixed time,
 * or a manual clock, so that ids and times can be spelled out as exact strings. The answer tests
 * build bodies around the id of such a request, because the reader compares the id it receives
 * with the one that was sent. Error cases are held in tables that compare the exact error, not
 * just the fact of failure.
 */
#include "api-client/envelope_request.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "bytes.hpp"
#include "manual_clock.hpp"

namespace velmir::api_client {
namespace {

// Every random bit is set, so an id bit that the builder has to clear shows up in the result. The
// time is in milliseconds since 1970 and comes out as 2023-11-14T22:13:20.123Z.
EnvelopeRequest made(DataKind kind = DataKind::text,
                     std::optional<std::string_view> mime = std::nullopt) {
    std::array<std::uint8_t, 16> random{};
    random.fill(0xFF);
    return make_envelope_request(random, 1'700'000'000'123, kind, mime, 42);
}

// All-zero input shows which id bits are forced to one, all-ones input which are forced to zero.
// The third group starts with 4 in both ids (0000 gives 4000, ffff gives 4fff), and the fourth
// keeps only its top two bits fixed at binary 10 (8000 and bfff).
TEST(EnvelopeRequest, SetsVersionAndVariantBitsAndFormatsTheTime) {
    std::array<std::uint8_t, 16> zeros{};
    const EnvelopeRequest low = make_envelope_request(zeros, 0, DataKind::text, std::nullopt, 0);
    EXPECT_EQ(low.request_id, "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(low.requested_at, "1970-01-01T00:00:00.000Z");
    const EnvelopeRequest high = made();
    EXPECT_EQ(high.request_id, "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(high.requested_at, "2023-11-14T22:13:20.123Z");
    EXPECT_FALSE(high.sent);
    EXPECT_TRUE(validate_envelope_request(low));
    EXPECT_TRUE(validate_envelope_request(high));
}

TEST(EnvelopeRequest, NewRequestsAreFreshAndFollowTheAuditSetting) {
    const velmir::test::ManualClock clock(
        platform::WallTime(std::chrono::milliseconds(1'704'067'200'000)));
    // With auditing off the variant holds NoAudit, so callers must check which alternative they
    // have before they use std::get.
    EXPECT_TRUE(std::holds_alternative<NoAudit>(
        new_envelope_request(false, DataKind::text, std::nullopt, 1, clock)));
    // The clock stands still, so the ids can differ only through their random part. The set drops
    // duplicates, and a size of 32 means that no id was repeated.
    std::set<std::string> ids;
    for (int i = 0; i < 32; ++i) {
        auto made_now = new_envelope_request(true, DataKind::file, "a/b", 7, clock);
        ASSERT_TRUE(std::holds_alternative<EnvelopeRequest>(made_now));
        const auto& request = std::get<EnvelopeRequest>(made_now);
        EXPECT_TRUE(validate_envelope_request(request)) << request.request_id;
        EXPECT_EQ(request.requested_at, "2024-01-01T00:00:00.000Z");
        EXPECT_EQ(request.mime_type, "a/b");
        ids.insert(request.request_id);
    }
    EXPECT_EQ(ids.size(), 32u);
}

TEST(EnvelopeRequest, ValidationRefusesBrokenFields) {
    struct Case {
        const char* name;
        EnvelopeRequest request;
    };
    std::vector<Case> cases;
    // Each case starts from the same valid file request and changes one field, so a refusal can
    // come only from that change.
    const auto add = [&](const char* name, auto change) {
        EnvelopeRequest request = made(DataKind::file, "image/png");
        change(request);
        cases.push_back({name, request});
    };
    // The base request's mime type stays in place here: it is valid with a file but refused with
    // the other two kinds.
    add("mime with text", [](EnvelopeRequest& r) { r.data_kind = DataKind::text; });
    add("mime with stream", [](EnvelopeRequest& r) { r.data_kind = DataKind::stream; });
    add("bad mime", [](EnvelopeRequest& r) { r.mime_type = "image/PNG"; });
    // made() gives an id that starts with 'f', so this keeps the hex value and changes only the
    // case.
    add("id in capitals", [](EnvelopeRequest& r) { r.request_id[0] = 'F'; });
    // Index 14 is the first digit of the third group (8 digits, a hyphen, 4 digits, a hyphen),
    // which holds the version.
    add("id version 1", [](EnvelopeRequest& r) { r.request_id[14] = '1'; });
    add("time without millis", [](EnvelopeRequest& r) { r.requested_at = "2024-01-01T00:00:00Z"; });
    // April has 30 days, so the text has the right shape but names no real day.
    add("impossible date", [](EnvelopeRequest& r) { r.requested_at = "2024-04-31T10:00:00.000Z"; });
    add("before 1970", [](EnvelopeRequest& r) { r.requested_at = "1969-12-31T23:59:59.999Z"; });
    for (const Case& c : cases) EXPECT_FALSE(validate_envelope_request(c.request)) << c.name;
    // The unchanged base must pass; otherwise the refusals above would prove nothing.
    EXPECT_TRUE(validate_envelope_request(made(DataKind::file, "image/png")));
}

// The request's members are appended after those the caller has already written, in an order
// compared byte for byte. A missing mime type leaves its member out altogether instead of writing
// null.
TEST(EnvelopeRequest, FieldsFollowTheCallersMembersInFixedOrder) {
    JsonObjectWriter with_mime;
    with_mime.string_member("groupId", "g");
    write_envelope_request_fields(made(DataKind::file, "application/pdf"), with_mime);
    EXPECT_EQ(std::move(with_mime).finish(),
              R"({"groupId":"g","requestId":"ffffffff-ffff-4fff-bfff-ffffffffffff",)"
              R"("dataKind":"FILE","mimeType":"application/pdf","sizeBytes":42,)"
              R"("requestedAt":"2023-11-14T22:13:20.123Z"})");
    JsonObjectWriter stream;
    stream.string_member("groupId", "g");
    write_envelope_request_fields(made(DataKind::stream), stream);
    EXPECT_EQ(std::move(stream).finish(),
              R"({"groupId":"g","requestId":"ffffffff-ffff-4fff-bfff-ffffffffffff",)"
              R"("dataKind":"STREAM","sizeBytes":42,"requestedAt":"2023-11-14T22:13:20.123Z"})");
}

GatewayResponse answer(std::uint16_t status, std::string_view body,
                       std::optional<std::uint32_t> retry = std::nullopt) {
    return {status, test::to_vector(body), retry};
}

// The result is rebuilt with status first, whatever the order received, and the space around each
// value is dropped. The text inside a value is kept: {"v" : 1} comes back with its inner spaces.
TEST(EnvelopeResponse, KeepsStatusAndEnvelopeExactlyAsReceived) {
    const EnvelopeRequest sent = made();
    const std::string body = R"({ "envelope" : {"v" : 1} , "status":"APPROVED", "requestId":")" +
                             sent.request_id + R"("})";
    const auto got = read_envelope_response(answer(200, body), &sent);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value().request_id, sent.request_id);
    EXPECT_EQ(got.value().envelope, R"({"status":"APPROVED","envelope":{"v" : 1}})");

    // Without a sent request there is no id to compare. The body may also be an array, read by
    // position: the second element becomes the status and the third the envelope.
    const auto unchecked =
        read_envelope_response(answer(200, R"(["anything", 1, [true, null]])"), nullptr);
    ASSERT_TRUE(unchecked.ok());
    EXPECT_EQ(unchecked.value().envelope, R"({"status":1,"envelope":[true, null]})");
}

TEST(EnvelopeResponse, MapsStatusesAndBadBodiesToKinds) {
    const EnvelopeRequest sent = made();
    // Differs from the sent id only in the case of one letter, which shows that ids are compared
    // exactly.
    std::string other_case = sent.request_id;
    other_case[0] = 'F';
    const std::string good =
        R"({"requestId":")" + sent.request_id + R"(","status":1,"envelope":2})";
    struct Case {
        GatewayResponse response;
        ApiError expected;
    };
    // A 201 fails by its status even with a well-formed body. Extra, repeated, missing or wrongly
    // typed members, broken JSON inside the envelope and trailing bytes all count as malformed.
    // Two of those bodies carry the id "x" and still give MalformedResponse, so a fault in the
    // shape is reported ahead of an id that does not match.
    const Case cases[] = {
        {answer(201, good), ApiError::http_status(201)},
        {answer(204, ""), ApiError::http_status(204)},
        {answer(429, ""), ApiError::rate_limited(std::nullopt)},
        {answer(429, "", 7), ApiError::rate_limited(7)},
        {answer(200, R"({"requestId":")" + other_case + R"(","status":1,"envelope":2})"),
         ApiErrorKind::ResponseMismatch},
        {answer(200,
                R"({"requestId":")" + sent.request_id + R"(","status":1,"envelope":2,"extra":3})"),
         ApiErrorKind::MalformedResponse},
        {answer(200,
                R"({"requestId":")" + sent.request_id + R"(","status":1,"status":1,"envelope":2})"),
         ApiErrorKind::MalformedResponse},
        {answer(200, R"({"requestId":7,"status":1,"envelope":2})"),
         ApiErrorKind::MalformedResponse},
        {answer(200, R"({"requestId":"x","status":1})"), ApiErrorKind::MalformedResponse},
        {answer(200, R"({"requestId":"x","status":1,"envelope":{"a":}})"),
         ApiErrorKind::MalformedResponse},
        {answer(200, good + ","), ApiErrorKind::MalformedResponse},
    };
    for (const Case& c : cases) {
        const auto got = read_envelope_response(c.response, &sent);
        ASSERT_FALSE(got.ok()) << test::to_string(c.response.body);
        EXPECT_EQ(got.error(), c.expected) << test::to_string(c.response.body);
    }
}

}  // namespace
}  // namespace velmir::api_client
