#pragma once

#include <openssl/types.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "api-client/api_error.hpp"
#include "api-client/gateway_client.hpp"
#include "api-client/tls_connection.hpp"
#include "base/unique_fd.hpp"

// The steps of the transport below TlsConnection, each testable alone.
namespace velmir::api_client {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// A dotted IPv4 host as that address; any other host through the system resolver, IPv4 and
// IPv6 answers in its order, each with `port`. A failure or an empty answer is Network.
ApiResult<std::vector<SocketAddress>> resolve_gateway_host(std::string_view host,
                                                           std::uint16_t port);

// One connect attempt: Timeout when it timed out, Network for any other failure.
using ConnectAttempt = std::function<ApiResult<UniqueFd>(const SocketAddress&, const Deadline&)>;

// Tries the addresses in order until one connects. No time left before an attempt ends it with
// Timeout, whatever came before; when every attempt failed, the last one's kind is the result.
ApiResult<UniqueFd> connect_to_first(std::span<const SocketAddress> addresses,
                                     const Deadline& deadline, const ConnectAttempt& attempt);

}  // namespace velmir::api_client

namespace velmir::api_client::detail {

enum class ServerNameForm { DnsName, IpAddress, Unusable };

// How a host is named to the TLS layer: a dotted IPv4 address, or a DNS name whose labels are
// 1-63 letters, digits or "-" (not at either end), at most 253 bytes, last label not all digits.
ServerNameForm server_name_form(std::string_view host);

// What the TLS layer's reads and writes met on the socket: the first failure, already
// classified, and whether the peer ended the stream.
struct DeadlineTransport {
    int fd;
    Deadline deadline;
    std::optional<ApiErrorKind> failure;
    bool ended = false;
};

// A BIO over the transport's socket: before every receive or send it waits with poll for the time
// left until the deadline, and fails as Timeout when the deadline passes first.
BIO* new_deadline_bio(DeadlineTransport& transport);

// What a finished handshake agreed on, as the TLS library reports it.
struct HandshakeFacts {
    std::optional<std::string_view> alpn;  // none when no protocol was chosen
    int version;                           // e.g. TLS1_3_VERSION
    long group;                            // libssl's group identifier; NID_undef without one
};

// The checks after the handshake, in order: ALPN exactly "http/1.1" (else Tls); a completed key
// exchange, TLS 1.3 and the configuration's group (else TlsPolicy). The last three repeat what
// the configuration enforces, against a TLS library that would let something else through.
ApiResult<void> check_handshake_facts(const HandshakeFacts& facts, TlsKeyExchange key_exchange);

}  // namespace velmir::api_client::detail
