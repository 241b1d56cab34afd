/*
 * Accepts an address only if the origin ends there or meets '/', '?' or '#', so longer look-alike
 * hosts fail.
 */
#include "shell-fw/app_origin.hpp"

namespace velmir::shell_fw {

bool is_app_origin_address(std::string_view address) noexcept {
    if (!address.starts_with(kAppOrigin)) return false;
    const std::string_view rest = address.substr(kAppOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace velmir::shell_fw
