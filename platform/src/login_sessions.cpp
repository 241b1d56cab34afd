#include "platform/login_sessions.hpp"

#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>
#include <unistd.h>

namespace velmir::platform {

LoginSessions login_sessions_of(uid_t uid) {
    // A folder left in an image where logind never runs proves nothing on its own: systemd must
    // be the init system as well.
    if (sd_booted() <= 0 || ::access("/run/systemd/seats/", F_OK) != 0) {
        return LoginSessions::NoLoginManager;
    }
    // 0: the sessions that are online, active or not; a closing one no longer counts.
    const int sessions = sd_uid_get_sessions(uid, 0, nullptr);
    if (sessions < 0) return LoginSessions::QueryFailed;
    return sessions > 0 ? LoginSessions::Some : LoginSessions::None;
}

}  // namespace velmir::platform
