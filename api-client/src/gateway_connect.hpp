#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "api-client/api_error.hpp"
#include "api-client/deadline.hpp"
#include "base/unique_fd.hpp"

namespace velmir::api {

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

}  // namespace velmir::api
