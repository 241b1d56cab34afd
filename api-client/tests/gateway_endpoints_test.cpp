// The endpoint requests against the test gateway, which issues real client certificates from
// real certificate requests with its own test CA.
#include <gtest/gtest.h>

#include <string>

#include "api-client/certificate_request.hpp"
#include "api-client/envelope_request.hpp"
#include "api-client/operation_report.hpp"
#include "api-client/register_device.hpp"
#include "bytes.hpp"
#include "gateway_suite.hpp"
#include "test_certificate.hpp"

namespace velmir::api_client {
namespace {

using Json = nlohmann::json;

// The prefix is followed by 43 characters. The mismatch test below uses another id of the same
// length, so that only its content differs.
const std::string kDevice = "dvc_" + std::string(42, 'k') + "A";

// Fixture whose tests share one way to obtain a client with a certificate. The gateway records the
// requests it receives, and the tests read that record to check what was really sent.
class GatewayEndpoints : public test::GatewaySuite {
  protected:
    // Enrols `key` for kDevice and gives a client that presents the issued certificate.
    static GatewayClient enrolled_client(const test::TestKey& key) {
        // This request goes through the gateway as well, so in tests that call this helper it is
        // the first one recorded and their own requests start at index 1.
        const auto issued =
            post_certificate_request(client(), "bearer", kDevice, kEnrolSuffix,
                                     key.certificate_request_pem(kDevice), key.spki_der());
        EXPECT_TRUE(issued.ok()) << issued.error();
        return client("", ClientCertificate{issued->certificate, key.pkcs8_der()});
    }
};

TEST_F(GatewayEndpoints, RegistersTheDevice) {
    const std::vector<std::uint8_t> key(1568, 0x5A);
    const auto got = post_register_device(client(), "bearer", kDevice, key, "Office PC");
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->id, kDevice);
    EXPECT_EQ(got->name, "Office PC");
    EXPECT_EQ(got->status, "PENDING");
    const auto recorded = gateway().requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].path, "/devices");
    // Compares with the body builder's own output, so the test shows that the body arrives
    // unchanged rather than what its format is.
    EXPECT_EQ(recorded[0].body, build_register_body(kDevice, key, "Office PC").value());
}

TEST_F(GatewayEndpoints, RegistrationAnswersThatDoNotFitAreRefused) {
    const std::vector<std::uint8_t> key = {1};
    // The scripted answers are used up in order, one per request. The first has the expected
    // status but names another device, which must be reported as a mismatch and not as success.
    gateway().script(Json::array(
        {{{"status", 201},
          {"body", {{"id", "dvc_" + std::string(43, 'Z')}, {"status", "x"}, {"createdAt", "t"}}}},
         {{"status", 409}},
         {{"status", 429}}}));
    EXPECT_EQ(post_register_device(client(), "b", kDevice, key, std::nullopt).error(),
              ApiErrorKind::ResponseMismatch);
    EXPECT_EQ(post_register_device(client(), "b", kDevice, key, std::nullopt).error(),
              ApiError::http_status(409));
    EXPECT_EQ(post_register_device(client(), "b", kDevice, key, std::nullopt).error(),
              ApiError::rate_limited(std::nullopt));
    // An empty key is refused before anything is sent, which is why four calls leave only three
    // recorded requests.
    EXPECT_EQ(post_register_device(client(), "b", kDevice, {}, std::nullopt).error(),
              ApiErrorKind::InvalidRequest);
    EXPECT_EQ(gateway().requests().size(), 3u);
}

TEST_F(GatewayEndpoints, EnrolsAndRenewsWithRealCertificates) {
    const test::TestKey key;
    const GatewayClient with_certificate = enrolled_client(key);

    // The renewal asks for a certificate for a new key, while the connection still authenticates
    // with the old key's certificate.
    const test::TestKey next_key;
    const auto renewed =
        post_certificate_request(with_certificate, std::nullopt, kDevice, kRenewSuffix,
                                 next_key.certificate_request_pem(kDevice), next_key.spki_der());
    ASSERT_TRUE(renewed.ok()) << renewed.error();
    EXPECT_LT(renewed->not_before, renewed->not_after);
    const auto recorded = gateway().requests();
    // The first is the enrolment made by the helper, the second the renewal.
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1].path, "/devices/" + kDevice + "/certificate/renew");
    EXPECT_EQ(recorded[1].client_device, kDevice);
    // Without a bearer token no Authorization header may be sent; the client certificate alone
    // identifies the device.
    EXPECT_EQ(recorded[1].head.find("Authorization"), std::string::npos);
}

TEST_F(GatewayEndpoints, AnIssuedCertificateForAnotherKeyOrWithoutClientAuthIsRefused) {
    const test::TestKey key;
    const test::TestKey other;
    // The gateway issues a certificate for the key in the request, but the caller names another
    // public key as the expected one. The refusal therefore comes from comparing the issued
    // certificate with that expected key.
    EXPECT_EQ(post_certificate_request(client(), "bearer", kDevice, kEnrolSuffix,
                                       key.certificate_request_pem(kDevice), other.spki_der())
                  .error(),
              ApiErrorKind::ResponseMismatch);
    // This client presents no certificate, so the gateway itself turns the renewal down, with
    // status 495.
    EXPECT_EQ(post_certificate_request(client(), std::nullopt, kDevice, kRenewSuffix,
                                       key.certificate_request_pem(kDevice), key.spki_der())
                  .error(),
              ApiError::http_status(495));
}

TEST_F(GatewayEndpoints, EnvelopeRequestsCarryTheirAuditFieldsAndReport) {
    const test::TestKey key;
    const GatewayClient with_certificate = enrolled_client(key);
    auto made = new_envelope_request(true, DataKind::file, "application/pdf", 4096);
    ASSERT_TRUE(std::holds_alternative<EnvelopeRequest>(made));
    // A reference, not a copy: setting `sent` further down changes the request held in the
    // variant.
    EnvelopeRequest& audit = std::get<EnvelopeRequest>(made);
    ASSERT_TRUE(validate_envelope_request(audit));
    JsonObjectWriter writer;
    // The caller's own member is written first, and the audit fields follow it in the same object.
    writer.string_member("groupId", "0d9c7f8e-1b2a-4c3d-8e4f-5a6b7c8d9e0f");
    write_envelope_request_fields(audit, writer);
    const std::string body = std::move(writer).finish();

    // Passing the audit request makes the call compare the id in the answer with the one sent in
    // the body.
    const auto got =
        post_envelope_request(with_certificate, kEncryptPath, "bearer", as_bytes(body), &audit);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->request_id, audit.request_id);
    EXPECT_EQ(got->envelope, R"({"status":"APPROVED","envelope":{}})");
    // `sent` starts out false, and here the caller sets it once the answer has arrived.
    audit.sent = true;

    const OperationReport report{ReportStatus::Succeeded, std::nullopt, std::nullopt, 12,
                                 "2026-01-02T03:04:05.678Z"};
    ASSERT_TRUE(post_operation_result(with_certificate, "bearer", audit.request_id, report).ok());
    const auto recorded = gateway().requests();
    // Enrolment, envelope request and report, in that order. The report's path carries the same id
    // as the envelope request, which ties the two together.
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[1].body, body);
    EXPECT_EQ(recorded[2].path, "/crypto/operations/" + audit.request_id + "/result");
    EXPECT_EQ(recorded[2].body, build_operation_report_body(audit.request_id, report).value());
}

TEST_F(GatewayEndpoints, EnvelopeAndReportAnswersMapToTheirKinds) {
    // Zero random bytes give the id 00000000-0000-4000-8000-000000000000. The first scripted
    // answer ends in 1 instead, so the ids differ in a single digit.
    const EnvelopeRequest audit = make_envelope_request({}, 0, DataKind::text, std::nullopt, 1);
    const std::string body = R"({"groupId":"g"})";
    const OperationReport report{ReportStatus::Failed, "server_unavailable", std::nullopt, 1,
                                 "2026-01-02T03:04:05.678Z"};
    gateway().script(Json::array(
        {{{"status", 200},
          {"body",
           {{"requestId", "00000000-0000-4000-8000-000000000001"},
            {"status", 1},
            {"envelope", 2}}}},
         {{"status", 201}, {"body", "{}"}},
         {{"status", 202}},
         {{"status", 429}, {"headers", Json::array({Json::array({"Retry-After", "7"})})}}}));
    const GatewayClient with = client();
    EXPECT_EQ(post_envelope_request(with, kDecryptPath, "b", as_bytes(body), &audit).error(),
              ApiErrorKind::ResponseMismatch);
    // Without an audit request no id is compared, yet the status still has to fit: a 201 is an
    // error here.
    EXPECT_EQ(post_envelope_request(with, kEncryptPath, "b", as_bytes(body), nullptr).error(),
              ApiError::http_status(201));
    // A 202 is refused too, although it belongs to the success range.
    EXPECT_EQ(post_operation_result(with, "b", audit.request_id, report).error(),
              ApiError::http_status(202));
    // The seconds from the Retry-After header end up in the error. In the registration test above,
    // a 429 without that header gives no value.
    EXPECT_EQ(post_operation_result(with, "b", audit.request_id, report).error(),
              ApiError::rate_limited(7));
    // A path that is not one of the known envelope endpoints is refused before sending, so five
    // calls leave four recorded requests.
    EXPECT_EQ(post_envelope_request(with, "/crypto/other", "b", as_bytes(body), nullptr).error(),
              ApiErrorKind::InvalidRequest);
    EXPECT_EQ(gateway().requests().size(), 4u);
}

}  // namespace
}  // namespace velmir::api_client
