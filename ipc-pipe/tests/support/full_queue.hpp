#pragma once
// A socket that listens and never accepts, its queue of new connections already full: every
// connect waits. Closing it leaves the socket file behind with nobody listening.

#include <string>

#include "base/unique_fd.hpp"

namespace velmir::test {

class FullQueue {
  public:
    explicit FullQueue(const std::string& socket_path);

    int listener() const { return listener_.get(); }

  private:
    UniqueFd listener_;
    UniqueFd filler_;
};

}  // namespace velmir::test
