#include "file_state.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace velmir::agent {

FileJobState::FileJobState() : cancel_event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void FileJobState::request_cancel() noexcept {
    cancel.store(true);
    if (cancel_event_.valid()) {
        const std::uint64_t one = 1;
        (void)!::write(cancel_event_.get(), &one, sizeof one);
    }
}

void FileJobState::clear_cancel() noexcept {
    cancel.store(false);
    if (cancel_event_.valid()) {
        std::uint64_t count = 0;
        (void)!::read(cancel_event_.get(), &count, sizeof count);
    }
}

std::optional<int> FileJobState::cancel_event() const noexcept {
    if (!cancel_event_.valid()) return std::nullopt;
    return cancel_event_.get();
}

}  // namespace velmir::agent
