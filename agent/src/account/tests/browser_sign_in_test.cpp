// The browser sign-in end to end with real processes: the link the agent makes, the test
// dashboard's start page, the test browser following its redirect to the loopback listener, and
// the token exchange with the PKCE verifier at the dashboard.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "account/browser_sign_in.hpp"
#include "account/callback_listener.hpp"
#include "account/sign_in_link.hpp"
#include "account/token_exchange.hpp"
#include "child_program.hpp"
#include "dashboard_fixture.hpp"
#include "other_account.hpp"
#include "temp_folder.hpp"

namespace velmir::agent::account {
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
    EXPECT_EQ(outcome().error().code, engine_client::AgentErrorCode::social_denied);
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
    EXPECT_EQ(outcome().error().code, engine_client::AgentErrorCode::social_failed);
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

// Each /proc/<pid>/cmdline on the computer that holds `text`, read as another account would.
std::string arguments_holding(const std::string& text) {
    return test::run_as_other_account([&] {
        std::string found;
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr) return std::string("cannot list /proc");
        while (const dirent* entry = ::readdir(proc)) {
            const std::string name = entry->d_name;
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream in("/proc/" + name + "/cmdline", std::ios::binary);
            const std::string arguments{std::istreambuf_iterator<char>(in), {}};
            if (arguments.find(text) != std::string::npos) found += name + " ";
        }
        ::closedir(proc);
        return found;
    });
}

// What the desktop's opener is handed, and so the browser it starts: the path of a page that only
// the person may read, never the link, whose state no other account can then read in any
// program's arguments. The page sends the browser on to the link, and goes with the attempt.
TEST_F(BrowserSignIn, TheLinkReachesTheBrowserThroughAPrivatePageOnly) {
    test::TempFolder folder;
    // The run's folder, where the page goes.
    test::TempFolder run;
    const std::optional<std::filesystem::path> run_folder(run.path());
    // An opener that stays up, with what it was handed as its argument, as a browser does.
    const std::string opener = folder.join("opener");
    const std::string pid_file = folder.join("opener.pid");
    const std::string handed = folder.join("handed");
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << handed << "'\necho $$ > '"
                          << pid_file << ".new'\nmv '" << pid_file << ".new' '" << pid_file
                          << "'\nwhile :; do sleep 0.1; done\n";
    ASSERT_EQ(::chmod(opener.c_str(), 0700), 0);

    AccountState account;
    auto attempt = std::async(std::launch::async,
                              [&] { return sign_in_in_browser(account, config_, "github"); });
    // Whatever fails below, the attempt and the opener end with the test.
    pid_t opener_pid = 0;
    const std::shared_ptr<void> cleanup(nullptr, [&](void*) {
        cancel_browser_sign_in(account);
        if (opener_pid > 0) ::kill(opener_pid, SIGTERM);
    });
    std::optional<SecureString> link;
    for (int i = 0; i < 600 && !link; ++i) {
        std::this_thread::sleep_for(10ms);
        link = pending_sign_in_link(account);
    }
    ASSERT_TRUE(link);
    const app::BrowserOpener start = [&](std::string_view argument) {
        return app::start_opener(opener, argument);
    };
    auto opened = open_pending_sign_in(account, run_folder, start);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(*opened);
    for (int i = 0; i < 1000 && opener_pid == 0; ++i) {
        std::this_thread::sleep_for(10ms);
        std::ifstream(pid_file) >> opener_pid;
    }
    ASSERT_GT(opener_pid, 0);
    std::string page;
    std::ifstream(handed) >> page;

    const std::string_view text(*link);
    const auto at = text.find("&state=") + 7;
    const std::string state(text.substr(at, text.find('&', at) - at));
    ASSERT_EQ(state.size(), 43u);
    if (test::running_as_root()) {
        EXPECT_EQ(arguments_holding(state), "");
        // The search sees other accounts' arguments: the opener's, with the page's path.
        EXPECT_EQ(arguments_holding(page), std::to_string(opener_pid) + " ");
    }

    // The page: the person's alone, in a folder of its own, and it forwards to the link.
    struct stat file {};
    struct stat holder {};
    ASSERT_EQ(::lstat(page.c_str(), &file), 0);
    ASSERT_EQ(::lstat(std::filesystem::path(page).parent_path().c_str(), &holder), 0);
    EXPECT_EQ(std::filesystem::path(page).parent_path().parent_path(), run.path());
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(file.st_uid, ::geteuid());
    EXPECT_TRUE(S_ISDIR(holder.st_mode));
    EXPECT_EQ(holder.st_mode & 07777, 0700u);
    EXPECT_EQ(holder.st_uid, ::geteuid());
    std::ifstream in(page, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              std::string(app::private_link_page_text(*link)));
    if (test::running_as_root()) {
        EXPECT_EQ(test::run_as_other_account(
                      [&] { return std::ifstream(page).is_open() ? "the page opened" : ""; }),
                  "");
    }
    // A second open hands the same page again.
    std::vector<std::string> again;
    opened = open_pending_sign_in(account, run_folder, [&](std::string_view argument) {
        again.emplace_back(argument);
        return Result<void, engine_client::CommandError>();
    });
    ASSERT_TRUE(opened);
    EXPECT_TRUE(*opened);
    EXPECT_EQ(again, std::vector<std::string>{page});

    // The browser opens the page, which brings it to the dashboard and back.
    EXPECT_EQ(browser({}, false, page),
              std::vector<std::string>{"200 You are signed in to Velmir"});
    auto signed_in = attempt.get();
    ASSERT_TRUE(signed_in);
    EXPECT_EQ(signed_in->email, kEmail);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(page).parent_path()));
    opened = open_pending_sign_in(account, run_folder, start);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(*opened);
}

}  // namespace
}  // namespace velmir::agent::account
