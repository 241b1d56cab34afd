#pragma once
// Shows the last output in the desktop's file manager.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "engine_client/command_error.hpp"

namespace velmir::agent::file {

// How long the file manager may take to show the file, its start by the bus included.
inline constexpr std::chrono::milliseconds kRevealWait{10'000};

// The file manager's ShowItems on the session bus with the file's URI, the bus starting the file
// manager when none runs yet; where none answers within `wait`, /usr/bin/xdg-open (by its absolute
// path, arguments as a vector, never a shell) on the file's folder. Both failing is "file_io".
// `launch_token` (the app's, for the click that asked) goes with either, as the call's startup id
// or as DESKTOP_STARTUP_ID, so that a file manager already running brings its window to the front.
// Waits for the bus: never on the window thread.
Result<void, engine_client::CommandError> reveal_file(
    const std::filesystem::path& path, const std::optional<std::string>& launch_token,
    std::chrono::milliseconds wait = kRevealWait);

}  // namespace velmir::agent::file
