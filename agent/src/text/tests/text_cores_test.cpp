// The text cores against an engine double on a real socket: what they refuse before anything is
// sent, the exact requests they write, how they read the engine's results and what an engine
// refusal does to the session.
#include "text/text_cores.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64url.hpp"
#include "scripted_engine.hpp"
#include "temp_folder.hpp"

namespace velmir::agent::text {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::EngineAction;

constexpr std::string_view kUser = "0f8e2c3a-1b4d-4e6f-8a9b-0c1d2e3f4a5b";
constexpr std::string_view kGroup = "5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

std::string ok_reply(const json& result) {
    return json{{"v", 1}, {"id", "x"}, {"ok", true}, {"result", result}}.dump();
}

class TextCores : public ::testing::Test {
  protected:
    TextCores() : engine_(folder_.join("engine.sock")) {
        engine_client_.socket_path = folder_.join("engine.sock");
        engine_client_.owner_uid = ::geteuid();
        engine_client_.io_timeout = 2s;
    }

    void sign_in() {
        static_cast<void>(
            session_.sign_in(account::DashboardSignIn{account::SessionToken("session-token-1"),
                                                      std::string(kUser), "a@example.org"},
                             account::SignInMethod::Password));
    }
    bool signed_in() { return session_.info().signed_in; }
    // The args of the one request the engine read.
    json only_request_args() {
        const auto requests = engine_.requests();
        EXPECT_EQ(requests.size(), 1U);
        if (requests.size() != 1) return nullptr;
        return json::parse(requests[0])["args"];
    }

    test::TempFolder folder_;
    test::ScriptedEngine engine_;
    ipc_pipe::EngineClientConfig engine_client_;
    account::SessionStore session_;
};

TEST_F(TextCores, BadInputIsRefusedBeforeTheSessionOrTheEngine) {
    sign_in();
    const std::string at_limit(kMaxTextBytes, 'a');
    const std::string over_limit(kMaxTextBytes + 1, 'a');
    struct Row {
        std::string text;
        std::string group;
        engine_client::CommandErrorCode code;
    };
    const std::vector<Row> rows = {
        {"", std::string(kGroup), engine_client::AgentErrorCode::bad_input},
        {over_limit, std::string(kGroup), ipc_proto::ErrorCode::too_large},
        // The group is checked first: a text too long with a bad group is bad input.
        {over_limit, "5A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",
         engine_client::AgentErrorCode::bad_input},
        {"hi", std::string(kGroup.substr(1)), engine_client::AgentErrorCode::bad_input},
        {"hi", std::string(kGroup) + "0", engine_client::AgentErrorCode::bad_input},
        {"hi", "5a1b2c3d_4e5f-4a6b-8c7d-9e0f1a2b3c4d", engine_client::AgentErrorCode::bad_input},
        {"hi", "5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4g", engine_client::AgentErrorCode::bad_input},
    };
    for (const Row& row : rows) {
        auto reply = encrypt_text_for_group(engine_client_, session_, row.text, row.group);
        ASSERT_FALSE(reply) << row.group;
        EXPECT_EQ(reply.error().code, row.code) << row.group << " " << row.text.size();
    }
    const std::vector<std::string> tokens = {"",
                                             "vel",
                                             "  ve  ",
                                             "VEX:abc",
                                             "xVEL:abc",
                                             "\"VEL:\"",
                                             "VEL:" + std::string(kTokenLengthRefused - 4, 'A')};
    for (const std::string& token : tokens) {
        auto reply = decrypt_token_text(engine_client_, session_, token);
        ASSERT_FALSE(reply) << token.substr(0, 20);
        EXPECT_EQ(reply.error().code, ipc_proto::ErrorCode::bad_token) << token.substr(0, 20);
    }
    // A token that would need a JSON escape never leaves the agent.
    for (const std::string token : {"VEL:a\"b", "VEL:a\\b",
                                    "VEL:a\x01"
                                    "b"}) {
        auto reply = decrypt_token_text(engine_client_, session_, token);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().code, engine_client::AgentErrorCode::bad_input);
    }
    EXPECT_TRUE(engine_.requests().empty());
    EXPECT_TRUE(signed_in());

    // At the limit the text goes out; the engine's refusal comes back as it is.
    engine_.script({EngineAction::reply(
        R"({"v":1,"id":"x","ok":false,"error":{"code":"too_large","message":"m"}})")});
    auto at = encrypt_text_for_group(engine_client_, session_, at_limit, kGroup);
    ASSERT_FALSE(at);
    EXPECT_EQ(at.error().code, ipc_proto::ErrorCode::too_large);
    EXPECT_EQ(only_request_args()["plaintext"].get<std::string>().size(),
              base64url_encoded_length(kMaxTextBytes));
}

TEST_F(TextCores, WithoutALiveSessionNothingIsSent) {
    auto encrypted = encrypt_text_for_group(engine_client_, session_, "hi", kGroup);
    ASSERT_FALSE(encrypted);
    EXPECT_EQ(encrypted.error().code, engine_client::AgentErrorCode::not_signed_in);
    auto decrypted = decrypt_token_text(engine_client_, session_, "VEL:abc");
    ASSERT_FALSE(decrypted);
    EXPECT_EQ(decrypted.error().code, engine_client::AgentErrorCode::not_signed_in);
    EXPECT_TRUE(engine_.requests().empty());
}

TEST_F(TextCores, EncryptWritesTheRequestAndReadsTokenAndLatency) {
    sign_in();
    engine_.script({EngineAction::reply(ok_reply(
        {{"token", "VEL:1:abc"},
         {"latency", json::array({{{"step", "crypto"}, {"us", 12}}, {{"step", "dns"}}})}}))});
    auto reply = encrypt_text_for_group(engine_client_, session_, "Grüße", kGroup);
    ASSERT_TRUE(reply) << reply.error().code;
    EXPECT_EQ(only_request_args(), (json{{"bearer", "session-token-1"},
                                         {"group_id", kGroup},
                                         {"plaintext", "R3LDvMOfZQ"},
                                         {"user_id", kUser}}));
    const auto written = encrypt_text_reply_json(*reply);
    EXPECT_EQ(written["token"], "VEL:1:abc");
    EXPECT_EQ(written["latency"]["steps"].dump(),
              R"([{"step":"crypto","us":12},{"step":"dns","us":0}])");
    std::vector<std::string> keys;
    for (const auto& [key, value] : written["latency"].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"steps", "round_trip_us"}));
    EXPECT_TRUE(written["latency"]["round_trip_us"].is_number_unsigned());

    // A result without a text token is the agent's internal fault, not a success.
    engine_.script({EngineAction::reply(ok_reply({{"token", 7}}))});
    auto bad = encrypt_text_for_group(engine_client_, session_, "x", kGroup);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, ipc_proto::ErrorCode::internal);
}

TEST_F(TextCores, DecryptSendsThePrefixInCapitalsAndReadsItsResult) {
    sign_in();
    struct Row {
        json result;
        std::optional<engine_client::CommandErrorCode> code;  // none: success
    };
    const json good = {
        {"plaintext", "aGkg8J-Zgg"}, {"group_id", kGroup}, {"user_id", kUser}, {"gdek_version", 3}};
    auto without = [&](const char* key) {
        json copy = good;
        copy.erase(key);
        return copy;
    };
    auto with = [&](const char* key, json value) {
        json copy = good;
        copy[key] = std::move(value);
        return copy;
    };
    const std::vector<Row> rows = {
        {good, std::nullopt},
        {without("plaintext"), ipc_proto::ErrorCode::internal},
        {with("plaintext", "a"), ipc_proto::ErrorCode::internal},  // not base64url (4k+1)
        {with("plaintext", "aGk="),
         ipc_proto::ErrorCode::internal},  // padding is outside the alphabet
        {with("plaintext", "aGl"),
         ipc_proto::ErrorCode::internal},  // bits left over after the last byte
        {with("plaintext", "_w"), engine_client::AgentErrorCode::not_text},    // 0xFF
        {with("plaintext", "7aCA"), engine_client::AgentErrorCode::not_text},  // a UTF-16 surrogate
        {without("group_id"), ipc_proto::ErrorCode::internal},
        {with("user_id", nullptr), ipc_proto::ErrorCode::internal},
    };
    for (const Row& row : rows) {
        engine_.script({EngineAction::reply(ok_reply(row.result))});
        const auto before = engine_.requests().size();
        auto reply = decrypt_token_text(engine_client_, session_, " \t\nvEl:1:AbC\u2003\r\n");
        ASSERT_EQ(engine_.requests().size(), before + 1);
        EXPECT_EQ(json::parse(engine_.requests().back())["args"],
                  (json{{"bearer", "session-token-1"}, {"token", "VEL:1:AbC"}}));
        if (!row.code) {
            ASSERT_TRUE(reply) << reply.error().code;
            EXPECT_EQ(decrypt_text_reply_json(*reply).dump(),
                      nlohmann::ordered_json::parse(R"({"text":"hi 🙂","group_id":")" +
                                                    std::string(kGroup) + R"(","user_id":")" +
                                                    std::string(kUser) +
                                                    R"(","gdek_version":3,"latency":null})")
                          .dump());
        } else {
            ASSERT_FALSE(reply) << row.result.dump();
            EXPECT_EQ(reply.error().code, row.code) << row.result.dump();
        }
    }
    // No gdek_version, or one that is no unsigned integer, is 0; "vel:" alone is the engine's to
    // refuse.
    engine_.script({EngineAction::reply(ok_reply(with("gdek_version", -1)))});
    auto zero = decrypt_token_text(engine_client_, session_, "VEL:x");
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->gdek_version, 0U);
    engine_.script({EngineAction::reply(
        R"({"v":1,"id":"x","ok":false,"error":{"code":"bad_token","message":"m"}})")});
    auto bare = decrypt_token_text(engine_client_, session_, "vel:");
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().code, ipc_proto::ErrorCode::bad_token);
    EXPECT_EQ(json::parse(engine_.requests().back())["args"]["token"], "VEL:");
    EXPECT_TRUE(signed_in());
}

TEST_F(TextCores, OnlyLoginRequiredEndsTheSession) {
    sign_in();
    for (const std::string code : {"timeout", "auth_failed", "rate_limited", "login_required"}) {
        engine_.script({EngineAction::reply(R"({"v":1,"id":"x","ok":false,"error":{"code":")" +
                                            code + R"(","message":"m"}})")});
        auto reply = encrypt_text_for_group(engine_client_, session_, "hi", kGroup);
        ASSERT_FALSE(reply);
        EXPECT_EQ(engine_client::command_error_text(reply.error().code), code);
        EXPECT_EQ(signed_in(), code != "login_required") << code;
    }
    const auto sent = engine_.requests().size();
    auto after = decrypt_token_text(engine_client_, session_, "VEL:abc");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().code, engine_client::AgentErrorCode::not_signed_in);
    EXPECT_EQ(engine_.requests().size(), sent);
}

TEST(Latency, AMalformedListIsNullAndAnEmptyOneHasNoSteps) {
    struct Row {
        json result;
        bool present;
        std::size_t steps;
    };
    const std::string forty(40, 'a');
    const std::vector<Row> rows = {
        {json::object(), false, 0},
        {{{"latency", nullptr}}, false, 0},
        {{{"latency", json::object()}}, false, 0},
        {{{"latency", json::array()}}, true, 0},
        {{{"latency", {{{"step", forty}, {"us", 1}}}}}, true, 1},
        {{{"latency", {{{"step", forty + "a"}, {"us", 1}}}}}, false, 0},
        {{{"latency", {{{"step", "Crypto"}, {"us", 1}}}}}, false, 0},
        {{{"latency", {{{"step", ""}}}}}, false, 0},
        {{{"latency", {{{"step", "key-unwrap"}}}}}, false, 0},
        {{{"latency", {{{"step", "dns"}}, 5}}}, false, 0},
        {{{"latency", {{{"us", 5}}}}}, false, 0},
        {{{"latency", {{{"step", "dns"}, {"us", -4}}, {{"step", "tcp"}, {"us", 1.5}}}}}, true, 2},
        {json::array(), false, 0},
    };
    for (const Row& row : rows) {
        const std::string result = row.result.dump();
        const auto latency = parse_latency(
            ipc_proto::read_result<ipc_proto::EncryptionRead>(result).latency, 2'500'999ns);
        ASSERT_EQ(latency.has_value(), row.present) << row.result.dump();
        if (!latency) continue;
        EXPECT_EQ(latency->steps.size(), row.steps);
        EXPECT_EQ(latency->round_trip_us, 2500U);
        for (const auto& step : latency->steps) {
            if (step.step != forty) {
                EXPECT_EQ(step.us, 0U) << row.result.dump();
            }
        }
    }
    EXPECT_EQ(whole_microseconds(-5ns), 0U);
    EXPECT_EQ(whole_microseconds(std::chrono::nanoseconds::max()),
              static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count()) / 1000U);
}

}  // namespace
}  // namespace velmir::agent::text
