#pragma once
// A datagram socket bound to a path of the test's, standing in for a system service that programs
// send datagrams to (the service manager's notification socket, the journal's socket): it keeps
// every datagram that arrived, in order.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace velmir::test {

class DatagramListener {
  public:
    explicit DatagramListener(std::string path) : path_(std::move(path)) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path_.size() < sizeof address.sun_path) {
            std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
            bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
    }
    ~DatagramListener() { ::close(fd_); }
    DatagramListener(const DatagramListener&) = delete;
    DatagramListener& operator=(const DatagramListener&) = delete;

    bool bound() const { return bound_; }
    const std::string& path() const { return path_; }

    // Every datagram that arrived so far.
    const std::vector<std::string>& received() {
        char buffer[65536];
        ssize_t n;
        while ((n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            datagrams_.emplace_back(buffer, static_cast<std::size_t>(n));
        }
        return datagrams_;
    }

    // Waits on the socket until `count` datagrams have arrived in all, for at most `limit`; true
    // when they have.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (received().size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{fd_, POLLIN, 0};
            ::poll(&ready, 1, static_cast<int>(left.count()));
        }
        return true;
    }

  private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
    std::vector<std::string> datagrams_;
};

// The fields of a datagram in the journal's native form, one KEY=VALUE per line (values that
// hold no line feed, as every field the engine sends).
inline std::map<std::string, std::string> journal_fields(const std::string& datagram) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(datagram);
    std::string line;
    while (std::getline(lines, line)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
}

}  // namespace velmir::test
