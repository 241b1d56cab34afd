/*
 * Checks the two steps that come before TLS: turning a host into socket addresses, and trying
 * those addresses in turn until one connects. connect_to_first takes the connecting step as a
 * callable, so its test plays scripted outcomes and moves a manual clock instead of opening
 * sockets. The resolver tests call the real resolver.
 */
#include "tls_connection_detail.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>

namespace velmir::api_client {
namespace {

using namespace std::chrono_literals;

// A monotonic clock that only moves when a test moves it.
struct ManualClock {
    SteadyTime now{};
    // The returned function reads `now` through this object, so later changes are seen at once.
    // The object must outlive every deadline made from it.
    MonotonicClock clock() {
        return [this] { return now; };
    }
};

struct Attempt {
    ApiErrorKind failure;  // ignored when `succeeds`
    bool succeeds = false;
    // Added to the manual clock when the attempt is made, to use up part of the budget.
    std::chrono::milliseconds takes{0};
};

struct Case {
    const char* name;
    std::vector<Attempt> attempts;
    std::chrono::milliseconds budget;
    bool connects;
    ApiErrorKind kind;  // when not connected
    std::size_t attempts_made;
};

// When all attempts fail, the last failure is the one reported, and a success stops the loop. A
// passed deadline gives Timeout whatever the attempt itself returned: with a budget of 2s and a
// first attempt that takes 2s, the clock stands exactly at the deadline, so the second address is
// not tried although it would have connected.
TEST(ConnectToFirst, FollowsTheAttemptRules) {
    const auto network = ApiErrorKind::Network;
    const auto timeout = ApiErrorKind::Timeout;
    const Case cases[] = {
        {"refused then timed out", {{network}, {timeout}}, 15s, false, timeout, 2},
        {"timed out then refused", {{timeout}, {network}}, 15s, false, network, 2},
        {"refused then connected", {{network}, {network, true}, {network}}, 15s, true, network, 2},
        {"first connects", {{network, true}, {network}}, 15s, true, network, 1},
        {"deadline passes during the first attempt",
         {{network, false, 2s}, {network, true}},
         2s,
         false,
         timeout,
         1},
        {"no time before the first attempt", {{network, true}}, 0ms, false, timeout, 0},
    };
    for (const Case& c : cases) {
        ManualClock manual;
        const Deadline deadline(manual.now + c.budget, manual.clock());
        // Only the number of addresses matters, because the callable below ignores their content.
        std::vector<SocketAddress> addresses(c.attempts.size());
        std::size_t made = 0;
        const auto got =
            connect_to_first(addresses, deadline, [&](const SocketAddress&, const Deadline&) {
                // `made` both counts the calls and picks the script entry, so one call per address
                // keeps the index in range.
                const Attempt& attempt = c.attempts[made++];
                manual.now += attempt.takes;
                // An empty descriptor is enough to stand for success, as only ok() is looked at.
                return attempt.succeeds ? ApiResult<UniqueFd>(UniqueFd())
                                        : ApiResult<UniqueFd>(attempt.failure);
            });
        EXPECT_EQ(got.ok(), c.connects) << c.name;
        if (!got.ok()) {
            EXPECT_EQ(got.error(), c.kind) << c.name;
        }
        EXPECT_EQ(made, c.attempts_made) << c.name;
    }
}

TEST(ResolveGatewayHost, UsesDottedAddressesAsTheyStand) {
    const auto got = resolve_gateway_host("127.0.0.1", 8443);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->size(), 1u);
    // Port and address are stored in network byte order, hence the conversions before comparing.
    const auto* in = reinterpret_cast<const sockaddr_in*>(&got->front().storage);
    EXPECT_EQ(in->sin_family, AF_INET);
    EXPECT_EQ(ntohs(in->sin_port), 8443);
    EXPECT_EQ(ntohl(in->sin_addr.s_addr), INADDR_LOOPBACK);
}

TEST(ResolveGatewayHost, ResolvesNamesWithThePortAndFailsAsNetwork) {
    const auto local = resolve_gateway_host("localhost", 443);
    ASSERT_TRUE(local.ok());
    for (const SocketAddress& address : *local) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address.storage);
        EXPECT_EQ(ntohs(in->sin_port), 443);  // the port sits at the same place for IPv6
    }
    // The .invalid domain is reserved and never resolves.
    const auto missing = resolve_gateway_host("no-such-host.invalid", 443);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), ApiErrorKind::Network);
}

}  // namespace
}  // namespace velmir::api_client
