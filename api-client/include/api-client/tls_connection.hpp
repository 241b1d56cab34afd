#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "api-client/api_error.hpp"
#include "api-client/deadline.hpp"
#include "api-client/response_reader.hpp"
#include "api-client/tls_configuration.hpp"
#include "base/unique_fd.hpp"

namespace velmir::api {

// One TCP connect attempt to one resolved address with the time left until the deadline.
// Timeout when no time is left or the attempt timed out, Network for any other failure.
ApiResult<UniqueFd> connect_before_deadline(const sockaddr* address, socklen_t length,
                                            const Deadline& deadline);

// A TLS 1.3 connection to the gateway over a connected socket. Every receive and send on the
// socket first sets the socket's time-out to the time left until the deadline, so no wait
// outlives it. Every failure is an ApiError kind: Timeout, Network, PinMismatch or Tls.
class TlsConnection final : public PlaintextSource {
  public:
    // Forms the server name from the host (InvalidAddress when it cannot be one), runs the
    // handshake, then checks it: ALPN exactly "http/1.1" (else Tls); a completed key exchange,
    // TLS 1.3 and the configuration's group (else TlsPolicy).
    static ApiResult<TlsConnection> establish(const TlsConfiguration& configuration,
                                              std::string_view host, UniqueFd socket,
                                              Deadline deadline);

    // Writes every byte through TLS.
    ApiResult<void> write_all(std::span<const std::uint8_t> bytes);

    // Appends at most kMaxPlaintextPerRead bytes of plaintext to the buffer; Ended when the
    // gateway ended TLS with close_notify. A transport that ends without close_notify is
    // Network: an unexpected end, never the end of a body.
    ApiResult<StreamRead> read_into(std::vector<std::uint8_t>& buffer) override;

    TlsConnection(TlsConnection&&) noexcept;
    TlsConnection& operator=(TlsConnection&&) noexcept;
    ~TlsConnection() override;

  private:
    struct State;
    explicit TlsConnection(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace velmir::api
