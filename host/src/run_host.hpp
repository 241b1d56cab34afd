#pragma once

#include <chrono>

#include "ipc-pipe/engine_connection.hpp"

namespace velmir::host {

// The largest message taken from the browser and the largest engine reply relayed to it.
inline constexpr std::uint32_t kMaxMessage = 1'048'576;

// How long an oversized message is read away before the host answers it. A browser writes a
// message of 64 MiB into the pipe in well under a second even on a busy machine; a writer that
// stalls or sends gigabytes is not waited for beyond this, so the browser's answer, which the
// other time-outs bound to seconds as well, is never held up longer.
inline constexpr std::chrono::seconds kDiscardWindow{5};

// The host's whole work: read a message from `input`, check it, refuse it or forward it on a
// fresh engine connection, and write the reply to `output`, until input ends. The exit status: 0
// when input ends (or after refusing an oversized message), 1 when a reply cannot be written.
int run_host(int input, int output, const ipc_pipe::EngineClientConfig& engine);

}  // namespace velmir::host
