// The dashboard client against the test dashboard's TLS on loopback, trusted through
// SSL_CERT_FILE: what reaches the peer, and what comes back of each kind of reply.
#include "http_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "connect_proxy.hpp"
#include "test_gateway.hpp"

namespace velmir::agent {
namespace {

class HttpClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gateway_.set_face("classical");
        test::TestGateway::trust_through_environment();
    }

    // A GET of the dashboard's workspace path that reads at most `limit` bytes of body.
    Result<HttpReply, HttpError> get(std::size_t limit = kAccountReplyLimit) {
        url_ = gateway_.dashboard_url() + "/workspace";
        HttpRequest request;
        request.url = url_;
        request.body_limit = limit;
        return HttpClient().send(request);
    }

    test::TestGateway gateway_;
    std::string url_;
};

TEST_F(HttpClientTest, EveryStatusIsAReplyWithItsBody) {
    gateway_.script_one({{"status", 404}, {"body", {{"error", "not_found"}}}});
    const HttpClient client;
    const std::string url = gateway_.url() + "/auth/sign-in/email";
    const HttpHeader headers[] = {{"Content-Type", "application/json"}};
    auto reply = client.send({.method = HttpMethod::Post,
                              .url = url,
                              .headers = headers,
                              .body = R"({"email":"a@b.c"})"});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
    EXPECT_EQ(reply->body, R"({"error":"not_found"})");
    EXPECT_EQ(reply->body_fault, BodyFault::None);
    const auto requests = gateway_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/auth/sign-in/email");
    EXPECT_EQ(requests[0].body, R"({"email":"a@b.c"})");
    EXPECT_EQ(requests[0].tls_protocol, "TLSv1.3");
    EXPECT_NE(requests[0].head.find("Content-Type: application/json\r\n"), std::string::npos);
}

TEST_F(HttpClientTest, RedirectsAreNotFollowedAndNothingIsSentAgain) {
    for (const int status : {302, 307, 308}) {
        gateway_.reset();
        const auto location =
            nlohmann::json::array({"Location", gateway_.dashboard_url() + "/elsewhere"});
        gateway_.script_dashboard(nlohmann::json::array(
            {{{"status", status}, {"headers", nlohmann::json::array({location})}}}));
        const std::string url = gateway_.dashboard_url() + "/auth/sign-in/email";
        auto reply = HttpClient().send(
            {.method = HttpMethod::Post, .url = url, .body = R"({"password":"secret"})"});
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, status);
        EXPECT_EQ(gateway_.requests().size(), 1u) << status;
    }
}

TEST_F(HttpClientTest, OnlyHttpsAddressesAreUsed) {
    const std::string plain = "http://127.0.0.1:" + std::to_string(gateway_.port()) + "/workspace";
    EXPECT_EQ(HttpClient().send({.url = plain}).error(), HttpError::NotHttps);
    EXPECT_TRUE(gateway_.requests().empty());
}

TEST_F(HttpClientTest, TheTimeLimitCoversTheWholeRequest) {
    gateway_.script_one({{"status", 200}, {"body", "late"}, {"delayMs", 3000}});
    // Had the client waited for the answer, it would have the answer, not the time-out.
    const HttpClient client(std::chrono::milliseconds(300));
    const std::string url = gateway_.url() + "/workspace";
    EXPECT_EQ(client.send({.url = url}).error(), HttpError::TimedOut);
}

TEST_F(HttpClientTest, AnUntrustedCertificateIsATlsFailure) {
    unsetenv("SSL_CERT_FILE");
    const std::string url = gateway_.url() + "/workspace";
    EXPECT_EQ(HttpClient().send({.url = url}).error(), HttpError::Tls);
    EXPECT_EQ(get().error(), HttpError::Tls);
}

TEST_F(HttpClientTest, TheAuthTokenHeaderIsKeptOnlyAsPrintableText) {
    struct Case {
        std::string head_lines;  // latin1
        std::optional<std::string> kept;
    };
    const Case cases[] = {
        {"set-auth-token: abc\r\n", "abc"},
        {"Set-Auth-Token:\t  a b\tc  \r\n", "a b\tc"},
        {"SET-AUTH-TOKEN: ab\"cd\\\r\n", "ab\"cd\\"},
        {"set-auth-token: \r\n", ""},
        {"set-auth-token: ab\x7f\r\n", std::nullopt},
        {"set-auth-token: caf\xe9\r\n", std::nullopt},
        {"set-auth-token: first\r\nset-auth-token: second\r\n", "first"},
        {"set-auth-token: caf\xe9\r\nset-auth-token: second\r\n", std::nullopt},
        {"x-set-auth-token: no\r\nset-auth-tokens: no\r\n", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string raw = "HTTP/1.1 200 OK\r\n" + c.head_lines +
                                "Content-Length: 2\r\nConnection: close\r\n\r\n{}";
        // The raw bytes travel as latin1 text: one character per byte.
        std::string latin1;
        for (const char at : raw) {
            const auto byte = static_cast<unsigned char>(at);
            if (byte < 0x80) {
                latin1 += static_cast<char>(byte);
            } else {
                latin1 += static_cast<char>(0xC0 | (byte >> 6));
                latin1 += static_cast<char>(0x80 | (byte & 0x3F));
            }
        }
        gateway_.script_dashboard(nlohmann::json::array({{{"raw", latin1}}}));
        auto reply = get();
        ASSERT_TRUE(reply) << c.head_lines;
        EXPECT_EQ(reply->status, 200);
        if (c.kept) {
            ASSERT_TRUE(reply->auth_token) << c.head_lines;
            EXPECT_EQ(std::string_view(*reply->auth_token), *c.kept);
        } else {
            EXPECT_FALSE(reply->auth_token) << c.head_lines;
        }
    }
}

TEST_F(HttpClientTest, BodiesPastTheLimitStopBeingRead) {
    struct Case {
        nlohmann::json answer;
        std::size_t limit;
        BodyFault fault;
    };
    const Case cases[] = {
        {{{"bodySize", kAccountReplyLimit}}, kAccountReplyLimit, BodyFault::None},
        {{{"bodySize", kAccountReplyLimit + 1}}, kAccountReplyLimit, BodyFault::TooLarge},
        {{{"bodySize", kWorkspaceReplyLimit}}, kWorkspaceReplyLimit, BodyFault::None},
        {{{"bodySize", kWorkspaceReplyLimit + 1}}, kWorkspaceReplyLimit, BodyFault::TooLarge},
        // Without a length announced, the stream itself is cut.
        {{{"chunked", {std::string(200'000, 'a'), std::string(70'000, 'b')}}},
         kAccountReplyLimit,
         BodyFault::TooLarge},
        {{{"bodySize", 64 * 1024 * 1024}}, kAccountReplyLimit, BodyFault::TooLarge},
        {{{"status", 204}}, 0, BodyFault::None},
        {{{"body", "x"}}, 0, BodyFault::TooLarge},
    };
    for (const Case& c : cases) {
        gateway_.script_dashboard(nlohmann::json::array({c.answer}));
        auto reply = get(c.limit);
        ASSERT_TRUE(reply) << c.answer;
        EXPECT_EQ(reply->body_fault, c.fault) << c.answer;
        EXPECT_LE(reply->body.size(), c.limit);
        if (c.fault == BodyFault::None) {
            EXPECT_EQ(reply->body.size(), c.limit);
        }
    }
}

TEST_F(HttpClientTest, AReplyKeepsItsStatusWhenItsBodyCannotBeUsed) {
    gateway_.script_dashboard({{{"status", 401}, {"bodyBase64", "e/99"}},  // 7b ff 7d
                               {{"raw", "HTTP/1.1 403 Forbidden\r\nContent-Length: 10\r\n\r\nabc"}},
                               {{"status", 200}, {"body", "caf\u00e9 \u2713"}}});
    auto not_text = get();
    ASSERT_TRUE(not_text);
    EXPECT_EQ(not_text->status, 401);
    EXPECT_EQ(not_text->body_fault, BodyFault::NotUtf8);
    auto cut = get();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->status, 403);
    EXPECT_EQ(cut->body_fault, BodyFault::Unreadable);
    auto text = get();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->body_fault, BodyFault::None);
    EXPECT_EQ(text->body, "caf\u00e9 \u2713");
}

TEST_F(HttpClientTest, TheBearerTravelsInTheAuthorizationHeaderOnly) {
    const std::string url = gateway_.dashboard_url() + "/auth/sign-out";
    auto reply = HttpClient().send({.method = HttpMethod::Post, .url = url, .bearer = "tok-1._~"});
    ASSERT_TRUE(reply);
    // A token that could end the header line or add another is never sent.
    for (const char* bad : {"a b", "a\r\nX-Other: 1", "", "caf\xc3\xa9"}) {
        EXPECT_EQ(
            HttpClient().send({.method = HttpMethod::Post, .url = url, .bearer = bad}).error(),
            HttpError::Failed);
    }
    const auto requests = gateway_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].listener, "dashboard");
    EXPECT_NE(requests[0].head.find("\r\nAuthorization: Bearer tok-1._~\r\n"), std::string::npos);
    // An empty POST says so, rather than leaving the peer to guess.
    EXPECT_NE(requests[0].head.find("\r\nContent-Length: 0\r\n"), std::string::npos);
}

TEST_F(HttpClientTest, TheProxyOfTheEnvironmentCarriesTheRequest) {
    test::ConnectProxy proxy;
    setenv("https_proxy", proxy.url().c_str(), 1);
    auto reply = get();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 401);  // the workspace without a session, as the dashboard answers
    EXPECT_EQ(proxy.tunnels(),
              std::vector<std::string>{"127.0.0.1:" + std::to_string(gateway_.dashboard_port())});
    ASSERT_EQ(gateway_.requests().size(), 1u);
}

}  // namespace
}  // namespace velmir::agent
