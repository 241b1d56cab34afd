#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "api-client/api_error.hpp"
#include "api-client/response_reader.hpp"
#include "base/unique_fd.hpp"

// The transport of one gateway request: the deadline that bounds it, the TCP connect, and the TLS
// connection whose every receive and send waits no longer than that deadline.
namespace velmir::api_client {

class TlsConfiguration;

using SteadyTime = std::chrono::steady_clock::time_point;

// The monotonic clock that deadlines are measured on; tests inject their own.
using MonotonicClock = std::function<SteadyTime()>;

MonotonicClock system_monotonic_clock();

// One instant on the monotonic clock that bounds every wait of a request.
class Deadline {
  public:
    Deadline(SteadyTime at, MonotonicClock clock) : at_(at), clock_(std::move(clock)) {}

    SteadyTime at() const { return at_; }
    // The clock the deadline is measured on.
    const MonotonicClock& clock() const { return clock_; }

    // The time left in whole milliseconds, a fraction counting as one more; nothing when the
    // deadline has passed or no time is left.
    std::optional<std::chrono::milliseconds> remaining() const;

  private:
    SteadyTime at_;
    MonotonicClock clock_;
};

// One TCP connect attempt to one resolved address with the time left until the deadline.
// Timeout when no time is left or the attempt timed out, Network for any other failure.
ApiResult<UniqueFd> connect_before_deadline(const sockaddr* address, socklen_t length,
                                            const Deadline& deadline);

// A TLS 1.3 connection to the gateway over a connected socket. Every receive and send on the
// socket first waits for it with poll for the time left until the deadline, so no wait outlives
// it. Every failure is an ApiError kind: Timeout, Network, PinMismatch or Tls.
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

}  // namespace velmir::api_client
