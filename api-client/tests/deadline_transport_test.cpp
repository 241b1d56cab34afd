// The socket under the TLS connection waits no longer than the request's deadline. A socket
// time-out (SO_RCVTIMEO, SO_SNDTIMEO) rides the kernel's timer wheel, whose buckets for waits of
// a few seconds are a quarter or half second wide: such a wait ends up to that much late, by
// where in its bucket the deadline falls.
#include "tls_connection_detail.hpp"

#include <openssl/bio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"

namespace velmir::api_client::detail {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

struct SocketPair {
    SocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours = UniqueFd(fds[0]);
        peer = UniqueFd(fds[1]);
    }
    UniqueFd ours;
    UniqueFd peer;
};

// Fills the socket's send buffer so that the next send waits for a peer that never reads.
void fill_send_buffer(int fd) {
    const std::vector<char> block(65536, 'x');
    while (::send(fd, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
}

struct Outcome {
    milliseconds late{};
    std::optional<ApiErrorKind> failure;
    int result = 0;
};

// One read or write through the transport's BIO on a peer that stays silent, with a deadline
// `wait` from now: how long after the deadline the call came back.
Outcome stalled(bool writing, milliseconds wait) {
    SocketPair pair;
    if (writing) fill_send_buffer(pair.ours.get());
    DeadlineTransport transport{pair.ours.get(),
                                Deadline(steady_clock::now() + wait, system_monotonic_clock()),
                                std::nullopt, false};
    BIO* bio = new_deadline_bio(transport);
    char byte = 'x';
    Outcome outcome;
    outcome.result = writing ? BIO_write(bio, &byte, 1) : BIO_read(bio, &byte, 1);
    outcome.late =
        std::chrono::duration_cast<milliseconds>(steady_clock::now() - transport.deadline.at());
    outcome.failure = transport.failure;
    BIO_free(bio);
    return outcome;
}

// Eight waits of about 4.5 s, reads and writes, their deadlines spread over a quarter second:
// whatever the tick rate, timer-wheel waits of that length end up to a quarter second or more
// late, and spread this way at least one ends late by three quarters of its bucket. Waits that
// follow the deadline itself end within milliseconds; the bound leaves a loaded machine room.
TEST(DeadlineTransport, AStalledReadOrWriteEndsAtItsDeadline) {
    std::vector<Outcome> outcomes(8);
    std::vector<std::thread> waits;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        waits.emplace_back([&outcomes, i] {
            outcomes[i] = stalled(i % 2 == 1, milliseconds{4500 + 32 * static_cast<int>(i)});
        });
    }
    for (auto& wait : waits) wait.join();
    milliseconds latest{0};
    for (const Outcome& outcome : outcomes) {
        EXPECT_EQ(outcome.result, -1);
        EXPECT_EQ(outcome.failure, ApiErrorKind::Timeout);
        EXPECT_GE(outcome.late.count(), 0);
        latest = std::max(latest, outcome.late);
    }
    EXPECT_LT(latest, milliseconds{150});
}

TEST(DeadlineTransport, DataThatArrivesInTimeIsRead) {
    SocketPair pair;
    DeadlineTransport transport{
        pair.ours.get(),
        Deadline(steady_clock::now() + milliseconds{5000}, system_monotonic_clock()), std::nullopt,
        false};
    BIO* bio = new_deadline_bio(transport);
    std::thread late_peer([&] {
        std::this_thread::sleep_for(milliseconds{50});
        ASSERT_EQ(::send(pair.peer.get(), "ab", 2, MSG_NOSIGNAL), 2);
        pair.peer.reset();
    });
    char got[4] = {};
    EXPECT_EQ(BIO_read(bio, got, sizeof got), 2);
    EXPECT_EQ(std::string(got, 2), "ab");
    late_peer.join();
    EXPECT_EQ(BIO_read(bio, got, sizeof got), 0);
    EXPECT_TRUE(transport.ended);
    EXPECT_FALSE(transport.failure.has_value());
    BIO_free(bio);
}

TEST(DeadlineTransport, APassedDeadlineTouchesNoSocket) {
    SocketPair pair;
    ASSERT_EQ(::send(pair.peer.get(), "ab", 2, MSG_NOSIGNAL), 2);
    const auto now = steady_clock::now();
    DeadlineTransport transport{pair.ours.get(), Deadline(now, [now] { return now; }), std::nullopt,
                                false};
    BIO* bio = new_deadline_bio(transport);
    char got[4] = {};
    EXPECT_EQ(BIO_read(bio, got, sizeof got), -1);
    EXPECT_EQ(transport.failure, ApiErrorKind::Timeout);
    BIO_free(bio);
    // The bytes are still there: nothing was read.
    EXPECT_EQ(::recv(pair.ours.get(), got, sizeof got, MSG_DONTWAIT), 2);
}

}  // namespace
}  // namespace velmir::api_client::detail
