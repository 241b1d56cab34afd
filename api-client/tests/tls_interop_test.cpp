// The TLS client against the test gateway, whose Node.js OpenSSL is an independent
// implementation of the hybrid group: what both agree on is right.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "api-client/gateway_client.hpp"
#include "gateway_test_suite.hpp"
#include "loopback_request.hpp"

namespace velmir::api_client {
namespace {

using test::TestGateway;

class TlsInterop : public test::GatewayTestSuite {
  protected:
    // Each call builds a new client pinned to the gateway's key and without a client certificate.
    // The value is moved out because returning it through the result's reference would copy it.
    static GatewayClient client() {
        auto built = new_gateway_client(gateway().url(), {TestGateway::pin()}, std::nullopt);
        EXPECT_TRUE(built.ok());
        return std::move(built.value());
    }
};

TEST_F(TlsInterop, FullRequestSucceedsOverTheHybridGroup) {
    const std::string body = R"({"deviceId":"dvc_x","publicKey":"AAAA"})";
    // The temporary client lives until the end of this full expression, so its configuration
    // outlasts the whole exchange.
    auto response = test::post_loopback(*client().tls, gateway().port(), "/devices", body);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 201);
    const std::string answer(response->body.begin(), response->body.end());
    EXPECT_NE(answer.find(R"("id":"dvc_x")"), std::string::npos) << answer;

    // These are the gateway's own observations, so they check what was negotiated independently of
    // the client. The exact count relies on the record being empty when the test starts.
    const auto recorded = gateway().requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].tls_protocol, "TLSv1.3");
    EXPECT_EQ(recorded[0].cipher, "TLS_AES_256_GCM_SHA384");  // the client's first preference
    EXPECT_EQ(recorded[0].alpn, "http/1.1");
    EXPECT_EQ(recorded[0].path, "/devices");
    EXPECT_EQ(recorded[0].body, body);
}

TEST_F(TlsInterop, ThreadsShareOneConfiguration) {
    const GatewayClient shared = client();
    constexpr int kThreads = 4;
    constexpr int kRequestsEach = 3;
    // The threads only count successes; the assertions wait until they are joined, when 4 threads
    // with 3 requests each must have given 12.
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&shared, &succeeded] {
            for (int i = 0; i < kRequestsEach; ++i) {
                auto response = test::post_loopback(*shared.tls, gateway().port(), "/devices",
                                                    R"({"deviceId":"d","publicKey":"k"})");
                if (response.ok() && response->status == 201) {
                    ++succeeded;
                }
            }
        });
    }
    // The threads hold references to shared and succeeded, so they must finish before the total is
    // read and before either goes out of scope.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(succeeded.load(), kThreads * kRequestsEach);
    // The gateway's count shows that no request was lost or sent twice.
    EXPECT_EQ(gateway().requests().size(), static_cast<std::size_t>(kThreads * kRequestsEach));
}

TEST_F(TlsInterop, AServerNameIsSentForDnsNamesOnly) {
    // Holds on to the configuration after the temporary client is gone, as both rounds use it.
    const auto tls = client().tls;
    const Deadline deadline = test::deadline_in(std::chrono::seconds{15});
    for (const char* host : {"localhost", "127.0.0.1"}) {
        // Both rounds connect to the same loopback address; only the host given to the handshake
        // differs.
        const sockaddr_in address = test::loopback_address(gateway().port());
        auto socket_fd = connect_before_deadline(reinterpret_cast<const sockaddr*>(&address),
                                                 sizeof address, deadline);
        ASSERT_TRUE(socket_fd.ok());
        auto connection =
            TlsConnection::establish(*tls, host, std::move(socket_fd.value()), deadline);
        ASSERT_TRUE(connection.ok()) << host << ": " << connection.error();
        const std::string request = "POST /devices HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
        ASSERT_TRUE(
            connection
                ->write_all({reinterpret_cast<const std::uint8_t*>(request.data()), request.size()})
                .ok());
        // Reading the answer makes sure the gateway has handled this request before the record is
        // examined.
        ASSERT_TRUE(read_gateway_response(connection.value()).ok());
    }
    const auto recorded = gateway().requests();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].server_name, "localhost");
    // TLS allows no IP address as a server name, so the gateway must see none for 127.0.0.1.
    EXPECT_EQ(recorded[1].server_name, "");
}

// One way the gateway can present itself, and the error the client must give for it.
struct RefusedFace {
    const char* face;
    ApiErrorKind kind;
};

class TlsInteropRefusal : public TlsInterop, public ::testing::WithParamInterface<RefusedFace> {};

TEST_P(TlsInteropRefusal, HandshakeIsRefusedWithItsKind) {
    // The face has to be set before connecting, because it shapes the handshake itself.
    gateway().set_face(GetParam().face);
    auto connection = test::open_loopback(*client().tls, gateway().port(),
                                          test::deadline_in(std::chrono::seconds{15}));
    ASSERT_FALSE(connection.ok());
    EXPECT_EQ(connection.error(), ApiError{GetParam().kind});
    // The refusal must come before any HTTP request gets through to the gateway.
    EXPECT_TRUE(gateway().requests().empty());
}

// Only a wrong key is reported as PinMismatch; failures over version, group or ALPN share the kind
// Tls.
INSTANTIATE_TEST_SUITE_P(Faces, TlsInteropRefusal,
                         ::testing::Values(RefusedFace{"tls12", ApiErrorKind::Tls},
                                           RefusedFace{"classical", ApiErrorKind::Tls},
                                           RefusedFace{"x25519", ApiErrorKind::Tls},
                                           RefusedFace{"other-key", ApiErrorKind::PinMismatch},
                                           RefusedFace{"no-alpn", ApiErrorKind::Tls}),
                         [](const auto& param_info) {
                             // gtest allows no hyphen in a test name, so "other-key" becomes
                             // "otherkey".
                             std::string name = param_info.param.face;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
}  // namespace velmir::api_client
