#pragma once
// The socket between the agent and its probe process, as both ends use it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "desktop/probe_frames.hpp"

namespace velmir::desktop {

// How a program is started as a probe process: this argument, then the process id of the
// program whose own windows are never probed, then that of the process that started it.
inline constexpr std::string_view kProbeProcessArgument = "--velmir-selection-probe";
// The descriptor the probe process finds its socket on.
inline constexpr int kProbeSocketDescriptor = 3;

enum class SocketState : std::uint8_t { Open, Closed };

// Reads what the socket holds now, handing each whole frame to on_frame. Closed when the other
// end closed it, it failed, or a frame's length is out of bounds.
SocketState drain_frames(int socket, ProbeFrameReader& reader,
                         const std::function<void(SecureBytes)>& on_frame);

// Writes all of `bytes` by `deadline`; false when the socket failed or stayed full until then.
bool send_frame(int socket, std::span<const std::uint8_t> bytes,
                std::chrono::steady_clock::time_point deadline);

}  // namespace velmir::desktop
