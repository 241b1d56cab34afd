/*
 * Table test for the decision whether a configured host is a DNS name, an IP address or unusable.
 * Each row is a host with its expected form, and the host is printed on failure.
 */
#include "tls_connection_detail.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmir::api_client::detail {
namespace {

struct Case {
    std::string host;
    ServerNameForm form;
};

// Has no state of its own; it only ties the rows to the test body.
class ServerName : public ::testing::TestWithParam<Case> {};

TEST_P(ServerName, ClassifiesTheHost) {
    EXPECT_EQ(server_name_form(GetParam().host), GetParam().form) << GetParam().host;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerName,
    ::testing::Values(
        Case{"gw", ServerNameForm::DnsName}, Case{"gw.example.org", ServerNameForm::DnsName},
        Case{"GW-1.Example.org", ServerNameForm::DnsName},
        Case{"1gw.example", ServerNameForm::DnsName}, Case{"localhost", ServerNameForm::DnsName},
        Case{std::string(63, 'a') + ".org", ServerNameForm::DnsName},
        Case{"127.0.0.1", ServerNameForm::IpAddress},
        Case{"10.20.30.40", ServerNameForm::IpAddress},
        Case{std::string(64, 'a') + ".org", ServerNameForm::Unusable},
        Case{std::string(254, 'a'), ServerNameForm::Unusable}, Case{"", ServerNameForm::Unusable},
        Case{"gw..org", ServerNameForm::Unusable}, Case{".gw", ServerNameForm::Unusable},
        Case{"gw.", ServerNameForm::Unusable}, Case{"-gw.org", ServerNameForm::Unusable},
        Case{"gw-.org", ServerNameForm::Unusable}, Case{"256.1.1.1", ServerNameForm::Unusable},
        Case{"127.1", ServerNameForm::Unusable}, Case{"1.2.3.4.5", ServerNameForm::Unusable}));

}  // namespace
}  // namespace velmir::api_client::detail
