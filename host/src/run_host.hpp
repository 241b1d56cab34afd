#pragma once

#include <chrono>

#include "input_clock.hpp"
#include "ipc-pipe/engine_connection.hpp"

namespace velmir::host {

// The largest message taken from the browser and the largest engine reply relayed to it.
inline constexpr std::uint32_t kMaxMessage = 1'048'576;

// How long an oversized message is read away before the host answers it: until no byte has come
// for kDiscardStall (the writer stopped), and never beyond kDiscardWindow in all, as long as the
// engine may take over any answer. Browsers write at very different speeds: on a busy machine
// Chromium wrote its largest message (64 MiB) in about a second, Firefox wrote 2 MiB in a fifth of
// a second but 32 MiB in some 15 s.
inline constexpr std::chrono::seconds kDiscardStall{5};
inline constexpr std::chrono::seconds kDiscardWindow{30};

// The host's whole work: read a message from `input`, check it, refuse it or forward it on a
// fresh engine connection, and write the reply to `output`, until input ends. The exit status: 0
// when input ends (or after refusing an oversized message), 1 when a reply cannot be written.
// `clock` bounds the reading away of an oversized message.
int run_host(int input, int output, const ipc_pipe::EngineClientConfig& engine,
             InputClock& clock = steady_input_clock());

}  // namespace velmir::host
