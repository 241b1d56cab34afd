#include "api-client/tls_pins.hpp"

#include <gtest/gtest.h>

#include "test_gateway.hpp"

namespace velmir::api_client {
namespace {

TEST(BuildTimePins, ADevelopmentBuildWithoutPinsPinsItsTestGateway) {
#if VELMIR_TLS_PINS_FROM_DEV_PKI
    EXPECT_EQ(build_time_tls_pins(), std::vector<TlsPin>{test::TestGateway::pin()});
#else
    const auto pins = build_time_tls_pins();
    EXPECT_LE(pins.size(), 2u);
#endif
}

}  // namespace
}  // namespace velmir::api_client
