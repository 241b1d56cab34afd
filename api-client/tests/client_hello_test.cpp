// What the client configuration offers on the wire, read from the ClientHello it sends: one
// version, the two suites in order, the one group and its share, the signature schemes in the
// verifier's order, ALPN "http/1.1" and nothing that would resume a session.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdint>
#include <map>
#include <span>
#include <thread>
#include <vector>

#include "api-client/gateway_client.hpp"
#include "api-client/pin_verifier.hpp"
#include "api-client/tls_connection.hpp"
#include "loopback_request.hpp"

namespace velmir::api_client {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Big-endian fields of a TLS message, read front to back; a short read leaves the reader broken.
class Fields {
  public:
    explicit Fields(std::span<const std::uint8_t> bytes) : rest_(bytes) {}
    bool ok() const { return ok_; }
    bool empty() const { return rest_.empty(); }
    std::uint32_t number(std::size_t width) {
        std::uint32_t value = 0;
        for (const std::uint8_t byte : take(width)) value = value << 8 | byte;
        return value;
    }
    std::span<const std::uint8_t> take(std::size_t count) {
        if (!ok_ || rest_.size() < count) {
            ok_ = false;
            return {};
        }
        const auto taken = rest_.first(count);
        rest_ = rest_.subspan(count);
        return taken;
    }
    std::span<const std::uint8_t> vector(std::size_t length_width) {
        return take(number(length_width));
    }

  private:
    std::span<const std::uint8_t> rest_;
    bool ok_ = true;
};

std::vector<std::uint16_t> numbers16(std::span<const std::uint8_t> bytes) {
    Fields fields(bytes);
    std::vector<std::uint16_t> out;
    while (fields.ok() && !fields.empty())
        out.push_back(static_cast<std::uint16_t>(fields.number(2)));
    return out;
}

struct ClientHello {
    std::vector<std::uint16_t> cipher_suites;
    std::map<std::uint16_t, Bytes> extensions;
};

// Accepts one connection on loopback, takes the first TLS record and hangs up.
class HelloCatcher {
  public:
    HelloCatcher() {
        sockaddr_in address = test::loopback_address(0);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(listen(listener_.get(), 1), 0);
        EXPECT_EQ(getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { catch_one(); });
    }
    ~HelloCatcher() {
        if (thread_.joinable()) thread_.join();
    }
    HelloCatcher(const HelloCatcher&) = delete;
    HelloCatcher& operator=(const HelloCatcher&) = delete;

    std::uint16_t port() const { return port_; }
    // The record, once the connection has been hung up.
    Bytes record() {
        thread_.join();
        return record_;
    }

  private:
    void catch_one() {
        const UniqueFd peer{accept(listener_.get(), nullptr, nullptr)};
        if (!peer.valid()) return;
        std::uint8_t piece[4096];
        for (;;) {
            if (record_.size() >= 5 &&
                record_.size() >= 5 + (std::size_t{record_[3]} << 8 | record_[4])) {
                break;
            }
            const ssize_t got = recv(peer.get(), piece, sizeof piece, 0);
            if (got <= 0) break;
            record_.insert(record_.end(), piece, piece + got);
        }
    }

    UniqueFd listener_{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port_ = 0;
    std::thread thread_;
    Bytes record_;
};

std::optional<ClientHello> parse_client_hello(const Bytes& record) {
    Fields outer(record);
    if (outer.number(1) != 0x16) return std::nullopt;  // handshake record
    outer.take(2);
    Fields handshake(outer.vector(2));
    if (handshake.number(1) != 0x01) return std::nullopt;  // ClientHello
    Fields hello(handshake.vector(3));
    hello.take(2 + 32);  // legacy version, random
    hello.vector(1);     // legacy session id
    ClientHello out;
    out.cipher_suites = numbers16(hello.vector(2));
    hello.vector(1);  // compression methods
    Fields extensions(hello.vector(2));
    while (extensions.ok() && !extensions.empty()) {
        const auto type = static_cast<std::uint16_t>(extensions.number(2));
        const auto data = extensions.vector(2);
        out.extensions[type] = Bytes(data.begin(), data.end());
    }
    if (!outer.ok() || !handshake.ok() || !hello.ok() || !extensions.ok()) return std::nullopt;
    return out;
}

ClientHello offered_hello(const TlsConfiguration& configuration, std::string_view host) {
    HelloCatcher catcher;
    const Deadline deadline = test::deadline_in(std::chrono::seconds{10});
    const sockaddr_in address = test::loopback_address(catcher.port());
    auto socket_fd = connect_before_deadline(reinterpret_cast<const sockaddr*>(&address),
                                             sizeof address, deadline);
    EXPECT_TRUE(socket_fd.ok());
    if (socket_fd.ok()) {
        // The catcher hangs up after the first record, so the handshake itself fails.
        EXPECT_FALSE(
            TlsConnection::establish(configuration, host, std::move(socket_fd.value()), deadline)
                .ok());
    }
    const auto hello = parse_client_hello(catcher.record());
    EXPECT_TRUE(hello.has_value());
    return hello.value_or(ClientHello{});
}

constexpr std::uint16_t kServerName = 0;
constexpr std::uint16_t kSupportedGroups = 10;
constexpr std::uint16_t kSignatureAlgorithms = 13;
constexpr std::uint16_t kAlpn = 16;
constexpr std::uint16_t kSessionTicket = 35;
constexpr std::uint16_t kPreSharedKey = 41;
constexpr std::uint16_t kEarlyData = 42;
constexpr std::uint16_t kSupportedVersions = 43;
constexpr std::uint16_t kKeyShare = 51;
constexpr std::uint16_t kRenegotiationScsv = 0x00FF;
constexpr std::uint16_t kHybridGroup = 0x11EB;

TEST(ClientHello, OffersExactlyWhatTheConfigurationLists) {
    auto built = TlsConfiguration::build({TlsPin{}}, std::nullopt);
    ASSERT_TRUE(built.ok()) << built.error();
    const ClientHello hello = offered_hello(*built.value(), "gw.example");

    std::vector<std::uint16_t> suites;
    for (const std::uint16_t suite : hello.cipher_suites) {
        if (suite != kRenegotiationScsv) suites.push_back(suite);  // a signal, not a suite
    }
    EXPECT_EQ(suites, (std::vector<std::uint16_t>{0x1302, 0x1301}));

    ASSERT_TRUE(hello.extensions.contains(kSupportedVersions));
    const Bytes& versions = hello.extensions.at(kSupportedVersions);
    EXPECT_EQ(numbers16(std::span(versions).subspan(1)), (std::vector<std::uint16_t>{0x0304}));

    ASSERT_TRUE(hello.extensions.contains(kSupportedGroups));
    EXPECT_EQ(numbers16(std::span(hello.extensions.at(kSupportedGroups)).subspan(2)),
              (std::vector<std::uint16_t>{kHybridGroup}));

    ASSERT_TRUE(hello.extensions.contains(kKeyShare));
    Fields shares(std::span(hello.extensions.at(kKeyShare)).subspan(2));
    EXPECT_EQ(shares.number(2), kHybridGroup);
    EXPECT_EQ(shares.vector(2).size(), 65u + 1184u);  // P-256 point, then ML-KEM-768 key
    EXPECT_TRUE(shares.ok() && shares.empty());       // one share only

    ASSERT_TRUE(hello.extensions.contains(kSignatureAlgorithms));
    const auto schemes = PinVerifier::supported_verify_schemes();
    EXPECT_EQ(numbers16(std::span(hello.extensions.at(kSignatureAlgorithms)).subspan(2)),
              std::vector<std::uint16_t>(schemes.begin(), schemes.end()));

    const Bytes alpn = {0x00, 0x09, 0x08, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    ASSERT_TRUE(hello.extensions.contains(kAlpn));
    EXPECT_EQ(hello.extensions.at(kAlpn), alpn);

    for (const std::uint16_t resuming : {kSessionTicket, kPreSharedKey, kEarlyData}) {
        EXPECT_FALSE(hello.extensions.contains(resuming)) << resuming;
    }
}

TEST(ClientHello, NamesTheServerOnlyForADnsHost) {
    auto built = TlsConfiguration::build({TlsPin{}}, std::nullopt);
    ASSERT_TRUE(built.ok()) << built.error();
    const Bytes expected_name = {0x00, 0x0D, 0x00, 0x00, 0x0A, 'g', 'w', '.',
                                 'e',  'x',  'a',  'm',  'p',  'l', 'e'};
    const ClientHello named = offered_hello(*built.value(), "gw.example");
    ASSERT_TRUE(named.extensions.contains(kServerName));
    EXPECT_EQ(named.extensions.at(kServerName), expected_name);
    EXPECT_FALSE(offered_hello(*built.value(), "127.0.0.1").extensions.contains(kServerName));
}

}  // namespace
}  // namespace velmir::api_client
