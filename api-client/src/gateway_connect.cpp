/*
 * Turns the gateway's host into socket addresses, and a list of such addresses into one connected
 * descriptor. The order of the list is the order of the attempts, so the resolver's preference
 * decides which address is tried first. The connect step is passed in as a callable; the loop
 * itself only decides when to stop and which error to report.
 */
#include "gateway_connect.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <string>

namespace velmir::api {

namespace {

struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

ApiResult<std::vector<SocketAddress>> resolve_gateway_host(std::string_view host,
                                                           std::uint16_t port) {
    const std::string name(host);
    std::vector<SocketAddress> addresses;
    in_addr ipv4{};
    // An address literal needs no lookup, so it returns before the resolver is called.
    if (inet_pton(AF_INET, name.c_str(), &ipv4) == 1) {
        SocketAddress address;
        auto* in = reinterpret_cast<sockaddr_in*>(&address.storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr = ipv4;
        address.length = sizeof(sockaddr_in);
        addresses.push_back(address);
        return addresses;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list the same address once per type, and each would
    // be tried again.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &raw) != 0) return ApiErrorKind::Network;
    // Owns the list from here on, so every return below frees it.
    const std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        SocketAddress address;
        if (entry->ai_family == AF_INET && entry->ai_addrlen == sizeof(sockaddr_in)) {
            // The length check above makes this fixed-size copy fit. The lookup named no service,
            // so the port is filled in here, in network byte order.
            std::memcpy(&address.storage, entry->ai_addr, sizeof(sockaddr_in));
            reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
        } else if (entry->ai_family == AF_INET6 && entry->ai_addrlen == sizeof(sockaddr_in6)) {
            std::memcpy(&address.storage, entry->ai_addr, sizeof(sockaddr_in6));
            reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
        } else {
            continue;
        }
        address.length = entry->ai_addrlen;
        addresses.push_back(address);
    }
    if (addresses.empty()) return ApiErrorKind::Network;
    return addresses;
}

ApiResult<UniqueFd> connect_to_first(std::span<const SocketAddress> addresses,
                                     const Deadline& deadline, const ConnectAttempt& attempt) {
    ApiError last = ApiErrorKind::Network;
    for (const SocketAddress& address : addresses) {
        // Checked before each attempt, so an expired deadline hides the error of an earlier
        // address.
        if (!deadline.remaining()) return ApiErrorKind::Timeout;
        auto connected = attempt(address, deadline);
        if (connected) return std::move(connected).value();
        last = connected.error();
    }
    return last;
}

}  // namespace velmir::api
