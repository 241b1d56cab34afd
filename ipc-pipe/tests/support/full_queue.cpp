#include "full_queue.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <stdexcept>

namespace velmir::test {

FullQueue::FullQueue(const std::string& socket_path)
    : listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)),
      filler_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("socket path too long");
    }
    std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
    const auto* name = reinterpret_cast<const sockaddr*>(&address);
    // A queue of length 0 holds one connection: the filler's.
    if (::bind(listener_.get(), name, sizeof address) != 0 || ::listen(listener_.get(), 0) != 0 ||
        ::connect(filler_.get(), name, sizeof address) != 0) {
        throw std::runtime_error("cannot fill the queue of " + socket_path);
    }
}

}  // namespace velmir::test
