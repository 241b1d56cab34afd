// The dashboard requests against the test dashboard over real TLS: what each sends, and how each
// maps every kind of answer (its own statuses, redirects, a body too long or not UTF-8, a token
// the engine could not take) onto the agent's errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "account/email_sign_in.hpp"
#include "account/password_check.hpp"
#include "account/sign_in_link.hpp"
#include "account/sign_out.hpp"
#include "account/token_exchange.hpp"
#include "account/workspace_request.hpp"
#include "base/base64url.hpp"
#include "base/random.hpp"
#include "connect_proxy.hpp"
#include "dashboard_fixture.hpp"

namespace velmir::agent::account {
namespace {

using nlohmann::json;
using test::RecordedRequest;

// Runs the agent's account requests against the test dashboard and checks both ends: the recorded
// request and the result or error code the agent makes of the answer. Tests of the real exchange
// seed accounts, codes or groups through gateway().call; the mapping tests instead loop over a
// table, and for each row reset the gateway, script one answer and send one request. The gateway
// is shared by the suite, so recorded requests pile up until a reset, and counts and indexes into
// them depend on the calls made before.
constexpr std::string_view kEmail = "alice@example.org";
constexpr std::string_view kPassword = "correct horse";
constexpr std::string_view kUser = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";

// A scripted dashboard answer for one route.
json answer(std::string_view route, int status, json more = json::object()) {
    // The route and status are written last, so they win over the same keys in more, which holds
    // the optional parts such as body or headers.
    more["for"] = route;
    more["status"] = status;
    return more;
}

json header(std::string_view name, std::string_view value) {
    // Headers are a list of name and value pairs. The arrays are spelled out because
    // nlohmann::json would read a nested brace list that starts with a string as an object. A
    // caller that adds a body as well takes the inner "headers" value out of this, or it would be
    // nested one level too deep.
    return {{"headers", json::array({json::array({name, value})})}};
}

// Adds one known account to the suite's dashboard and the helpers the tests share for reading
// requests, signing in and getting a one-time token.
class DashboardRequests : public test::DashboardSuite {
  protected:
    void SetUp() override {
        DashboardSuite::SetUp();
        // The account goes in after the base SetUp, since that resets the gateway. The name is
        // what the workspace test later reads back as the workspace's name.
        gateway().call({{"op", "account"},
                        {"email", kEmail},
                        {"password", kPassword},
                        {"userId", kUser},
                        {"name", "Alice"},
                        {"providers", {"github"}}});
    }

    // The gateway records the requests of its other listeners too, such as the device registration
    // of the workspace test. Filtering here keeps counts and indexes to the dashboard's own, in
    // the order they came, since the last reset.
    std::vector<RecordedRequest> dashboard_requests() {
        std::vector<RecordedRequest> out;
        for (auto& request : gateway().requests()) {
            if (request.listener == "dashboard") out.push_back(std::move(request));
        }
        return out;
    }

    // Gives the value of the first header with this name, matched with its case, or an empty
    // string when there is none. The leading line break keeps the name from matching in the middle
    // of another line.
    static std::string head_line(const RecordedRequest& request, std::string_view name) {
        const auto at = request.head.find("\r\n" + std::string(name) + ": ");
        if (at == std::string::npos) return "";
        // The 4 is the line break before the name and the colon and space after it: for
        // Content-Type, 12 characters long, the value starts 16 after the match.
        const auto start = at + 4 + name.size();
        return request.head.substr(start, request.head.find("\r\n", start) - start);
    }

    // Leaves one request on the dashboard's record, so in a test that starts with it the request
    // under test is at index 1.
    DashboardSignIn sign_in() {
        auto signed_in = sign_in_with_email(config_, kEmail, kPassword);
        EXPECT_TRUE(signed_in);
        return std::move(*signed_in);
    }

    // A one-time token for a sign-in link with this challenge, as the start page hands it out.
    std::string one_time_token(const std::string& challenge) {
        // The start page gets the challenge only, never the verifier. The state is a filler of 43
        // characters and nothing listens on the port, because the redirect is not followed.
        const std::string link = config_.base_url + config_.social_start_path +
                                 "?provider=github&port=40000&state=" + std::string(43, 's') +
                                 "&challenge=" + challenge + "&challenge_method=S256";
        auto start = config_.http->send({.url = link});
        EXPECT_TRUE(start);
        EXPECT_EQ(start->status, 302);
        // The code is read from the gateway's own list, where the newest is last, and not taken
        // out of the redirect.
        return gateway().call({{"op", "codes"}})["codes"].back()["code"].get<std::string>();
    }
};

// Serves as a verifier, as the source of a challenge that no test verifier matches, and as the
// tail of a device id, so the values differ from run to run.
std::string random_text() {
    std::array<std::uint8_t, 32> bytes{};
    EXPECT_TRUE(fill_random(bytes));
    return crypto_base64url_encode(bytes);
}

TEST_F(DashboardRequests, EmailSignInSendsOneJsonBodyAndGetsTheSession) {
    const DashboardSignIn signed_in = sign_in();
    EXPECT_EQ(signed_in.user_id, kUser);
    EXPECT_EQ(signed_in.email, kEmail);
    const auto sessions = gateway().call({{"op", "sessions"}})["sessions"];
    ASSERT_EQ(sessions.size(), 1u);
    // The token handed to the agent must be the one of the session the dashboard opened, and the
    // size check above shows that only one was opened.
    EXPECT_EQ(std::string_view(signed_in.token), sessions[0]["token"].get<std::string>());
    const auto requests = dashboard_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/v1/auth/sign-in/email");
    // The body is compared as text, so the order of the fields and the lack of spaces are fixed
    // too.
    EXPECT_EQ(requests[0].body, R"({"email":"alice@example.org","password":"correct horse"})");
    EXPECT_EQ(head_line(requests[0], "Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(requests[0].tls_protocol, "TLSv1.3");

    // The dashboard's own refusals.
    EXPECT_EQ(sign_in_with_email(config_, kEmail, "wrong").error().code,
              engine_client::AgentErrorCode::invalid_credentials);
    gateway().call(
        {{"op", "account"}, {"email", "bob@example.org"}, {"password", "pw"}, {"refused", true}});
    EXPECT_EQ(sign_in_with_email(config_, "bob@example.org", "pw").error().code,
              engine_client::AgentErrorCode::sign_in_refused);
}

TEST_F(DashboardRequests, EmailSignInRefusesBadLengthsWithoutSendingAnything) {
    const std::string long_email(kMaxEmailBytes + 1, 'e');
    const std::string long_password(kMaxPasswordBytes + 1, 'p');
    // The first pair names its type so that the plain brace lists after it can be read as the same
    // type. Each pair breaks one rule: an empty email, an email one byte too long, an empty
    // password, a password one byte too long.
    for (const auto& [email, password] : {std::pair<std::string, std::string>{"", "pw"},
                                          {long_email, "pw"},
                                          {"a@b", ""},
                                          {"a@b", long_password}}) {
        EXPECT_EQ(sign_in_with_email(config_, email, password).error().code,
                  engine_client::AgentErrorCode::bad_input);
    }
    // Shows that the lengths are checked before the request: a check by the dashboard would have
    // left a record here.
    EXPECT_TRUE(dashboard_requests().empty());
    // Both limits are inclusive. This calls the check by itself, so no account with such an email
    // is needed.
    EXPECT_TRUE(
        check_sign_in_input(std::string(kMaxEmailBytes, 'e'), std::string(kMaxPasswordBytes, 'p')));
}

TEST_F(DashboardRequests, EmailSignInMapsEveryKindOfAnswer) {
    const std::string route = "/auth/sign-in/email";
    const json user = {{"user", {{"id", kUser}}}};
    // Points back at the same dashboard, so a redirect that was followed would be recorded as a
    // second request.
    const json location = header("Location", gateway().dashboard_url() + "/elsewhere");
    struct Case {
        json answer;
        std::optional<engine_client::CommandErrorCode> code;  // none: signed in
    };
    // The token may come in the body or in a header whose name is matched without case. A token
    // holding a quote or a space fails the sign-in even under a 200, and so does a reply with no
    // token at all. Of the statuses, 400 and 422 both mean bad input, 404 and 405 a wrong address,
    // and those without a meaning of their own end as gateway_unreachable.
    const Case cases[] = {
        {answer(route, 200, {{"body", {{"token", "body-token"}, {"user", {{"id", kUser}}}}}}),
         std::nullopt},
        {answer(route, 201,
                {{"body", user}, {"headers", header("Set-Auth-Token", "h")["headers"]}}),
         std::nullopt},
        {answer(route, 200,
                {{"body", user}, {"headers", header("set-auth-token", "ab\"cd")["headers"]}}),
         engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 200,
                {{"body", user}, {"headers", header("set-auth-token", "a b")["headers"]}}),
         engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 200, {{"body", "not json"}}),
         engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 200, {{"body", user}}), engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 400), engine_client::AgentErrorCode::bad_input},
        {answer(route, 401), engine_client::AgentErrorCode::invalid_credentials},
        {answer(route, 402), engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 403), engine_client::AgentErrorCode::sign_in_refused},
        {answer(route, 404), engine_client::AgentErrorCode::wrong_address},
        {answer(route, 405), engine_client::AgentErrorCode::wrong_address},
        {answer(route, 406), engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 421), engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 422), engine_client::AgentErrorCode::bad_input},
        {answer(route, 423), engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 429, header("Retry-After", "30")), ipc_proto::ErrorCode::rate_limited},
        {answer(route, 500), engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 302, location), engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 307, location), engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 308, location), engine_client::AgentErrorCode::gateway_unreachable},
        // A body the agent cannot use fails the sign-in whatever the status says.
        {answer(route, 401, {{"bodySize", kAccountReplyLimit + 1}}),
         engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 401, {{"bodyBase64", "e/99"}}),
         engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 200,
                {{"bodyBase64", "e/99"}, {"headers", header("set-auth-token", "h")["headers"]}}),
         engine_client::AgentErrorCode::gateway_unreachable},
    };
    for (const Case& c : cases) {
        // The reset clears the requests of the row before, which is what lets the count below be 1
        // for every row. It has to come before the script, as it would otherwise clear that too.
        gateway().reset();
        gateway().script_dashboard(json::array({c.answer}));
        auto signed_in = sign_in_with_email(config_, kEmail, kPassword);
        if (!c.code) {
            EXPECT_TRUE(signed_in) << c.answer;
        } else {
            // Stops the test here on an unexpected success, since the next line reads the error.
            ASSERT_FALSE(signed_in) << c.answer;
            EXPECT_EQ(signed_in.error().code, c.code) << c.answer;
        }
        // Redirects are not followed: the password went out once.
        EXPECT_EQ(dashboard_requests().size(), 1u) << c.answer;
    }
}

TEST_F(DashboardRequests, TheExchangeSignsInOnlyWithTheVerifierOfTheLink) {
    const std::string verifier = random_text();
    // The dashboard ties the code to the challenge made from this verifier, so the exchange has to
    // bring this same verifier.
    const std::string code = one_time_token(pkce_challenge(verifier));
    auto signed_in = exchange_one_time_token(config_, code, verifier);
    ASSERT_TRUE(signed_in);
    EXPECT_EQ(signed_in->user_id, kUser);
    EXPECT_EQ(signed_in->email, kEmail);  // from the reply: the browser chose the account
    const auto requests = dashboard_requests();
    // Refers into the local copy of the requests, which therefore has to stay alive. The exchange
    // is the last entry, after the request for the start page.
    const RecordedRequest& exchange = requests.back();
    EXPECT_EQ(exchange.path, "/api/v1/auth/one-time-token/verify");
    EXPECT_EQ(exchange.body, R"({"token":")" + code + R"(","verifier":")" + verifier + "\"}");
    // Unlike the email sign-in and the password recheck, the exchange sends its type without a
    // charset.
    EXPECT_EQ(head_line(exchange, "Content-Type"), "application/json");
    // A code works once; another link's code does not take this verifier.
    EXPECT_EQ(exchange_one_time_token(config_, code, verifier).error().code,
              engine_client::AgentErrorCode::social_failed);
    const std::string other = one_time_token(pkce_challenge(random_text()));
    EXPECT_EQ(exchange_one_time_token(config_, other, verifier).error().code,
              engine_client::AgentErrorCode::social_failed);
}

TEST_F(DashboardRequests, TheExchangeMapsEveryKindOfAnswer) {
    const std::string route = "/auth/one-time-token/verify";
    const json body = {{"user", {{"id", kUser}, {"email", "g@example.org"}}}};
    // Puts the usual body and a token header on top of reply, so a row can pass in further keys,
    // such as bodyBase64, and still have a good token.
    const auto with_token = [&](std::string_view token, json reply = json::object()) {
        reply["body"] = body;
        reply["headers"] = header("set-auth-token", token)["headers"];
        return reply;
    };
    struct Case {
        json answer;
        std::optional<engine_client::CommandErrorCode> code;
    };
    // The rules differ from the email sign-in. A token in the body does not count here, only the
    // header's does, and 422 is gateway_unreachable instead of bad input. The statuses 400, 401
    // and 403 all come out as social_failed. A 204 fails despite its token, because the user has
    // to be read from a body.
    const Case cases[] = {
        {answer(route, 200, with_token("h")), std::nullopt},
        {answer(route, 200, {{"body", {{"token", "t"}, {"user", body["user"]}}}}),
         engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 200, with_token("ab\"cd")),
         engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 200, with_token("ab\\cd")),
         engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 204, {{"headers", header("set-auth-token", "h")["headers"]}}),
         engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 400), engine_client::AgentErrorCode::social_failed},
        {answer(route, 401), engine_client::AgentErrorCode::social_failed},
        {answer(route, 403), engine_client::AgentErrorCode::social_failed},
        {answer(route, 404), engine_client::AgentErrorCode::wrong_address},
        {answer(route, 405), engine_client::AgentErrorCode::wrong_address},
        {answer(route, 422), engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 429), ipc_proto::ErrorCode::rate_limited},
        {answer(route, 402), engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 500), engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 307, header("Location", "https://127.0.0.1:1/x")),
         engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 401, {{"bodySize", kAccountReplyLimit + 1}}),
         engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 200, with_token("h", {{"bodyBase64", "e/99"}})),
         engine_client::AgentErrorCode::gateway_unreachable},
    };
    for (const Case& c : cases) {
        gateway().reset();
        gateway().script_dashboard(json::array({c.answer}));
        // Fixed words will do for the code and the verifier, since the scripted answer comes back
        // whatever is sent.
        auto signed_in = exchange_one_time_token(config_, "code", "verifier");
        if (!c.code) {
            ASSERT_TRUE(signed_in) << c.answer;
            EXPECT_EQ(std::string_view(signed_in->token), "h");
            EXPECT_EQ(signed_in->email, "g@example.org");
        } else {
            ASSERT_FALSE(signed_in) << c.answer;
            EXPECT_EQ(signed_in.error().code, c.code) << c.answer;
        }
        EXPECT_EQ(dashboard_requests().size(), 1u) << c.answer;
    }
}

TEST_F(DashboardRequests, SignOutEndsTheSessionAndIgnoresAnyAnswer) {
    const DashboardSignIn signed_in = sign_in();
    // Keeps the token's text for the header check below.
    const std::string token(signed_in.token);
    // Hands over a copy, so signed_in keeps its own token.
    sign_out_at_dashboard(config_, signed_in.token.copy());
    const auto sessions = gateway().call({{"op", "sessions"}})["sessions"];
    // The session stays on the dashboard's list after the sign-out and only its live mark goes, so
    // the size is still 1.
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_FALSE(sessions[0]["live"].get<bool>());
    const auto requests = dashboard_requests();
    EXPECT_EQ(requests.back().path, "/api/v1/auth/sign-out");
    EXPECT_EQ(requests.back().method, "POST");
    EXPECT_EQ(head_line(requests.back(), "Authorization"), "Bearer " + token);
    EXPECT_EQ(requests.back().body, "");

    // Whatever comes back, nothing is reported and nothing waits on a body.
    gateway().script_dashboard(
        json::array({answer("/auth/sign-out", 500, {{"bodySize", 64 * 1024 * 1024}}),
                     answer("/auth/sign-out", 302, header("Location", "https://127.0.0.1:1/"))}));
    // The first call meets the 500 that announces a body of 64 MiB, the second the redirect.
    // Neither returns anything to check, so the test shows only that both come back and that both
    // were sent.
    sign_out_at_dashboard(config_, SessionToken("t1"));
    sign_out_at_dashboard(config_, SessionToken("t2"));
    // The sign-in, the real sign-out and these two make four, as nothing has reset the record in
    // between.
    EXPECT_EQ(dashboard_requests().size(), 4u);
}

TEST_F(DashboardRequests, ThePasswordRecheckPassesOnlyWithTheDashboardsYes) {
    const DashboardSignIn signed_in = sign_in();
    EXPECT_TRUE(recheck_password(config_, signed_in.token, kPassword));
    EXPECT_EQ(recheck_password(config_, signed_in.token, "wrong").error().code,
              engine_client::AgentErrorCode::wrong_password);
    const auto requests = dashboard_requests();
    // Index 0 is the sign-in and index 2 the recheck with the wrong password.
    EXPECT_EQ(requests[1].path, "/api/v1/auth/verify-password");
    EXPECT_EQ(requests[1].body, R"({"password":"correct horse"})");
    EXPECT_EQ(head_line(requests[1], "Authorization"),
              "Bearer " + std::string(signed_in.token.begin(), signed_in.token.end()));
    EXPECT_EQ(head_line(requests[1], "Content-Type"), "application/json; charset=utf-8");

    const std::string route = "/auth/verify-password";
    // A true yes that is too long: the text around the padding adds 24 bytes, so the whole is the
    // limit plus 24. It shows that a reply past the limit does not count as a yes.
    const std::string padded_yes =
        R"({"status":true,"pad":")" + std::string(kAccountReplyLimit, 'p') + "\"}";
    struct Case {
        json answer;
        std::optional<engine_client::CommandErrorCode> code;
    };
    // Only a 200 whose body is an object with the boolean true as its status passes; other fields
    // are ignored. Any other body under a 200 is wrong_password, including the string "true", an
    // array, trailing text or no body. A 201 is not a yes even with the right body. For 404 and
    // 405 the status decides although the body is unusable, where the sign-in requests would
    // report gateway_unreachable.
    const Case cases[] = {
        {answer(route, 200, {{"body", {{"status", true}, {"more", 1}}}}), std::nullopt},
        {answer(route, 200, {{"body", {{"status", "true"}}}}),
         engine_client::AgentErrorCode::wrong_password},
        {answer(route, 200, {{"body", {{"status", false}}}}),
         engine_client::AgentErrorCode::wrong_password},
        {answer(route, 200, {{"body", json::array({true})}}),
         engine_client::AgentErrorCode::wrong_password},
        {answer(route, 200), engine_client::AgentErrorCode::wrong_password},
        {answer(route, 200, {{"body", padded_yes}}), engine_client::AgentErrorCode::wrong_password},
        {answer(route, 200, {{"body", "{\"status\":true} x"}}),
         engine_client::AgentErrorCode::wrong_password},
        {answer(route, 201, {{"body", {{"status", true}}}}),
         engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 400), engine_client::AgentErrorCode::wrong_password},
        {answer(route, 401), engine_client::AgentErrorCode::wrong_password},
        {answer(route, 402), engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 403), engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 404, {{"bodySize", kAccountReplyLimit + 1}}),
         engine_client::AgentErrorCode::wrong_address},
        {answer(route, 405, {{"bodyBase64", "e/99"}}),
         engine_client::AgentErrorCode::wrong_address},
        {answer(route, 429), ipc_proto::ErrorCode::rate_limited},
        {answer(route, 500), engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 308, header("Location", "https://127.0.0.1:1/x")),
         engine_client::AgentErrorCode::gateway_unreachable},
    };
    for (const Case& c : cases) {
        gateway().reset();
        gateway().script_dashboard(json::array({c.answer}));
        // No session is needed for this token, because the scripted answer stands in for the
        // dashboard's own check.
        auto checked = recheck_password(config_, "token", kPassword);
        if (!c.code) {
            EXPECT_TRUE(checked) << c.answer;
        } else {
            ASSERT_FALSE(checked) << c.answer;
            EXPECT_EQ(checked.error().code, c.code) << c.answer;
        }
        EXPECT_EQ(dashboard_requests().size(), 1u);
    }
}

TEST_F(DashboardRequests, TheWorkspaceShowsWhatTheGatewayHoldsForThisDevice) {
    gateway().set_face("classical");
    const DashboardSignIn signed_in = sign_in();
    const std::string group = "0d9c7f8e-1b2a-4c3d-8e4f-5a6b7c8d9e0f";
    gateway().call({{"op", "group"},
                    {"groupId", group},
                    {"projectId", "p1"},
                    {"name", "Finance"},
                    {"projectName", "Acme"}});
    // A fresh id, used three times below: to register the device, to approve it for the group and
    // to ask for the workspace.
    const std::string device = "dvc_" + random_text();
    const std::string registration =
        R"({"deviceId":")" + device + R"(","name":"Laptop","publicKey":"AAAA"})";
    // The registration goes to the gateway's own address and not to the dashboard's. The same
    // session token is good for both.
    const std::string devices_url = gateway().url() + "/devices";
    const HttpHeader json_type[] = {{"Content-Type", "application/json"}};
    // The engine's registration, with the session's token as its bearer.
    auto registered = config_.http->send({.method = HttpMethod::Post,
                                          .url = devices_url,
                                          .headers = json_type,
                                          .bearer = std::string_view(signed_in.token),
                                          .body = registration});
    ASSERT_TRUE(registered);
    ASSERT_EQ(registered->status, 201);
    // Comes after the registration, so that the device it names is already known to the gateway.
    gateway().call({{"op", "approve"}, {"groupId", group}, {"deviceId", device}});

    auto workspace = fetch_workspace_from_dashboard(config_, signed_in.token, device);
    ASSERT_TRUE(workspace);
    EXPECT_EQ(workspace->name, "Alice");
    EXPECT_EQ(workspace->email, kEmail);
    ASSERT_TRUE(workspace->device);
    EXPECT_EQ(workspace->device->id, device);
    EXPECT_EQ(workspace->device->name, "Laptop");
    // The device has a status of its own, apart from the one it has in a group. Approving it for
    // Finance makes it APPROVED there and leaves this one PENDING.
    EXPECT_EQ(workspace->device->status, "PENDING");
    ASSERT_EQ(workspace->projects.size(), 1u);
    EXPECT_EQ(workspace->projects[0].name, "Acme");
    ASSERT_EQ(workspace->projects[0].groups.size(), 1u);
    EXPECT_EQ(workspace->projects[0].groups[0].name, "Finance");
    EXPECT_EQ(workspace->projects[0].groups[0].device_status, "APPROVED");
    // Copied, not referred to, because the list it comes from is gone at the end of this line.
    const RecordedRequest last = dashboard_requests().back();
    EXPECT_EQ(last.method, "GET");
    EXPECT_EQ(last.path, "/api/v1/workspace");

    // Once signed out, the token no longer opens it.
    sign_out_at_dashboard(config_, signed_in.token.copy());
    // The sign-out got a copy, so this is still the full token, and the refusal comes from the
    // ended session.
    EXPECT_EQ(fetch_workspace_from_dashboard(config_, signed_in.token, device).error().code,
              ipc_proto::ErrorCode::login_required);
}

TEST_F(DashboardRequests, TheWorkspaceMapsEveryKindOfAnswer) {
    const std::string route = "/workspace";
    struct Case {
        json answer;
        std::optional<engine_client::CommandErrorCode> code;
    };
    // An empty object is a good workspace, but two objects in a row are not one JSON text. Only a
    // 200 is accepted, so 201 and 204 fail. The body matters only then: one past the limit is
    // gateway_unreachable under a 200, while a 401 with the same body is still login_required.
    const Case cases[] = {
        {answer(route, 200, {{"body", json::object()}}), std::nullopt},
        {answer(route, 200, {{"bodySize", kWorkspaceReplyLimit + 1}}),
         engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 200, {{"body", "{} {}"}}),
         engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 200, {{"bodyBase64", "e/99"}}),
         engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 201, {{"body", json::object()}}),
         engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 204), engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 302, header("Location", "https://127.0.0.1:1/x")),
         engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 400), engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 401, {{"bodySize", kWorkspaceReplyLimit + 1}}),
         ipc_proto::ErrorCode::login_required},
        {answer(route, 402), engine_client::AgentErrorCode::gateway_unreachable},
        {answer(route, 403), ipc_proto::ErrorCode::denied},
        {answer(route, 404), engine_client::AgentErrorCode::wrong_address},
        {answer(route, 405), engine_client::AgentErrorCode::wrong_address},
        {answer(route, 429), ipc_proto::ErrorCode::rate_limited},
        {answer(route, 500), engine_client::AgentErrorCode::gateway_unreachable},
    };
    for (const Case& c : cases) {
        gateway().reset();
        gateway().script_dashboard(json::array({c.answer}));
        // Asks without a device id, as before a device is registered.
        auto workspace = fetch_workspace_from_dashboard(config_, "token", std::nullopt);
        if (!c.code) {
            EXPECT_TRUE(workspace) << c.answer;
        } else {
            ASSERT_FALSE(workspace) << c.answer;
            EXPECT_EQ(workspace.error().code, c.code) << c.answer;
        }
    }
    // A body of exactly the limit is read.
    gateway().script_dashboard(json::array(
        {answer(route, 200,
                {{"body", R"({"pad":")" + std::string(kWorkspaceReplyLimit - 10, 'p') + "\"}"}})}));
    // The text around the padding is 10 bytes, 8 before and 2 after, so the limit minus 10 letters
    // makes a body of the limit's exact size. One byte more is refused in the table above.
    EXPECT_TRUE(fetch_workspace_from_dashboard(config_, "token", std::nullopt));
}

TEST_F(DashboardRequests, NoReplyAtAllIsUnreachable) {
    // Nothing answers at this address, so each request ends without a reply. That gives the same
    // code as a 500, and the caller cannot tell the two apart. The sign-out is left out because it
    // reports nothing.
    config_.base_url = "https://127.0.0.1:1/api/v1";
    EXPECT_EQ(sign_in_with_email(config_, kEmail, kPassword).error().code,
              engine_client::AgentErrorCode::gateway_unreachable);
    EXPECT_EQ(recheck_password(config_, "t", "p").error().code,
              engine_client::AgentErrorCode::gateway_unreachable);
    EXPECT_EQ(fetch_workspace_from_dashboard(config_, "t", std::nullopt).error().code,
              engine_client::AgentErrorCode::gateway_unreachable);
    EXPECT_EQ(exchange_one_time_token(config_, "c", "v").error().code,
              engine_client::AgentErrorCode::gateway_unreachable);
}

TEST_F(DashboardRequests, ASignInGoesThroughTheProxyOfTheEnvironment) {
    test::ConnectProxy proxy;
    // The fixture has already made its HttpClient, so the proxy has to be picked up when the
    // request is sent and not when the client is made.
    setenv("https_proxy", proxy.url().c_str(), 1);
    const DashboardSignIn signed_in = sign_in();
    // The environment belongs to the whole process, so a variable left set would send the requests
    // of later tests to a proxy that is gone.
    unsetenv("https_proxy");
    EXPECT_EQ(signed_in.user_id, kUser);
    // One tunnel, asked for by the dashboard's host and port: the proxy passes the connection on,
    // and the TLS inside it runs through to the dashboard.
    EXPECT_EQ(proxy.tunnels(),
              std::vector<std::string>{"127.0.0.1:" + std::to_string(gateway().dashboard_port())});
}

}  // namespace
}  // namespace velmir::agent::account
