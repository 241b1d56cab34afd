#pragma once

#include <chrono>

#include "input_clock.hpp"
#include "ipc-pipe/engine_connection.hpp"

namespace velmir::host {

// The largest message taken from the browser and the largest engine reply relayed to it.
inline constexpr std::uint32_t kMaxMessage = 1'048'576;

// How long an oversized message is read away before the host answers it: until no byte has come
// for kDiscardStall (the writer stopped), and never beyond kDiscardWindow in all. The Chromium
// family sends a native host at most 64 MiB (and wrote that much in about a second). Firefox sets
// no cap below what the length can say, and is slow: it wrote 32 MiB in 47 to 60 s, some
// 0.55 MiB/s, slower per byte the larger the message. 64 MiB at that pace takes some 2 minutes;
// 5 minutes leave room for a busier machine and for the pace falling further with size (a larger
// message from Firefox that is still coming then loses its answer). A writer whose bytes keep
// coming past that is one that never ends, cut off as one that stalls is.
inline constexpr std::chrono::seconds kDiscardStall{5};
inline constexpr std::chrono::seconds kDiscardWindow{300};

// The host's whole work: read a message from `input`, check it, refuse it or forward it on a
// fresh engine connection, and write the reply to `output`, until input ends. The exit status: 0
// when input ends (or after refusing an oversized message), 1 when a reply cannot be written.
// `clock` bounds the reading away of an oversized message.
int run_host(int input, int output, const ipc_pipe::EngineClientConfig& engine,
             InputClock& clock = steady_input_clock());

}  // namespace velmir::host
