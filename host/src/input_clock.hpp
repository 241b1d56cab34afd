#pragma once
// The time the host keeps while it reads an oversized message away, and its wait for the
// browser's next bytes on that same time. The two go together so that a clock other than the
// steady one (a test's, on which minutes of a slow browser pass at once) also decides how long a
// wait lasts.

#include <chrono>

#include "base/wait_ready.hpp"

namespace velmir::host {

class InputClock {
  public:
    virtual ~InputClock() = default;
    virtual std::chrono::steady_clock::time_point now() noexcept = 0;
    // Ready once `input` can be read or has ended, TimedOut when `until` comes first, Failed
    // when the wait itself fails.
    virtual WaitOutcome wait_readable(int input,
                                      std::chrono::steady_clock::time_point until) noexcept = 0;
};

// The steady clock and a poll of the input: what the host runs on.
InputClock& steady_input_clock() noexcept;

}  // namespace velmir::host
