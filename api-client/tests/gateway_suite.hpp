/*
 * Gives gateway tests a fixture whose client() builds a GatewayClient for the running test
 * gateway, pinned to its key.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "api-client/gateway_client.hpp"
#include "gateway_test_suite.hpp"

namespace velmir::test {

// The shared test gateway fixture, with clients pinned to its gateway.
class GatewaySuite : public test::GatewayTestSuite {
  protected:
    static api_client::GatewayClient client(
        const std::string& url_suffix = "",
        std::optional<api_client::ClientCertificate> certificate = std::nullopt) {
        auto built = api_client::new_gateway_client(
            gateway().url() + url_suffix, {test::TestGateway::pin()}, std::move(certificate));
        // EXPECT is needed here because ASSERT works only in functions that return void.
        EXPECT_TRUE(built.ok());
        return std::move(built).value();
    }
};

}  // namespace velmir::test
