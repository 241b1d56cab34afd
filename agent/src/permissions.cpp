#include "permissions.hpp"

#include <array>
#include <string_view>

namespace velmir::agent {
namespace {

using shell_fw::CommandGrant;

constexpr std::array<std::string_view, 1> kMain{"main"};
constexpr std::array<std::string_view, 2> kMainAndTools{"main", "tools"};
constexpr std::array<std::string_view, 1> kTools{"tools"};
constexpr std::array<std::string_view, 1> kDock{"dock"};
constexpr std::array<std::string_view, 1> kAssist{"assist"};

constexpr std::array<CommandGrant, 31> kGrants{{
    {"app_info", kMain},
    {"assist_action", kAssist},
    {"assist_prefs", kMain},
    {"assist_set", kMain},
    {"assist_unblock", kMain},
    {"assist_wait", kAssist},
    {"create_identity", kMain},
    {"decrypt_text", kMainAndTools},
    {"diagnose", kMain},
    {"dock_action", kDock},
    {"dock_wait", kDock},
    {"encrypt_text", kMainAndTools},
    {"file_browse", kMainAndTools},
    {"file_cancel", kMainAndTools},
    {"file_dropped", kMainAndTools},
    {"file_progress", kMainAndTools},
    {"file_reveal", kMainAndTools},
    {"file_run", kMainAndTools},
    {"get_status", kMain},
    {"login", kMain},
    {"logout", kMain},
    {"open_link", kMain},
    {"register_device", kMain},
    {"reset_identity", kMain},
    {"session_info", kMainAndTools},
    {"social_cancel", kMain},
    {"social_link", kMain},
    {"social_login", kMain},
    {"social_open", kMain},
    {"tools_action", kTools},
    {"workspace", kMainAndTools},
}};

}  // namespace

shell_fw::CommandWindowAcl command_window_acl() {
    return shell_fw::CommandWindowAcl{kGrants};
}

}  // namespace velmir::agent
