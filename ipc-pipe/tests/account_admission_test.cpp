// Which accounts' programs may call the engine, for each answer the login manager can give.
#include <gtest/gtest.h>

#include <optional>

#include "ipc-pipe/caller_check.hpp"

namespace velmir::ipc_pipe {
namespace {

using platform::LoginSessions;

constexpr uid_t kEngine = 990;
constexpr uid_t kUser = 1000;

TEST(AccountAdmission, TheEnginesOwnAccountAndInteractiveUsersOnly) {
    const struct {
        const char* name;
        uid_t caller;
        LoginSessions sessions;  // what the login manager answers for the caller
        bool without_login_manager;
        std::optional<CallerRefusal> refusal;  // none: admitted
    } cases[] = {
        {"a user with a session", kUser, LoginSessions::Some, false, std::nullopt},
        {"a service account, no session", kUser, LoginSessions::None, false,
         CallerRefusal::ProgramNotAllowed},
        {"the engine's own account, no session", kEngine, LoginSessions::None, false, std::nullopt},
        {"the login manager cannot be read", kUser, LoginSessions::QueryFailed, false,
         CallerRefusal::QueryFailed},
        {"the engine's own account while it cannot be read", kEngine, LoginSessions::QueryFailed,
         false, std::nullopt},
        {"no login manager, a release build", kUser, LoginSessions::NoLoginManager, false,
         CallerRefusal::ProgramNotAllowed},
        {"no login manager, a development build", kUser, LoginSessions::NoLoginManager, true,
         std::nullopt},
        {"a development build still asks where one runs", kUser, LoginSessions::None, true,
         CallerRefusal::ProgramNotAllowed},
    };
    for (const auto& c : cases) {
        int asked = 0;
        AccountAdmission accounts;
        accounts.engine_account = kEngine;
        accounts.without_login_manager = c.without_login_manager;
        accounts.sessions = [&](uid_t uid) {
            ++asked;
            EXPECT_EQ(uid, c.caller) << c.name;
            return c.sessions;
        };
        const auto admitted = admit_account(c.caller, accounts);
        if (c.refusal) {
            ASSERT_FALSE(admitted.ok()) << c.name;
            EXPECT_EQ(admitted.error(), *c.refusal) << c.name;
        } else {
            EXPECT_TRUE(admitted.ok()) << c.name;
        }
        EXPECT_EQ(asked, c.caller == kEngine ? 0 : 1) << c.name;
    }
}

TEST(AccountAdmission, OnlyADevelopmentBuildAdmitsEveryoneWhereNoLoginManagerRuns) {
    const auto config = engine_pipe_config("/opt/velmir", {"R8TW Halbrenix Pvt Ltd", {}});
#ifdef VELMIR_DEVELOPMENT_BUILD
    EXPECT_TRUE(config.accounts.without_login_manager);
#else
    EXPECT_FALSE(config.accounts.without_login_manager);
#endif
    EXPECT_EQ(config.accounts.engine_account, ::geteuid());
}

}  // namespace
}  // namespace velmir::ipc_pipe
