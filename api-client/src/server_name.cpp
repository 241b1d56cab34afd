#include "server_name.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

namespace velmir::api::detail {
namespace {

bool is_label_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

ServerNameForm server_name_form(std::string_view host) {
    in_addr ipv4{};
    if (inet_pton(AF_INET, std::string{host}.c_str(), &ipv4) == 1) {
        return ServerNameForm::IpAddress;
    }
    if (host.empty() || host.size() > 253) {
        return ServerNameForm::Unusable;
    }
    std::string_view last;
    std::string_view rest = host;
    for (;;) {
        const auto dot = rest.find('.');
        const std::string_view label = rest.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
            !std::all_of(label.begin(), label.end(), is_label_byte)) {
            return ServerNameForm::Unusable;
        }
        last = label;
        if (dot == std::string_view::npos) {
            break;
        }
        rest = rest.substr(dot + 1);
    }
    const bool numeric =
        std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
    return numeric ? ServerNameForm::Unusable : ServerNameForm::DnsName;
}

}  // namespace velmir::api::detail
