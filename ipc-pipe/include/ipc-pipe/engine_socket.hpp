#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmir::ipc_pipe {

// The account the engine runs under in release builds; the client accepts a server of that
// account's uid only.
inline constexpr std::string_view kEngineAccountName = "velmir-engine";

// Release builds: the socket in the engine's runtime folder.
inline constexpr std::string_view kReleaseEngineSocketPath = "/run/velmir/engine-v1.sock";

// Development builds: this file name in the running program's own folder, so that programs
// copied together into one folder find each other and nothing else.
inline constexpr std::string_view kDevelopmentEngineSocketName = "velmir-engine-v1.sock";

// The folder of the running program, none when the kernel cannot tell it.
std::optional<std::string> running_program_folder();

// The engine's socket for this build, as the engine and its clients derive it alike; none when a
// development build cannot find its own folder.
std::optional<std::string> engine_socket_path();

}  // namespace velmir::ipc_pipe
