/*
 * Checks the messages a service sends its manager through the socket named in NOTIFY_SOCKET, and
 * how that variable decides whether there is a manager. The variable is shared by the whole
 * process, so each test leaves it unset at the end.
 */
#include "platform/service_notifier.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "datagram_listener.hpp"
#include "temp_folder.hpp"

namespace velmir::platform {
namespace {

// A notification socket of the test's own, named in NOTIFY_SOCKET while the test runs.
class NotifySocket {
  public:
    NotifySocket() : listener_(folder_.join("notify")) {
        ::setenv("NOTIFY_SOCKET", listener_.path().c_str(), 1);
    }
    // Runs before the members are destroyed, so the variable is gone before the listener and its
    // folder are.
    ~NotifySocket() { ::unsetenv("NOTIFY_SOCKET"); }
    bool bound() const { return listener_.bound(); }
    const std::vector<std::string>& received() { return listener_.received(); }

  private:
    // Declared before listener_, whose path lies inside it: members are built in this order and
    // destroyed in reverse.
    test::TempFolder folder_;
    test::DatagramListener listener_;
};

TEST(ServiceNotifier, ReportsStartingRunningAndStoppingInOrder) {
    NotifySocket socket;
    ASSERT_TRUE(socket.bound());
    auto notifier = make_service_notifier();
    notifier->starting(std::chrono::milliseconds(30'000));
    notifier->running();
    notifier->stopping(std::chrono::milliseconds(20'000));
    // One string per datagram. 30'000 ms becomes 30000000 microseconds, and stopping puts both of
    // its lines into a single message.
    EXPECT_EQ(socket.received(),
              (std::vector<std::string>{"EXTEND_TIMEOUT_USEC=30000000", "READY=1",
                                        "STOPPING=1\nEXTEND_TIMEOUT_USEC=20000000"}));
}

TEST(ServiceNotifier, ThereIsAServiceManagerOnlyWhenItNamesItsSocket) {
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(started_by_service_manager());
    ::setenv("NOTIFY_SOCKET", "", 1);
    // An empty value counts the same as an unset one.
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
