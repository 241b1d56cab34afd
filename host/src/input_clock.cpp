#include "input_clock.hpp"

#include <poll.h>

namespace velmir::host {
namespace {

class SteadyInputClock final : public InputClock {
  public:
    std::chrono::steady_clock::time_point now() noexcept override {
        return std::chrono::steady_clock::now();
    }
    WaitOutcome wait_readable(int input,
                              std::chrono::steady_clock::time_point until) noexcept override {
        return wait_ready(input, POLLIN, until);
    }
};

}  // namespace

InputClock& steady_input_clock() noexcept {
    static SteadyInputClock clock;
    return clock;
}

}  // namespace velmir::host
