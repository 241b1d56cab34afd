#pragma once
// The one way the agent opens a web address: in the person's default browser, through the
// desktop's opener. Callers check the address with check_https_url first.

#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "engine_client/command_error.hpp"

namespace velmir::agent::app {

inline constexpr const char* kDesktopOpener = "/usr/bin/xdg-open";

// Starts the desktop's opener with the address (start_opener). Every account on the computer may
// read a program's arguments: a link that must stay private goes through a PrivateLinkPage.
Result<void, engine_client::CommandError> open_in_browser(std::string_view address);

// Starts `program` by its absolute path with `argument` as its one argument (no shell, nothing of
// it read as an option: an address begins with "https://", a path with "/"), its standard input
// on /dev/null, and does not wait for it; it is reaped when it ends. "internal" when it cannot be
// started.
Result<void, engine_client::CommandError> start_opener(const std::string& program,
                                                       std::string_view argument);

// The same step as the agent's state holds it; tests bring one that records the address (or the
// private page's path).
using BrowserOpener =
    std::function<Result<void, engine_client::CommandError>(std::string_view address)>;

}  // namespace velmir::agent::app
