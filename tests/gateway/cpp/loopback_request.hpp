#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "api-client/request_bytes.hpp"
#include "api-client/response_reader.hpp"
#include "api-client/tls_connection.hpp"

// Requests to the test gateway over the engine's own TLS connection, for tests and benchmarks of
// the client (header only: its users link the api-client library).
namespace velmir::test {

inline sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

inline api_client::Deadline deadline_in(std::chrono::milliseconds span) {
    return api_client::Deadline{std::chrono::steady_clock::now() + span,
                                api_client::system_monotonic_clock()};
}

// Connects to the loopback gateway and completes the TLS handshake.
inline api_client::ApiResult<api_client::TlsConnection> open_loopback(
    const api_client::TlsConfiguration& configuration, std::uint16_t port,
    const api_client::Deadline& deadline) {
    const sockaddr_in address = loopback_address(port);
    auto socket_fd = api_client::connect_before_deadline(
        reinterpret_cast<const sockaddr*>(&address), sizeof address, deadline);
    if (!socket_fd) {
        return socket_fd.error();
    }
    return api_client::TlsConnection::establish(configuration, "127.0.0.1",
                                                std::move(socket_fd.value()), deadline);
}

// One complete POST over a new connection: handshake, request, framed response.
inline api_client::ApiResult<api_client::GatewayResponse> post_loopback(
    const api_client::TlsConfiguration& configuration, std::uint16_t port, std::string_view path,
    std::string_view body, std::optional<std::string_view> bearer = "test-bearer",
    std::chrono::milliseconds timeout = std::chrono::seconds{15}) {
    const api_client::Deadline deadline = deadline_in(timeout);
    auto connection = open_loopback(configuration, port, deadline);
    if (!connection) {
        return connection.error();
    }
    auto request = api_client::build_request_bytes({"127.0.0.1", port, ""}, path, bearer,
                                                   api_client::as_bytes(body));
    if (!request) {
        return request.error();
    }
    if (auto written = connection->write_all(request->bytes()); !written) {
        return written.error();
    }
    return api_client::read_gateway_response(*connection);
}

}  // namespace velmir::test
