#pragma once
// Where the engine's socket lies and whose it is, as the engine and its clients derive it alike.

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

}  // namespace velmir::ipc_pipe
