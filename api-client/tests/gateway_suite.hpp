#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "api-client/gateway_client.hpp"
#include "test_gateway.hpp"

namespace velmir::api::test {

// One test gateway for a whole suite, reset before every test, and clients pinned to it.
class GatewaySuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { gateway_ = new testing::TestGateway(); }
    static void TearDownTestSuite() {
        delete gateway_;
        gateway_ = nullptr;
    }
    void SetUp() override { gateway_->reset(); }

    static GatewayClient client(const std::string& url_suffix = "",
                                std::optional<ClientCertificate> certificate = std::nullopt) {
        auto built = new_gateway_client(gateway_->url() + url_suffix, {testing::TestGateway::pin()},
                                        std::move(certificate));
        EXPECT_TRUE(built.ok());
        return std::move(built).value();
    }

    static inline testing::TestGateway* gateway_ = nullptr;
};

}  // namespace velmir::api::test
