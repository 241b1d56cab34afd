/*
 * Splits a gateway URL into host, port and base path, and accepts https only. Checks on the whole
 * text come first, then the part before the first slash is divided into host and port; a failure
 * at any step gives InvalidAddress.
 */
#include "api-client/gateway_address.hpp"

#include <algorithm>

namespace velmir::api {
namespace {

bool is_host_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
}

// One or more ASCII digits with a value from 1 to 65535; leading zeros are fine.
bool parse_port(std::string_view text, std::uint16_t& port) {
    if (text.empty()) {
        return false;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit stops a long number before it can overflow the 32-bit value.
        if (value > 65535) {
            return false;
        }
    }
    if (value == 0) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

ApiResult<GatewayAddress> parse_gateway_address(std::string_view url) {
    constexpr std::string_view kHttps = "https://";
    constexpr std::string_view kHttp = "http://";
    bool https = false;
    std::string_view rest;
    if (url.starts_with(kHttps)) {
        https = true;
        rest = url.substr(kHttps.size());
    } else if (url.starts_with(kHttp)) {
        rest = url.substr(kHttp.size());
    } else {
        return ApiErrorKind::InvalidAddress;
    }
    // Only visible ASCII passes, which keeps spaces and line breaks out of the host and path.
    if (!std::all_of(url.begin(), url.end(), [](char c) { return c >= 0x21 && c <= 0x7E; })) {
        return ApiErrorKind::InvalidAddress;
    }
    // Rules out fragments, queries, user names before the host, and backslashes.
    if (rest.find_first_of("#?@\\") != std::string_view::npos) {
        return ApiErrorKind::InvalidAddress;
    }
    const auto slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    std::string_view path =
        slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);

    GatewayAddress address;
    std::string_view host = authority;
    // gw:8443 gives host gw and port 8443, while gw: fails on its empty port. Without a colon,
    // address.port keeps its initial value.
    if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        if (!parse_port(authority.substr(colon + 1), address.port)) {
            return ApiErrorKind::InvalidAddress;
        }
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_byte)) {
        return ApiErrorKind::InvalidAddress;
    }
    // Turns /v1// into /v1, and a lone slash into an empty path.
    while (path.ends_with('/')) {
        path.remove_suffix(1);
    }
    // An http URL passes through the same checks and is then refused here.
    if (!https) {
        return ApiErrorKind::InvalidAddress;
    }
    address.host = host;
    address.base_path = path;
    return address;
}

}  // namespace velmir::api
