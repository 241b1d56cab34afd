// The dashboard client against the test gateway's TLS on loopback, trusted through SSL_CERT_FILE.
#include "http_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "test_gateway.hpp"

namespace velmir::agent {
namespace {

class HttpClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gateway_.set_face("classical");
        setenv("SSL_CERT_FILE", (test::TestGateway::pki_dir() + "/gateway-tls.crt").c_str(), 1);
        for (const char* proxy :
             {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"}) {
            unsetenv(proxy);
        }
    }
    test::TestGateway gateway_;
};

TEST_F(HttpClientTest, EveryStatusIsAReplyWithItsBody) {
    gateway_.script_one({{"status", 404}, {"body", {{"error", "not_found"}}}});
    const HttpClient client;
    auto reply = client.send({"POST",
                              gateway_.url() + "/auth/sign-in/email",
                              {{"Content-Type", "application/json"}},
                              R"({"email":"a@b.c"})"});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
    EXPECT_EQ(reply->body, R"({"error":"not_found"})");
    const auto requests = gateway_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/auth/sign-in/email");
    EXPECT_EQ(requests[0].body, R"({"email":"a@b.c"})");
    EXPECT_EQ(requests[0].tls_protocol, "TLSv1.3");
}

TEST_F(HttpClientTest, RedirectsAreNotFollowed) {
    const auto location = nlohmann::json::array({"Location", gateway_.url() + "/elsewhere"});
    gateway_.script_one({{"status", 302}, {"headers", nlohmann::json::array({location})}});
    auto reply = HttpClient().send({"GET", gateway_.url() + "/workspace", {}, ""});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 302);
    EXPECT_EQ(gateway_.requests().size(), 1u);
}

TEST_F(HttpClientTest, OnlyHttpsAddressesAreUsed) {
    const std::string plain = "http://127.0.0.1:" + std::to_string(gateway_.port()) + "/workspace";
    EXPECT_EQ(HttpClient().send({"GET", plain, {}, ""}).error(), HttpError::NotHttps);
    EXPECT_TRUE(gateway_.requests().empty());
}

TEST_F(HttpClientTest, TheTimeLimitCoversTheWholeRequest) {
    gateway_.script_one({{"status", 200}, {"body", "late"}, {"delayMs", 3000}});
    // Had the client waited for the answer, it would have the answer, not the time-out.
    const HttpClient client(std::chrono::milliseconds(300));
    EXPECT_EQ(client.send({"GET", gateway_.url() + "/workspace", {}, ""}).error(),
              HttpError::TimedOut);
}

TEST_F(HttpClientTest, AnUntrustedCertificateIsATlsFailure) {
    unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(HttpClient().send({"GET", gateway_.url() + "/workspace", {}, ""}).error(),
              HttpError::Tls);
}

}  // namespace
}  // namespace velmir::agent
