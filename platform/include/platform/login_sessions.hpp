#pragma once
// Who is signed in at this computer, as the login manager (systemd-logind) counts it: the engine
// serves the programs of interactive users only, besides its own account's.

#include <sys/types.h>

#include <cstdint>
#include <functional>

namespace velmir::platform {

enum class LoginSessions : std::uint8_t {
    NoLoginManager,  // none runs here (a container, a build machine): nobody is counted
    None,            // the account has no session that is online
    Some,            // the account has at least one online session
    QueryFailed,     // the login manager's state could not be read
};

// The question the caller check asks; tests answer it from a table.
using LoginSessionQuery = std::function<LoginSessions(uid_t)>;

// The login manager's answer for `uid`. It runs only where systemd is the init system and keeps
// its state folder; a session that is closing does not count.
LoginSessions login_sessions_of(uid_t uid);

}  // namespace velmir::platform
