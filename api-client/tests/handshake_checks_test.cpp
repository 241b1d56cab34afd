/*
 * Runs a table of handshake facts (the ALPN protocol, the TLS version and the key exchange group)
 * through check_handshake_facts and compares the result with the kind each row expects. No
 * connection is made, so combinations a real peer would hardly produce can be tested as well.
 */
#include "tls_connection_detail.hpp"

#include <gtest/gtest.h>
#include <openssl/obj_mac.h>
#include <openssl/tls1.h>

namespace velmir::api_client::detail {
namespace {

// OpenSSL reports a group it has no NID for as this flag combined with the group's code point, so
// the hybrid group has to be compared in that form.
constexpr long kHybrid = TLSEXT_nid_unknown | 0x11EB;

struct Case {
    const char* name;
    HandshakeFacts facts;
    TlsKeyExchange expected;
    // An empty refusal means the facts must be accepted.
    std::optional<ApiErrorKind> refusal;
};

class HandshakeChecks : public ::testing::TestWithParam<Case> {};

TEST_P(HandshakeChecks, RefuseWithTheKindOfTheFirstBrokenRule) {
    const auto& c = GetParam();
    const auto checked = check_handshake_facts(c.facts, c.expected);
    if (c.refusal) {
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(checked.error(), ApiError{*c.refusal});
    } else {
        EXPECT_TRUE(checked.ok());
    }
}

constexpr auto kPq = TlsKeyExchange::SecP256r1MLKEM768;

// The row "alpnbeforepolicy" breaks all three rules and still expects Tls, which fixes the order:
// ALPN first, then version and group. Row names are letters and digits only, because googletest
// builds the test names from them.
INSTANTIATE_TEST_SUITE_P(
    Table, HandshakeChecks,
    ::testing::Values(
        Case{"hybrid", {"http/1.1", TLS1_3_VERSION, kHybrid}, kPq, std::nullopt},
        Case{"p256",
             {"http/1.1", TLS1_3_VERSION, NID_X9_62_prime256v1},
             TlsKeyExchange::P256,
             std::nullopt},
        Case{"noalpn", {std::nullopt, TLS1_3_VERSION, kHybrid}, kPq, ApiErrorKind::Tls},
        Case{"h2", {"h2", TLS1_3_VERSION, kHybrid}, kPq, ApiErrorKind::Tls},
        Case{"http10", {"http/1.0", TLS1_3_VERSION, kHybrid}, kPq, ApiErrorKind::Tls},
        Case{"alpnbeforepolicy", {"h2", TLS1_2_VERSION, NID_undef}, kPq, ApiErrorKind::Tls},
        Case{
            "nokeyexchange", {"http/1.1", TLS1_3_VERSION, NID_undef}, kPq, ApiErrorKind::TlsPolicy},
        Case{"tls12", {"http/1.1", TLS1_2_VERSION, kHybrid}, kPq, ApiErrorKind::TlsPolicy},
        Case{"classicalgroup",
             {"http/1.1", TLS1_3_VERSION, NID_X9_62_prime256v1},
             kPq,
             ApiErrorKind::TlsPolicy},
        Case{"x25519", {"http/1.1", TLS1_3_VERSION, NID_X25519}, kPq, ApiErrorKind::TlsPolicy},
        Case{"othercodepoint",
             {"http/1.1", TLS1_3_VERSION, TLSEXT_nid_unknown | 0x11EC},
             kPq,
             ApiErrorKind::TlsPolicy}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace velmir::api_client::detail
