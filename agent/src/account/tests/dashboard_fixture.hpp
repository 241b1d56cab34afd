#pragma once
// The test dashboard as the account's tests reach it: one test gateway for the suite, reset
// before every test, trusted through the environment, and the agent's dashboard configuration
// with the default paths pointing at it.

#include <memory>

#include "gateway_test_suite.hpp"
#include "http_client.hpp"
#include "settings.hpp"

namespace velmir::test {

class DashboardSuite : public GatewayTestSuite {
  protected:
    static void SetUpTestSuite() {
        GatewayTestSuite::SetUpTestSuite();
        TestGateway::trust_through_environment();
    }

    void SetUp() override {
        GatewayTestSuite::SetUp();
        config_.base_url = gateway().dashboard_url();
        config_.sign_in_path = "/auth/sign-in/email";
        config_.social_start_path = "/auth/desktop/start";
        config_.social_verify_path = "/auth/one-time-token/verify";
        config_.sign_out_path = "/auth/sign-out";
        config_.workspace_path = "/workspace";
        config_.verify_password_path = "/auth/verify-password";
        config_.http = std::make_shared<agent::HttpClient>();
    }

    agent::GatewayConfig config_;
};

}  // namespace velmir::test
