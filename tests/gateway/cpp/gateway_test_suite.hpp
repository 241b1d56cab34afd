#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "test_gateway.hpp"

namespace velmir::test {

// A GoogleTest fixture with one test gateway for the whole suite, reset before every test so
// that scripts, records and the TLS face never leak from one test into the next.
class GatewayTestSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { gateway_ = std::make_unique<TestGateway>(); }
    static void TearDownTestSuite() { gateway_.reset(); }
    void SetUp() override { gateway_->reset(); }

    static TestGateway& gateway() { return *gateway_; }

  private:
    inline static std::unique_ptr<TestGateway> gateway_;
};

}  // namespace velmir::test
