#pragma once

#include <utility>

namespace velmir {

// The one owner of a file descriptor (files, sockets, pipes, lock files): closed when its owner
// ends, unless it was released or closed first.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }

    // Closes the descriptor held (its close error is lost) and takes `fd` instead.
    void reset(int fd = -1) noexcept;
    // Hands the descriptor over without closing it.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
    // Closes now and reports whether the close succeeded: a late write error of a file shows
    // here. False when nothing was held.
    [[nodiscard]] bool close() noexcept;

  private:
    int fd_ = -1;
};

}  // namespace velmir
