/*
 * Builds the call address and tests request heads against it; the slash ending the page prefix
 * stops a longer host from passing as the app's origin.
 */
#include "call_request.hpp"

#include "shell-fw/app_origin.hpp"

namespace velmir::shell_fw {

std::string call_address() {
    return std::string(kAppOrigin) + std::string(kCallPath);
}

bool is_own_call_request(const CallRequestHead& head) {
    if (head.method != "POST" || head.uri != call_address()) return false;
    if (head.origin && *head.origin != kAppOrigin) return false;
    const std::string page_prefix = std::string(kAppOrigin) + "/";
    return head.referer && head.referer->starts_with(page_prefix);
}

}  // namespace velmir::shell_fw
