#include "send_gateway_request.hpp"

#include "api-client/request_bytes.hpp"
#include "api-client/response_reader.hpp"
#include "api-client/tls_connection.hpp"
#include "gateway_connect.hpp"

namespace velmir::api {

ApiResult<GatewayResponse> send_gateway_request(const GatewayClient& client, std::string_view path,
                                                std::optional<std::string_view> bearer,
                                                std::span<const std::uint8_t> body,
                                                const MonotonicClock& clock) {
    if (!client.tls) return ApiErrorKind::Tls;
    auto request =
        build_request_bytes({client.host, client.port, client.base_path}, path, bearer, body);
    if (!request) return request.error();

    SteadyTime until = clock() + client.request_timeout;
    if (client.deadline && *client.deadline < until) until = *client.deadline;
    const Deadline deadline(until, clock);

    const auto addresses = resolve_gateway_host(client.host, client.port);
    if (!addresses) return addresses.error();
    auto socket = connect_to_first(
        addresses.value(), deadline, [](const SocketAddress& address, const Deadline& left) {
            return connect_before_deadline(address.get(), address.length, left);
        });
    if (!socket) return socket.error();

    auto connection =
        TlsConnection::establish(*client.tls, client.host, std::move(socket).value(), deadline);
    if (!connection) return connection.error();
    if (auto written = connection->write_all(request->bytes()); !written) return written.error();
    return read_gateway_response(connection.value());
}

}  // namespace velmir::api
