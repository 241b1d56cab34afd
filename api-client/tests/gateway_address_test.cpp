/*
 * Checks how a gateway URL is split into host, port and base path, and what a new client takes
 * over from it. One table lists URLs with their expected parts, the other lists URLs that must all
 * give the same InvalidAddress error. The last tests build whole clients and fix the order in
 * which address and pins are checked.
 */
#include <gtest/gtest.h>

#include <string>

#include "api-client/gateway_client.hpp"
#include "gateway_client_detail.hpp"

namespace velmir::api_client {
namespace {

struct Accepted {
    const char* url;
    const char* host;
    std::uint16_t port;
    const char* base_path;
};

class GatewayAddressAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(GatewayAddressAccepted, GivesHostPortAndBasePath) {
    const auto& c = GetParam();
    auto address = parse_gateway_address(c.url);
    // Stops here on failure, since the lines below read the parsed value.
    ASSERT_TRUE(address.ok()) << c.url;
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
    EXPECT_EQ(address->base_path, c.base_path);
}

// Without a port the result is 443, and leading zeros in a port do not matter (00443 is 443).
// Trailing slashes are dropped, even several: /api// gives /api, and a lone / gives an empty path.
// The host keeps its capitals, and %20 stays escaped.
INSTANTIATE_TEST_SUITE_P(
    Table, GatewayAddressAccepted,
    ::testing::Values(Accepted{"https://gw", "gw", 443, ""}, Accepted{"https://gw/", "gw", 443, ""},
                      Accepted{"https://gw:8443/api/", "gw", 8443, "/api"},
                      Accepted{"https://gw/api//", "gw", 443, "/api"},
                      Accepted{"https://gw:00443", "gw", 443, ""},
                      Accepted{"https://gw:1", "gw", 1, ""},
                      Accepted{"https://gw:65535/a/b", "gw", 65535, "/a/b"},
                      Accepted{"https://GW.Example-1.org/x", "GW.Example-1.org", 443, "/x"},
                      Accepted{"https://127.0.0.1:9000", "127.0.0.1", 9000, ""},
                      Accepted{"https://gw/a%20b", "gw", 443, "/a%20b"}));

class GatewayAddressRefused : public ::testing::TestWithParam<const char*> {};

TEST_P(GatewayAddressRefused, IsInvalidAddress) {
    auto address = parse_gateway_address(GetParam());
    ASSERT_FALSE(address.ok()) << GetParam();
    EXPECT_EQ(address.error(), ApiError{ApiErrorKind::InvalidAddress});
}

// The port cases surround the range 1 to 65535: 0 and 65536 lie just outside it, and the
// twenty-digit number does not fit in 64 bits, so it must not wrap round to a valid port. Signs
// are refused even before a number that would be in range.
INSTANTIATE_TEST_SUITE_P(
    Table, GatewayAddressRefused,
    ::testing::Values(
        // scheme
        "", "gw", "HTTPS://gw", "Https://gw", "ftp://gw", "https:/gw", "https//gw",
        // bytes outside 0x21-0x7E
        "https://gw/a b", "https://gw\t", "https://gw/\x7f", "https://gw/caf\xc3\xa9",
        " https://gw",
        // forbidden characters after the scheme
        "https://user@gw", "https://gw/?q", "https://gw/#f", "https://gw/a?b", "https://gw/a\\b",
        "https://gw\\x",
        // port
        "https://gw:", "https://gw:0", "https://gw:65536", "https://gw:+443", "https://gw:1:2",
        "https://gw:99999999999999999999", "https://gw:44a", "https://gw:-1",
        // host
        "https://", "https:///api", "https://:443", "https://g_w", "https://gw~", "https://[::1]",
        // plain http, even well-formed, even to loopback
        "http://127.0.0.1", "http://gw:8080/api"));

// Both arguments are wrong here, so the error that comes back shows which check runs first.
TEST(NewGatewayClient, ChecksTheAddressBeforeThePins) {
    auto client = new_gateway_client("http://127.0.0.1", {}, std::nullopt);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error(), ApiError{ApiErrorKind::InvalidAddress});
}

// The address is valid this time, which leaves the pin list as the only reason to refuse.
TEST(NewGatewayClient, RefusesAnEmptyPinList) {
    auto client = new_gateway_client("https://gw", {}, std::nullopt);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error(), ApiError{ApiErrorKind::NoPins});
}

TEST(NewGatewayClient, BuildsTheClientWithoutADeadline) {
    auto client = new_gateway_client("https://gw:8443/api/", {TlsPin{}}, std::nullopt);
    ASSERT_TRUE(client.ok()) << client.error();
    EXPECT_EQ(client->host, "gw");
    EXPECT_EQ(client->port, 8443);
    EXPECT_EQ(client->base_path, "/api");
    // The request timeout has its own default and is set even when no overall deadline is given.
    EXPECT_EQ(client->request_timeout, std::chrono::seconds{15});
    EXPECT_FALSE(client->deadline.has_value());
    // Must end the test when null, because the next line dereferences it.
    ASSERT_NE(client->tls, nullptr);
    EXPECT_EQ(client->tls->key_exchange(), TlsKeyExchange::SecP256r1MLKEM768);
}

}  // namespace
}  // namespace velmir::api_client
