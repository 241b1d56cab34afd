#pragma once

#include <string_view>

namespace velmir::api::detail {

enum class ServerNameForm { DnsName, IpAddress, Unusable };

// How a host is named to the TLS layer: a dotted IPv4 address, or a DNS name whose labels are
// 1-63 letters, digits or "-" (not at either end), at most 253 bytes, last label not all digits.
ServerNameForm server_name_form(std::string_view host);

}  // namespace velmir::api::detail
