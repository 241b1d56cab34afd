/*
 * Sends one POST to the gateway and judges the status of its answer. The request is laid out
 * completely in memory first, so a refused bearer costs no network traffic. Then the host is
 * resolved, a socket connected, TLS set up on it, the request written and the response read, each
 * step returning its own error at once. The deadline is fixed before the lookup, so time spent
 * resolving is taken from what is left for connecting and TLS.
 */
#include "gateway_request.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "api-client/request_bytes.hpp"
#include "api-client/response_reader.hpp"
#include "api-client/tls_connection.hpp"
#include "base/bearer.hpp"
#include "base/secure_bytes.hpp"
#include "tls_connection_detail.hpp"

namespace velmir::api_client {

namespace {

constexpr std::string_view kPost = "POST ";
constexpr std::string_view kHostLine = " HTTP/1.1\r\nHost: ";
constexpr std::string_view kAuthorization = "\r\nAuthorization: Bearer ";
constexpr std::string_view kContentHeaders =
    "\r\nContent-Type: application/json\r\nAccept: application/json\r\n";
constexpr std::string_view kVersionName = "X-Velmir-Engine-Version";
constexpr std::string_view kColon = ": ";
// Each connection carries a single request, so the server is told to close it after answering.
constexpr std::string_view kCloseAndLength = "\r\nConnection: close\r\nContent-Length: ";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

struct Decimal {
    // The largest 64-bit value has 20 digits, so the conversion always has room and its error code
    // needs no check.
    std::array<char, 24> digits{};
    std::size_t size = 0;
    std::string_view view() const { return {digits.data(), size}; }
};

template <class Unsigned>
Decimal to_decimal(Unsigned value) {
    Decimal out;
    out.size = static_cast<std::size_t>(
        std::to_chars(out.digits.data(), out.digits.data() + out.digits.size(), value).ptr -
        out.digits.data());
    return out;
}

// Copies pieces one behind the other without checking the room left: the span must be at least as
// long as all pieces together.
class Appender {
  public:
    explicit Appender(std::span<std::uint8_t> into) : into_(into) {}
    void add(std::string_view piece) {
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (piece.empty()) return;
        std::memcpy(into_.data() + used_, piece.data(), piece.size());
        used_ += piece.size();
    }

  private:
    std::span<std::uint8_t> into_;
    std::size_t used_ = 0;
};

}  // namespace

ApiResult<RequestBytes> build_request_bytes(const RequestTarget& target, std::string_view path,
                                            std::optional<std::string_view> bearer,
                                            std::span<const std::uint8_t> body) {
    if (bearer && !check_bearer(*bearer, kGatewayBearerLimit)) {
        return ApiErrorKind::InvalidRequest;
    }
    // The pieces below are views into this local and into the length, so both must live until the
    // last copy is done.
    const Decimal port = to_decimal(target.port);
    // The default https port is left out of the Host header: port 443 gives "Host: name", port
    // 8443 gives "Host: name:8443".
    const std::string_view port_suffix = target.port == 443 ? "" : port.view();
    const std::string_view port_colon = target.port == 443 ? "" : ":";
    const Decimal length = to_decimal(body.size());
    const std::string_view body_text(reinterpret_cast<const char*>(body.data()), body.size());

    // The order here is the order on the wire. Optional parts become empty views that add nothing,
    // so without a bearer the whole Authorization line disappears. The body comes last, behind the
    // blank line.
    const std::string_view pieces[] = {
        kPost,
        target.base_path,
        path,
        kHostLine,
        target.host,
        port_colon,
        port_suffix,
        bearer ? kAuthorization : std::string_view{},
        bearer.value_or(std::string_view{}),
        kContentHeaders,
        kVersionName,
        kColon,
        kEngineVersion,
        kCloseAndLength,
        length.view(),
        kHeadEnd,
        body_text,
    };
    std::size_t size = 0;
    // The same array is measured and then copied, so the buffer fits exactly; a piece added to the
    // array is counted without further changes.
    for (std::string_view piece : pieces) size += piece.size();
    RequestBytes request(size);
    Appender out(request.bytes());
    for (std::string_view piece : pieces) out.add(piece);
    return request;
}

ApiResult<GatewayResponse> send_gateway_request(const GatewayClient& client, std::string_view path,
                                                std::optional<std::string_view> bearer,
                                                std::span<const std::uint8_t> body,
                                                const MonotonicClock& clock) {
    if (!client.tls) return ApiErrorKind::Tls;
    auto request =
        build_request_bytes({client.host, client.port, client.base_path}, path, bearer, body);
    if (!request) return request.error();

    SteadyTime until = clock() + client.request_timeout;
    // The earlier limit wins: with a request time-out of 30 seconds and a client deadline 10
    // seconds away, 10 seconds remain.
    if (client.deadline && *client.deadline < until) until = *client.deadline;
    const Deadline deadline(until, clock);

    const auto addresses = resolve_gateway_host(client.host, client.port);
    if (!addresses) return addresses.error();
    auto socket = connect_to_first(
        addresses.value(), deadline, [](const SocketAddress& address, const Deadline& left) {
            return connect_before_deadline(address.get(), address.length, left);
        });
    if (!socket) return socket.error();

    // The socket is moved into the TLS connection and must not be used here afterwards. The
    // configured host name goes along, not the address that was reached.
    auto connection =
        TlsConnection::establish(*client.tls, client.host, std::move(socket).value(), deadline);
    if (!connection) return connection.error();
    if (auto written = connection->write_all(request->bytes()); !written) return written.error();
    return read_gateway_response(connection.value());
}

ApiResult<void> check_status(const GatewayResponse& response,
                             std::initializer_list<std::uint16_t> accepted) {
    // Looked up first, so an endpoint that lists 429 as accepted gets it as a success.
    if (std::ranges::find(accepted, response.status) != accepted.end()) return {};
    if (response.status == 429) return ApiError::rate_limited(response.retry_after);
    return ApiError::http_status(response.status);
}

}  // namespace velmir::api_client
