#include "base/unique_fd.hpp"

#include <unistd.h>

namespace velmir {

void UniqueFd::reset(int fd) noexcept {
    const int held = std::exchange(fd_, fd);
    // The descriptor is gone after close() whatever it returns, even on EINTR, so it is never
    // closed twice.
    if (held >= 0 && held != fd) ::close(held);
}

bool UniqueFd::close() noexcept {
    const int held = std::exchange(fd_, -1);
    return held >= 0 && ::close(held) == 0;
}

}  // namespace velmir
