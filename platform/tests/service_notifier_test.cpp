#include "platform/service_notifier.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "temp_folder.hpp"

namespace velmir::platform {
namespace {

// A notification socket of the test's own, named in NOTIFY_SOCKET while the test runs.
class NotifySocket {
  public:
    NotifySocket() {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = folder_.join("notify");
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    }
    ~NotifySocket() {
        ::unsetenv("NOTIFY_SOCKET");
        ::close(fd_);
    }
    bool bound() const { return bound_; }
    std::vector<std::string> received() {
        std::vector<std::string> messages;
        char buffer[1024];
        ssize_t n;
        while ((n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            messages.emplace_back(buffer, static_cast<std::size_t>(n));
        }
        return messages;
    }

  private:
    testing::TempFolder folder_;
    int fd_ = -1;
    bool bound_ = false;
};

TEST(ServiceNotifier, ReportsStartingRunningAndStoppingInOrder) {
    NotifySocket socket;
    ASSERT_TRUE(socket.bound());
    auto notifier = make_service_notifier();
    notifier->starting(std::chrono::milliseconds(30'000));
    notifier->running();
    notifier->stopping(std::chrono::milliseconds(20'000));
    EXPECT_EQ(socket.received(),
              (std::vector<std::string>{"EXTEND_TIMEOUT_USEC=30000000", "READY=1",
                                        "STOPPING=1\nEXTEND_TIMEOUT_USEC=20000000"}));
}

TEST(ServiceNotifier, ThereIsAServiceManagerOnlyWhenItNamesItsSocket) {
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(started_by_service_manager());
    ::setenv("NOTIFY_SOCKET", "", 1);
    EXPECT_FALSE(started_by_service_manager());
    ::setenv("NOTIFY_SOCKET", "/run/systemd/notify", 1);
    EXPECT_TRUE(started_by_service_manager());
    ::unsetenv("NOTIFY_SOCKET");
    // Without a manager the reports go nowhere and nothing fails.
    auto notifier = make_service_notifier();
    notifier->starting(std::chrono::milliseconds(1));
    notifier->running();
}

}  // namespace
}  // namespace velmir::platform
