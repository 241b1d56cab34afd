// Operation reports: what an audited operation tells the gateway, and how its thread retries and
// gives up, with the waits recorded instead of slept.
#include "gateway/operation_report.hpp"

#include <gtest/gtest.h>

#include "engine_harness.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;
using std::chrono::seconds;
using test::b64url;
using test::EngineHarness;
using test::kGroup;
using test::wait_for_requests;
using Json = nlohmann::json;

// A scripted gateway answer; headers are a list of name and value pairs, hence the nested arrays.
Json retry_after(int status, const char* value) {
    return {{"status", status}, {"headers", Json::array({Json::array({"Retry-After", value})})}};
}

// Polls for up to 5 seconds (500 times 10 ms), because the warning is logged on the report thread
// at a moment the test cannot know.
bool wait_for_event(test::CapturingLog& log, std::uint32_t id) {
    for (int i = 0; i < 500 && !log.has(id); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return log.has(id);
}

class OperationReports : public test::GatewayTestSuite {
  protected:
    void SetUp() override {
        GatewayTestSuite::SetUp();
        gateway().call({{"op", "group"}, {"groupId", kGroup}, {"projectId", "p"}});
        engine_.emplace(gateway(), /*audit=*/true);
        engine_->set_up_device(gateway());
        // Enrolled now, so an encryption makes one envelope request, then the report.
        ASSERT_FALSE(engine_->token_of("warm up").empty());
        // The warm-up's own report is waited for, so it cannot arrive late and be taken for a
        // test's. Counts in the tests therefore start from 1.
        ASSERT_EQ(wait_for_requests(gateway(), "/result", 1).size(), 1u);
    }
    // Ends the engine before the base class and its members are destroyed.
    void TearDown() override { engine_.reset(); }

    std::optional<EngineHarness> engine_;
};

TEST_F(OperationReports, ASuccessfulEncryptionReportsItsItemId) {
    const std::string token = engine_->token_of("reported");
    const auto reports = wait_for_requests(gateway(), "/result", 2);
    ASSERT_EQ(reports.size(), 2u);
    // Index 0 is the warm-up's report and index 1 the one for this token.
    const Json report = Json::parse(reports[1].body);
    EXPECT_EQ(report.at("status"), "SUCCEEDED");
    EXPECT_EQ(report.at("itemHash"),
              gateway().call({{"op", "item_id"}, {"token", token}}).at("itemId"));
    EXPECT_LE(report.at("durationMs").get<std::uint64_t>(), 15'000u);
    // The length of an RFC 3339 time in UTC with milliseconds, such as 2000-01-01T00:00:00.000Z.
    EXPECT_EQ(report.at("completedAt").get<std::string>().size(), 24u);
    const auto asked = wait_for_requests(gateway(), "/crypto/encrypt", 2);
    // The second encryption request, after the warm-up's. Its requestId must reappear in the
    // report's path, which is how the two are tied together.
    const Json body = Json::parse(asked[1].body);
    EXPECT_EQ(reports[1].path,
              "/crypto/operations/" + body.at("requestId").get<std::string>() + "/result");
    EXPECT_EQ(body.at("dataKind"), "TEXT");
    // The length of the plain text "reported".
    EXPECT_EQ(body.at("sizeBytes"), 8);
}

// The report count runs through the whole test: 1 from the warm-up, 2 after encrypting, 3 after
// the good decryption, 4 after the failed one, and still 4 after the denied one.
TEST_F(OperationReports, DecryptionsReportWithoutAnItemAndFailuresWithTheirCode) {
    const std::string token = engine_->token_of("x");
    ASSERT_EQ(wait_for_requests(gateway(), "/result", 2).size(), 2u);
    ASSERT_TRUE(engine_->decrypt(token).ok());
    auto reports = wait_for_requests(gateway(), "/result", 3);
    ASSERT_EQ(reports.size(), 3u);
    const Json success = Json::parse(reports[2].body);
    EXPECT_EQ(success.at("status"), "SUCCEEDED");
    // A decryption names its item in the request for the key, checked just below, so its report
    // does not repeat it.
    EXPECT_FALSE(success.contains("itemHash"));
    const Json asked = Json::parse(wait_for_requests(gateway(), "/crypto/decrypt", 1).at(0).body);
    EXPECT_EQ(asked.at("itemHash"),
              gateway().call({{"op", "item_id"}, {"token", token}}).at("itemId"));

    // An envelope handed out that then fails its checks is reported FAILED with the code.
    gateway().call({{"op", "faults"}, {"faults", Json::array({{{"tamper", "salt"}}})}});
    EXPECT_EQ(test::code_of(engine_->decrypt(token)), ErrorCode::envelope_invalid);
    reports = wait_for_requests(gateway(), "/result", 4);
    ASSERT_EQ(reports.size(), 4u);
    const Json failure = Json::parse(reports[3].body);
    EXPECT_EQ(failure.at("status"), "FAILED");
    EXPECT_EQ(failure.at("errorCode"), "envelope_invalid");
    EXPECT_FALSE(failure.contains("itemHash"));

    // A refused envelope request was never answered: nothing to report.
    gateway().call({{"op", "approve"},
                    {"groupId", kGroup},
                    {"deviceId", engine_->device_id()},
                    {"approved", false}});
    EXPECT_EQ(test::code_of(engine_->decrypt(token)), ErrorCode::denied);
    // A report that should not exist cannot be waited for, so a stray one gets 300 ms to arrive
    // before the count.
    std::this_thread::sleep_for(std::chrono::milliseconds{300});
    std::size_t reported = 0;
    for (const auto& r : gateway().requests()) reported += r.path.ends_with("/result") ? 1U : 0U;
    EXPECT_EQ(reported, 4u);
}

// A small token is named where the request is written, a large one on a thread of its own: both
// give the id the gateway works out, in the encryption's report and in the decryption's request.
TEST_F(OperationReports, EachTokenSizeIsNamedAsTheGatewayNamesIt) {
    // Starts at 1 for the warm-up. A round adds one report for the encryption and one for the
    // decryption, so the count reaches 3 and then 5.
    std::size_t reports = 1;
    std::size_t decrypts = 0;
    for (const std::size_t size : {std::size_t{1}, std::size_t{100'000}}) {
        SCOPED_TRACE(size);
        const std::string token = engine_->token_of(std::string(size, 'n'));
        const std::string id = gateway().call({{"op", "item_id"}, {"token", token}}).at("itemId");
        const auto encrypted = wait_for_requests(gateway(), "/result", ++reports);
        ASSERT_EQ(encrypted.size(), reports);
        EXPECT_EQ(Json::parse(encrypted.back().body).at("itemHash"), id);
        ASSERT_TRUE(engine_->decrypt(token).ok());
        const auto asked = wait_for_requests(gateway(), "/crypto/decrypt", ++decrypts);
        ASSERT_EQ(asked.size(), decrypts);
        EXPECT_EQ(Json::parse(asked.back().body).at("itemHash"), id);
        // Waits for the decryption's report too; otherwise it could land in the next round and be
        // read there as the encryption's.
        ASSERT_EQ(wait_for_requests(gateway(), "/result", ++reports).size(), reports);
    }
}

// The token's id is worked out while the engine gets ready to ask; a failure before asking sends
// nothing, the id least of all.
TEST_F(OperationReports, ADecryptionThatFailsBeforeAskingSendsNoItemId) {
    const std::string token = engine_->token_of("named later");
    // The encryption's report must be in before the requests are counted, or its late arrival
    // would look like something the failed decryption sent.
    ASSERT_EQ(wait_for_requests(gateway(), "/result", 2).size(), 2u);
    const std::size_t before = gateway().requests().size();
    // This engine is not set up as a device, so it has no identity and fails before it contacts
    // the gateway.
    EngineHarness no_identity(gateway(), /*audit=*/true);
    EXPECT_EQ(test::code_of(no_identity.decrypt(token)), ErrorCode::identity_unavailable);
    EXPECT_EQ(gateway().requests().size(), before);
}

TEST_F(OperationReports, RetriesWaitAsTheGatewayAsksAndGiveUpWithAWarning) {
    // The pauses follow from the clamping: a Retry-After of 1 is raised to 2 before the second
    // attempt, 45 is cut to 30 and 5 raised to 8 before the third. The last case also covers 599,
    // the upper end of the retried statuses.
    const struct {
        const char* what;
        Json answers;  // for the report's attempts
        std::vector<seconds> pauses;
        std::size_t attempts;
        bool given_up;
    } cases[] = {
        {"503 twice then delivered",
         Json::array({{{"status", 503}}, {{"status", 503}}}),
         {seconds{2}, seconds{8}},
         3,
         false},
        {"429 with 1 then with 45",
         Json::array({retry_after(429, "1"), retry_after(429, "45")}),
         {seconds{2}, seconds{30}},
         3,
         false},
        {"503 then 429 with 5",
         Json::array({{{"status", 503}}, retry_after(429, "5")}),
         {seconds{2}, seconds{8}},
         3,
         false},
        {"400 is not retried", Json::array({{{"status", 400}}}), {}, 1, true},
        {"three failures",
         Json::array({{{"status", 500}}, {{"status", 502}}, {{"status", 599}}}),
         {seconds{2}, seconds{8}},
         3,
         true},
    };
    // Reports at the gateway add up over the cases, since it is shared while the engine is
    // replaced. A case adds 1 for enrolling and then its attempts, so the first takes the count
    // from 1 to 5.
    std::size_t seen = 1;
    std::size_t pauses_seen = 0;
    for (const auto& c : cases) {
        engine_.emplace(gateway(), /*audit=*/true);  // a fresh log and pause record per case
        engine_->set_up_device(gateway());
        ASSERT_FALSE(engine_->token_of("enrol").empty());
        seen += 1;
        ASSERT_EQ(wait_for_requests(gateway(), "/result", seen).size(), seen) << c.what;
        // The first entry is used up by the token's envelope request, which comes before the
        // report; the case's answers then meet the report's attempts in order.
        Json script = Json::array({{{"route", true}}});
        for (const auto& answer : c.answers) script.push_back(answer);
        gateway().script(script);
        ASSERT_FALSE(engine_->token_of("retried").empty()) << c.what;
        seen += c.attempts;
        EXPECT_EQ(wait_for_requests(gateway(), "/result", seen).size(), seen) << c.what;
        if (c.given_up) {
            EXPECT_TRUE(wait_for_event(engine_->log(), kEventReportGivenUp)) << c.what;
        } else {
            // Leaves a moment for a wrong warning to appear before its absence is checked.
            std::this_thread::sleep_for(std::chrono::milliseconds{100});
            EXPECT_FALSE(engine_->log().has(kEventReportGivenUp)) << c.what;
        }
        // A pause is recorded before the attempt that follows it, so the list is complete once the
        // last attempt has been seen.
        EXPECT_EQ(engine_->report_pauses(), c.pauses) << c.what;
        pauses_seen += c.pauses.size();
    }
    // 2 + 2 + 2 + 0 + 2 over the five cases, which confirms that the loop ran through all of them.
    EXPECT_EQ(pauses_seen, 8u);
}

// Pins the edges of the rule: 500 and 599 are retried, 600 and 404 are not. The waits then cover a
// 429 without Retry-After (2), one above the range (100 becomes 30) and one inside it (9 stays 9).
TEST(ReportRetries, OnlyPassingFailuresAreRetried) {
    using api_client::ApiError;
    using api_client::ApiErrorKind;
    EXPECT_TRUE(report_is_retried(ApiErrorKind::Network));
    EXPECT_TRUE(report_is_retried(ApiErrorKind::Timeout));
    EXPECT_TRUE(report_is_retried(ApiError::rate_limited(std::nullopt)));
    EXPECT_TRUE(report_is_retried(ApiError::http_status(500)));
    EXPECT_TRUE(report_is_retried(ApiError::http_status(599)));
    EXPECT_FALSE(report_is_retried(ApiError::http_status(600)));
    EXPECT_FALSE(report_is_retried(ApiError::http_status(404)));
    EXPECT_FALSE(report_is_retried(ApiErrorKind::InvalidRequest));
    EXPECT_FALSE(report_is_retried(ApiErrorKind::PinMismatch));
    EXPECT_FALSE(report_is_retried(ApiErrorKind::MalformedResponse));
    EXPECT_EQ(report_retry_wait(true, ApiError::rate_limited(std::nullopt)), seconds{2});
    EXPECT_EQ(report_retry_wait(false, ApiError::rate_limited(100)), seconds{30});
    EXPECT_EQ(report_retry_wait(false, ApiError::rate_limited(9)), seconds{9});
    EXPECT_EQ(report_retry_wait(true, ApiErrorKind::Network), seconds{2});
}

}  // namespace
}  // namespace velmir::engine
