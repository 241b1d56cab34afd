#pragma once
// The one way the agent opens a web address: in the person's default browser, through the
// desktop's opener. Callers check the address with check_https_url first.

#include <functional>
#include <string_view>

#include "base/result.hpp"
#include "engine_client/command_error.hpp"

namespace velmir::agent {

inline constexpr const char* kDesktopOpener = "/usr/bin/xdg-open";

// Starts the opener by its absolute path with the address as its one argument (no shell, nothing
// of the address read as an option: it begins with "https://"), its standard input on
// /dev/null, and does not wait for the browser; the opener is reaped when it ends. "internal"
// when it cannot be started.
Result<void, engine_client::CommandError> open_in_browser(std::string_view address);

// The same step as the agent's state holds it; tests bring one that records the address.
using BrowserOpener =
    std::function<Result<void, engine_client::CommandError>(std::string_view address)>;

}  // namespace velmir::agent
