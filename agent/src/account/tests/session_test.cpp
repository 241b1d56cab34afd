// The signed-in session on a clock the test moves: its age at the bounds, the live-session check,
// no lock held across a token-sending call and only its own session dropped on "login_required",
// the try-lock of the pollers, and the token gone from memory on every way a session ends.
#include "account/session.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include "base/random.hpp"
#include "engine_client/engine_calls.hpp"
#include "memory_scan.hpp"
#include "scripted_engine.hpp"
#include "stopped_clock.hpp"
#include "temp_folder.hpp"

namespace velmir::agent::account {
namespace {

using namespace std::chrono_literals;
using engine_client::AgentErrorCode;
using engine_client::command_error;
using engine_client::CommandError;

constexpr std::string_view kUser = "0f8e2c3a-1b4d-4e6f-8a9b-0c1d2e3f4a5b";

DashboardSignIn signed_in(std::string_view token = "session-token-1") {
    return DashboardSignIn{SessionToken(token), std::string(kUser), "ada@example.org"};
}

class Session : public ::testing::Test {
  protected:
    // Signs in now and moves the clock by `age`.
    void sign_in_aged(std::chrono::nanoseconds age, SignInMethod method) {
        static_cast<void>(store_.sign_in(signed_in(), method));
        clock_.advance(age);
    }

    test::StoppedClock clock_;
    SessionStore store_{clock_};
};

TEST_F(Session, AgesAtTheirBoundsGiveTheCountsAndTheLiveTest) {
    struct Case {
        std::chrono::nanoseconds age;
        SignInMethod method;
        bool alive;
        std::uint64_t seconds_left;
        std::uint64_t reauth_left;
    };
    const std::vector<Case> cases = {
        {0ns, SignInMethod::Google, true, 86'400, 300},
        {10'200ms, SignInMethod::Github, true, 86'389, 289},
        {10'200ms, SignInMethod::Password, true, 86'389, 0},
        {299'999'999'999ns, SignInMethod::Google, true, 86'100, 0},
        {300s, SignInMethod::Google, true, 86'100, 0},
        {86'398'500ms, SignInMethod::Password, true, 1, 0},
        {86'399s, SignInMethod::Github, true, 1, 0},
        {86'399s + 1ns, SignInMethod::Password, false, 0, 0},
        {86'399'500ms, SignInMethod::Google, false, 0, 0},
        {86'400s, SignInMethod::Password, false, 0, 0},
        {1'000'000s, SignInMethod::Password, false, 0, 0},
        // A clock that reads earlier than the sign-in counts as no age at all.
        {-5s, SignInMethod::Github, true, 86'400, 300},
    };
    for (const Case& c : cases) {
        SessionStore store(clock_);
        static_cast<void>(store.sign_in(signed_in(), c.method));
        clock_.advance(c.age);
        const SessionInfo info = store.info();
        clock_.advance(-c.age);
        const auto row =
            std::to_string(c.age.count()) + "ns " + std::string(sign_in_method_name(c.method));
        EXPECT_EQ(info.signed_in, c.alive) << row;
        EXPECT_EQ(info.seconds_left, c.seconds_left) << row;
        EXPECT_EQ(info.reauth_seconds_left, c.reauth_left) << row;
        EXPECT_EQ(info.method, c.alive ? std::optional(c.method) : std::nullopt) << row;
        EXPECT_EQ(info.user_id, c.alive ? std::optional<std::string>(kUser) : std::nullopt);
        // info() removed a session that was no longer alive: the clock set back finds none.
        EXPECT_EQ(store.info().signed_in, c.alive) << row;
    }
}

TEST_F(Session, TheRepliesMembersComeInTheirOrderWithNullForWhatIsAbsent) {
    EXPECT_EQ(session_info_json(store_.info()).dump(),
              R"({"signed_in":false,"email":null,"user_id":null,"seconds_left":0,)"
              R"("method":null,"reauth_seconds_left":0})");
    sign_in_aged(10'200ms, SignInMethod::Github);
    EXPECT_EQ(session_info_json(store_.info()).dump(),
              R"({"signed_in":true,"email":"ada@example.org","user_id":")" + std::string(kUser) +
                  R"(","seconds_left":86389,"method":"github","reauth_seconds_left":289})");
}

TEST_F(Session, TheLiveCheckRefusesNoneAndRemovesAnExpiredSession) {
    auto none = store_.check_live();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), command_error(AgentErrorCode::not_signed_in));

    sign_in_aged(86'399s, SignInMethod::Password);
    {
        auto live = store_.check_live();
        ASSERT_TRUE(live);
        EXPECT_EQ(live->token(), "session-token-1");
        EXPECT_EQ(live->user_id(), kUser);
    }
    clock_.advance(1ns);
    // The pollers see none at once, but leave the expired session where it is...
    EXPECT_EQ(store_.current_user_id().state, CurrentUser::State::None);
    clock_.advance(-1ns);
    EXPECT_EQ(store_.current_user_id().state, CurrentUser::State::SignedIn);
    // ...which the next live check removes.
    clock_.advance(1ns);
    EXPECT_EQ(store_.check_live().error().code, engine_client::AgentErrorCode::not_signed_in);
    clock_.advance(-1ns);
    EXPECT_EQ(store_.check_live().error().code, engine_client::AgentErrorCode::not_signed_in);
    EXPECT_FALSE(store_.take().has_value());
}

TEST_F(Session, OnlyLoginRequiredDropsTheSession) {
    const std::vector<std::pair<Result<int, CommandError>, bool>> answers = {
        {command_error(ipc_proto::ErrorCode::login_required), false},
        {command_error(ipc_proto::ErrorCode::timeout), true},
        {command_error(ipc_proto::ErrorCode::engine_unavailable), true},
        {command_error(ipc_proto::ErrorCode::rate_limited), true},
        {command_error(AgentErrorCode::not_signed_in), true},
        {7, true},
    };
    for (const auto& [answer, kept] : answers) {
        static_cast<void>(store_.sign_in(signed_in(), SignInMethod::Password));
        const auto passed = store_.use([&answer = answer](LiveSession&) { return answer; });
        EXPECT_EQ(passed.ok(), answer.ok());
        if (!answer.ok()) {
            EXPECT_EQ(passed.error(), answer.error());
        }
        EXPECT_EQ(store_.info().signed_in, kept)
            << (answer ? "ok" : engine_client::command_error_text(answer.error().code));
    }
}

// A call in flight holds no lock: the session's readers and pollers are answered at once, and
// the call's late "login_required" ends the session that sent the token, never one that took its
// place meanwhile.
TEST_F(Session, NobodyWaitsBehindACallAndALateRefusalEndsOnlyItsOwnSession) {
    for (const bool replaced : {false, true}) {
        SessionStore store(clock_);
        static_cast<void>(store.sign_in(signed_in("first-token"), SignInMethod::Password));
        std::latch inside(1);
        std::promise<void> answer;
        auto call = std::async(std::launch::async, [&] {
            return store.use([&](LiveSession& live) -> Result<int, CommandError> {
                EXPECT_EQ(live.token(), "first-token");
                inside.count_down();
                answer.get_future().wait();
                return command_error(ipc_proto::ErrorCode::login_required);
            });
        });
        inside.wait();
        // The call waits until the test lets it go: any wait here is a wait behind it. The poll
        // starts once the reader has answered: its try-lock meeting the reader's brief hold
        // would rightly say Busy, and only the call may be left holding the mutex.
        auto reader = std::async(std::launch::async, [&] { return store.info(); });
        const bool read = reader.wait_for(10s) == std::future_status::ready;
        EXPECT_TRUE(read) << "a reader waited behind the call";
        auto poll = std::async(std::launch::async, [&] { return store.current_user_id(); });
        EXPECT_EQ(poll.wait_for(10s), std::future_status::ready) << "a poll waited";
        if (replaced) {
            auto again = std::async(std::launch::async, [&] {
                return store.sign_in(signed_in("second-token"), SignInMethod::Google);
            });
            EXPECT_EQ(again.wait_for(10s), std::future_status::ready) << "a sign-in waited";
            answer.set_value();
            EXPECT_TRUE(again.get().has_value());
        } else {
            answer.set_value();
        }
        EXPECT_EQ(call.get().error().code, ipc_proto::ErrorCode::login_required);
        EXPECT_TRUE(reader.get().signed_in);
        EXPECT_EQ(poll.get().state, CurrentUser::State::SignedIn);
        const SessionInfo after = store.info();
        EXPECT_EQ(after.signed_in, replaced) << "replaced: " << replaced;
        if (replaced) {
            EXPECT_EQ(after.method, SignInMethod::Google);
        }
    }
}

TEST_F(Session, EachSignInIsASessionOfItsOwn) {
    static_cast<void>(store_.sign_in(signed_in("first-token"), SignInMethod::Password));
    auto first = store_.check_live();
    ASSERT_TRUE(first);
    EXPECT_TRUE(store_.holds(first->id()));
    // The same account signed in again is another session.
    static_cast<void>(store_.sign_in(signed_in("first-token"), SignInMethod::Password));
    auto second = store_.check_live();
    ASSERT_TRUE(second);
    EXPECT_NE(second->id(), first->id());
    EXPECT_FALSE(store_.holds(first->id()));
    store_.drop(first->id());
    EXPECT_TRUE(store_.info().signed_in);
    store_.drop(second->id());
    EXPECT_FALSE(store_.info().signed_in);
    EXPECT_FALSE(store_.holds(second->id()));
}

TEST_F(Session, ASignInReplacesTheSessionAndHandsTheOldOneBack) {
    EXPECT_FALSE(store_.sign_in(signed_in("first-token"), SignInMethod::Password).has_value());
    clock_.advance(100s);
    const auto old = store_.sign_in(signed_in("second-token"), SignInMethod::Google);
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->token.text(), "first-token");
    // The new session's age starts at its own sign-in.
    const SessionInfo info = store_.info();
    EXPECT_EQ(info.seconds_left, 86'400U);
    EXPECT_EQ(info.reauth_seconds_left, 300U);
    const CurrentUser user = store_.current_user_id();
    EXPECT_EQ(user.state, CurrentUser::State::SignedIn);
    EXPECT_EQ(user.user_id, kUser);
    // Taking the session out does not look at its age.
    clock_.advance(90'000s);
    const auto taken = store_.take();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->token.text(), "second-token");
    EXPECT_FALSE(store_.take().has_value());
}

TEST_F(Session, AnEngineCallCarriesTheBearerAndLoginRequiredEndsTheSession) {
    test::TempFolder folder;
    ipc_pipe::EngineClientConfig config;
    config.socket_path = folder.join("engine.sock");
    config.owner_uid = ::geteuid();
    test::ScriptedEngine engine(config.socket_path);
    engine.script({
        test::EngineAction::reply(R"({"v":1,"id":"a","ok":true,"result":{"token":"VEL:1"}})"),
        test::EngineAction::reply(
            R"({"v":1,"id":"b","ok":false,"error":{"code":"login_required","message":"x"}})"),
    });
    static_cast<void>(store_.sign_in(signed_in(), SignInMethod::Password));
    for (const bool kept : {true, false}) {
        const auto answer = store_.use([&](const LiveSession& live) {
            return engine_client::call_engine(config,
                                              {ipc_proto::EngineOp::register_device,
                                               ipc_proto::RegisterArgs{live.token(), "g-1"}});
        });
        EXPECT_EQ(answer.ok(), kept);
        EXPECT_EQ(store_.info().signed_in, kept);
    }
    const auto requests = engine.requests();
    ASSERT_EQ(requests.size(), 2U);
    for (const std::string& request : requests) {
        EXPECT_NE(request.find(R"("args":{"bearer":"session-token-1","device_name":"g-1"})"),
                  std::string::npos)
            << request;
    }
    // With no session, nothing is sent.
    EXPECT_EQ(store_
                  .use([&](const LiveSession& live) {
                      return engine_client::call_engine(
                          config, {ipc_proto::EngineOp::register_device,
                                   ipc_proto::RegisterArgs{live.token(), std::nullopt}});
                  })
                  .error()
                  .code,
              engine_client::AgentErrorCode::not_signed_in);
    EXPECT_EQ(engine.requests().size(), 2U);
}

// Signs `store` in with a random printable token that the test holds only masked: the clear
// token is made inside the session alone.
void sign_in_secret(SessionStore& store, std::array<std::uint8_t, 48>& masked, std::uint8_t mask) {
    SecureBytes clear(masked.size());
    ASSERT_TRUE(fill_random(clear));
    for (std::size_t i = 0; i < clear.size(); ++i) {
        clear[i] = static_cast<std::uint8_t>('A' + clear[i] % 26);
        masked[i] = clear[i] ^ mask;
    }
    static_cast<void>(store.sign_in(
        DashboardSignIn{SessionToken(std::string_view(reinterpret_cast<const char*>(clear.data()),
                                                      clear.size())),
                        std::string(kUser), "ada@example.org"},
        SignInMethod::Password));
    secure_wipe(clear);
}

TEST_F(Session, NoCopyOfTheTokenOutlivesItsSessionWhicheverWayItEnds) {
    constexpr std::uint8_t kMask = 0xA5;
    const std::vector<std::string> ends = {"replaced", "refused", "taken", "expired"};
    std::vector<std::unique_ptr<SessionStore>> stores;
    std::vector<std::array<std::uint8_t, 48>> masked(ends.size());
    for (auto& secret : masked) {
        stores.push_back(std::make_unique<SessionStore>(clock_));
        sign_in_secret(*stores.back(), secret, kMask);
    }
    // The sanitizer's allocator writes its own record over the first bytes of a freed block: the
    // search looks for the rest, which nothing but a wipe clears.
    std::vector<std::span<const std::uint8_t>> secrets;
    for (const auto& secret : masked) secrets.push_back(std::span(secret).subspan(16));
    // The search finds every token while its session holds it...
    const std::vector<bool> held = test::process_memory_holds_each(secrets, kMask);
    for (std::size_t i = 0; i < ends.size(); ++i) ASSERT_TRUE(held[i]) << ends[i];

    static_cast<void>(stores[0]->sign_in(signed_in(), SignInMethod::Password));
    static_cast<void>(stores[1]->use([](LiveSession&) -> Result<int, CommandError> {
        return command_error(ipc_proto::ErrorCode::login_required);
    }));
    stores[2]->take().reset();
    clock_.advance(86'400s);
    EXPECT_FALSE(stores[3]->info().signed_in);
    // ...and none once its session has gone.
    const std::vector<bool> left = test::process_memory_holds_each(secrets, kMask);
    for (std::size_t i = 0; i < ends.size(); ++i) EXPECT_FALSE(left[i]) << ends[i];
}

}  // namespace
}  // namespace velmir::agent::account
