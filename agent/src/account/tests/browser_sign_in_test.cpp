// The browser sign-in end to end with real processes: the link the agent makes, the test
// dashboard's start page, the test browser following its redirect to the loopback listener, and
// the token exchange with the PKCE verifier at the dashboard.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "account/callback_listener.hpp"
#include "account/sign_in_link.hpp"
#include "account/token_exchange.hpp"
#include "child_program.hpp"
#include "dashboard_fixture.hpp"
#include "other_account.hpp"

namespace velmir::agent {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kEmail = "gh@example.org";
constexpr std::string_view kUser = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

class BrowserSignIn : public test::DashboardSuite {
  protected:
    void SetUp() override {
        DashboardSuite::SetUp();
        gateway().call({{"op", "account"},
                        {"email", kEmail},
                        {"password", "pw"},
                        {"userId", kUser},
                        {"providers", {"github"}}});
        auto secrets = make_sign_in_secrets();
        ASSERT_TRUE(secrets);
        secrets_ = std::move(*secrets);
        auto listener = CallbackListener::open();
        ASSERT_TRUE(listener);
        listener_ = std::make_unique<CallbackListener>(std::move(*listener));
        link_ = social_start_url(config_, "github", listener_->port(), secrets_.state,
                                 secrets_.challenge);
        ASSERT_TRUE(check_social_link(link_));
    }

    void start(CallbackTiming timing = {}) {
        outcome_ = std::async(std::launch::async, [this, timing] {
            return listener_->wait(
                secrets_.state, cancel_,
                [this](std::string_view code) {
                    return exchange_one_time_token(config_, code, secrets_.verifier);
                },
                platform::system_monotonic_clock(), timing);
        });
    }

    // The test browser's lines for the link (or a page), in the given mode; with `other`, the
    // browser of another account ("nobody"), which only root can start.
    std::vector<std::string> browser(std::vector<std::string> mode = {}, bool other = false,
                                     std::string target = "") {
        mode.insert(mode.begin(), test::test_peer_dir() + "/browser.mjs");
        mode.emplace_back(target.empty() ? std::string(link_) : target);
        std::string program = test::node_program();
        if (other) {
            mode.insert(mode.begin(),
                        {"--reuid=nobody", "--regid=nogroup", "--clear-groups", program});
            program = "/usr/bin/setpriv";
        }
        const auto run = test::run_child(program, {}, {.arguments = mode});
        EXPECT_EQ(run.exit_status, 0) << std::string(run.err.begin(), run.err.end());
        return test::output_lines(run);
    }

    // A test that fails half-way still ends its wait.
    void TearDown() override { cancel_ = true; }

    bool still_waiting() { return outcome_.wait_for(0ms) == std::future_status::timeout; }

    Result<DashboardSignIn, engine_client::CommandError> outcome() {
        EXPECT_EQ(outcome_.wait_for(60s), std::future_status::ready);
        return outcome_.get();
    }

    SignInSecrets secrets_;
    std::unique_ptr<CallbackListener> listener_;
    SecureString link_;
    std::atomic<bool> cancel_{false};
    std::future<Result<DashboardSignIn, engine_client::CommandError>> outcome_;
};

TEST_F(BrowserSignIn, TheBrowserComesBackAndTheVerifierOpensTheSession) {
    start();
    EXPECT_EQ(browser(), std::vector<std::string>{"200 You are signed in to Velmir"});
    auto signed_in = outcome();
    ASSERT_TRUE(signed_in);
    EXPECT_EQ(signed_in->email, kEmail);
    EXPECT_EQ(signed_in->user_id, kUser);
    const auto sessions = gateway().call({{"op", "sessions"}})["sessions"];
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(std::string_view(signed_in->token), sessions[0]["token"].get<std::string>());
    // The verifier went to the dashboard once, in the exchange; the link carried its challenge.
    const auto requests = gateway().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path.find(std::string(secrets_.verifier)), std::string::npos);
    EXPECT_NE(requests[0].path.find("&challenge=" + secrets_.challenge + "&"), std::string::npos);
    EXPECT_NE(requests[1].body.find(std::string(secrets_.verifier)), std::string::npos);
}

TEST_F(BrowserSignIn, AWrongBrowserKeepsTheAttemptWaiting) {
    start();
    EXPECT_EQ(browser({"--wrong-browser"}),
              std::vector<std::string>{"200 Finish the sign-in in the browser it started in"});
    EXPECT_EQ(browser({"--get", "/favicon.ico"}),
              std::vector<std::string>{"404 Nothing to do here"});
    EXPECT_TRUE(still_waiting());
    EXPECT_EQ(browser(), std::vector<std::string>{"200 You are signed in to Velmir"});
    EXPECT_TRUE(outcome());
}

TEST_F(BrowserSignIn, ACancelInTheBrowserEndsTheAttempt) {
    gateway().call({{"op", "social"}, {"outcomes", {{{"error", "access_denied"}}}}});
    start();
    EXPECT_EQ(browser(), std::vector<std::string>{"200 Signing in to Velmir did not work"});
    EXPECT_EQ(outcome().error().code, "social_denied");
    EXPECT_EQ(gateway().call({{"op", "sessions"}})["sessions"].size(), 0u);
}

TEST_F(BrowserSignIn, ATrickledCallbackIsCutAndTheRealOneSignsInRightAfter) {
    // A byte every 0.4 s against a 0.5 s receive limit: only the request's own bound cuts it.
    start({.attempt = 5min, .connection = 1500ms, .receive = 500ms, .poll = 100ms});
    EXPECT_EQ(browser({"--trickle", "0.4"}), std::vector<std::string>{"400 Nothing to do here"});
    EXPECT_TRUE(still_waiting());
    EXPECT_EQ(browser(), std::vector<std::string>{"200 You are signed in to Velmir"});
    EXPECT_TRUE(outcome());
}

TEST_F(BrowserSignIn, The65thConnectionEndsTheAttempt) {
    start();
    const auto lines = browser({"--connections", "65"});
    ASSERT_EQ(lines.size(), 65u);
    for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(lines[i], "404 Nothing to do here") << i;
    EXPECT_TRUE(lines[64].starts_with("closed after ")) << lines[64];
    EXPECT_EQ(outcome().error().code, "social_failed");
}

// Another account that read the link (its state and challenge) cannot use it: neither its own
// browser, which the dashboard hands a token of that account, nor a forged cancel, nor a flood of
// connections reaches the attempt, and the person's own browser still signs the person in.
TEST_F(BrowserSignIn, AnotherAccountWithTheLinkCanNeitherFinishNorEndTheAttempt) {
    if (!test::running_as_root())
        GTEST_SKIP() << "only root can start a browser as another account";
    constexpr std::string_view kOther = "mallory@example.org";
    gateway().call({{"op", "account"},
                    {"email", kOther},
                    {"password", "pw-m"},
                    {"userId", "9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a"},
                    {"providers", {"github"}}});
    gateway().call({{"op", "social"}, {"outcomes", {{{"email", kOther}}}}});
    start();
    const std::string state(secrets_.state);
    struct Case {
        std::string what;
        std::vector<std::string> mode;
        std::size_t lines;
    };
    const std::vector<Case> cases = {
        {"its own browser, back with its own token", {}, 1},
        {"a cancel", {"--get", "/callback?state=" + state + "&error=access_denied"}, 1},
        {"a token made up", {"--get", "/callback?state=" + state + "&code=made-up"}, 1},
        {"a trickle", {"--trickle", "0.4"}, 1},
        {"a flood", {"--connections", "65"}, 65},
    };
    for (const Case& c : cases) {
        const auto lines = browser(c.mode, /*other=*/true);
        ASSERT_EQ(lines.size(), c.lines) << c.what;
        for (const std::string& line : lines) {
            EXPECT_TRUE(line.starts_with("closed after ")) << c.what << ": " << line;
        }
        ASSERT_TRUE(still_waiting()) << c.what;
    }
    // The other account's token was handed out, and never exchanged.
    const auto codes = gateway().call({{"op", "codes"}})["codes"];
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0]["email"], kOther);
    EXPECT_EQ(codes[0]["used"], false);

    EXPECT_EQ(browser(), std::vector<std::string>{"200 You are signed in to Velmir"});
    auto signed_in = outcome();
    ASSERT_TRUE(signed_in);
    EXPECT_EQ(signed_in->email, kEmail);
}

}  // namespace
}  // namespace velmir::agent
