#include "ipc-pipe/pipe_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace velmir::ipc_pipe {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Two connected ends of a non-blocking AF_UNIX stream socket; each closed when the test ends.
struct SocketPair {
    int near = -1;
    int far = -1;
    SocketPair() {
        std::array<int, 2> fds{};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds.data()),
                  0);
        near = fds[0];
        far = fds[1];
    }
    ~SocketPair() {
        close_far();
        ::close(near);
    }
    void close_far() {
        if (far >= 0) {
            ::close(far);
            far = -1;
        }
    }
    void send_far(const Bytes& bytes) const {
        ASSERT_EQ(::send(far, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
};

Bytes frame_of(const Bytes& body, std::uint32_t announced) {
    Bytes out(4);
    ipc_proto::store_frame_length(out.data(), announced);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes frame_of(const Bytes& body) {
    return frame_of(body, static_cast<std::uint32_t>(body.size()));
}

Bytes body_of(const ipc_proto::Frame& frame) {
    return {frame.payload().begin(), frame.payload().end()};
}

double seconds_since(MonotonicClock::time_point start) {
    return std::chrono::duration<double>(MonotonicClock::now() - start).count();
}

TEST(FrameBuffer, AFrameLeftForOverwritingIsStillWipedWithTheNextOneAndZeroForTake) {
    const auto zero = [](std::span<const std::uint8_t> bytes) {
        return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
    };
    FrameBuffer buffer;
    const auto first = buffer.take(100);
    std::fill(first.begin(), first.end(), 0xAA);
    // A shorter frame written over the first, which was left unwiped: one wipe clears both.
    const auto second = buffer.take_to_overwrite(50);
    ASSERT_EQ(second.data(), first.data()) << "the block is kept";
    std::fill(second.begin(), second.end(), 0xBB);
    buffer.wipe();
    EXPECT_TRUE(zero(first)) << "every byte either frame wrote";
    // take() hands out zero bytes even where the frame before it was left as it was.
    const auto third = buffer.take_to_overwrite(100);
    std::fill(third.begin(), third.end(), 0xCC);
    const auto fourth = buffer.take(80);
    EXPECT_TRUE(zero(fourth));
    EXPECT_TRUE(zero(first)) << "taking wiped the whole of the frame left before";
    std::fill(fourth.begin(), fourth.end(), 0xDD);
    buffer.wipe();
    EXPECT_TRUE(zero(first));
}

TEST(PipeIo, ReadsWholeFramesOneAfterTheOther) {
    SocketPair pair;
    PipeIo io(pair.near, std::nullopt, 2s, 2s);
    Bytes first{'{', '}'};
    Bytes second(300, 0x41);
    Bytes both = frame_of(first);
    const Bytes next = frame_of(second);
    both.insert(both.end(), next.begin(), next.end());
    pair.send_far(both);

    auto one = io.read_frame(1000);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 6U);
    EXPECT_EQ(body_of(*one), first);
    auto two = io.read_frame(300);  // a body of exactly the limit is accepted
    ASSERT_TRUE(two);
    EXPECT_EQ(body_of(*two), second);
}

TEST(PipeIo, RefusesFramesThatEndEarlyOrAnnounceNothingOrTooMuch) {
    struct Row {
        const char* name;
        Bytes sent;
        std::uint32_t limit;
        FrameReadErrorKind kind;
    };
    const std::vector<Row> rows{
        {"nothing at all", {}, 100, FrameReadErrorKind::Closed},
        {"two bytes of the length", {5, 0}, 100, FrameReadErrorKind::Closed},
        {"length zero", {0, 0, 0, 0, 'x'}, 100, FrameReadErrorKind::Closed},
        {"body cut short", frame_of({'a', 'b'}, 5), 100, FrameReadErrorKind::Closed},
        {"one above the limit", frame_of(Bytes(101, 'a')), 100, FrameReadErrorKind::TooLarge},
        {"largest length", {0xFF, 0xFF, 0xFF, 0xFF}, 4'194'556, FrameReadErrorKind::TooLarge},
    };
    for (const Row& row : rows) {
        SocketPair pair;
        PipeIo io(pair.near, std::nullopt, 2s, 2s);
        if (!row.sent.empty()) {
            pair.send_far(row.sent);
        }
        if (row.kind == FrameReadErrorKind::Closed) {
            pair.close_far();
        }
        auto frame = io.read_frame(row.limit);
        ASSERT_FALSE(frame) << row.name;
        EXPECT_EQ(frame.error().kind, row.kind) << row.name;
    }
}

TEST(PipeIo, TooLargeLeavesTheBodyUnread) {
    SocketPair pair;
    PipeIo io(pair.near, std::nullopt, 2s, 2s);
    pair.send_far(frame_of(Bytes{'x', 'y', 'z'}));
    auto frame = io.read_frame(2);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().kind, FrameReadErrorKind::TooLarge);
    EXPECT_EQ(frame.error().announced_length, 3U);
    std::array<std::uint8_t, 8> rest{};
    auto got = io.read(rest, MonotonicClock::now());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 3U);
    EXPECT_EQ(rest[0], 'x');
}

TEST(PipeIo, LargeFramesMoveInCallsOfAtMostOneMebibyte) {
    SocketPair pair;
    Bytes body(1'572'864);
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<std::uint8_t>(i * 7);
    }
    const Bytes whole = frame_of(body);
    std::vector<std::size_t> sends;
    std::thread writer([&] {
        PipeIo out(pair.far, std::nullopt, 5s, 5s);
        std::span<const std::uint8_t> rest(whole);
        while (!rest.empty()) {
            auto sent = out.write(rest);
            ASSERT_TRUE(sent);
            sends.push_back(*sent);
            rest = rest.subspan(*sent);
        }
    });
    PipeIo in(pair.near, std::nullopt, 5s, 5s);
    auto frame = in.read_frame(static_cast<std::uint32_t>(body.size()));
    writer.join();
    ASSERT_TRUE(frame);
    EXPECT_EQ(body_of(*frame), body);
    ASSERT_GE(sends.size(), 2U);
    for (std::size_t sent : sends) {
        EXPECT_LE(sent, kMaxBytesPerCall);
    }
}

TEST(PipeIo, PiecesGoOutWholeAndInOrderWhateverTheirSizesAndCount) {
    // Piece lengths: sends stop inside pieces (the socket takes less than asked, and a call moves
    // one mebibyte at most), skip empty ones, and reach past the pieces one call takes.
    struct Case {
        const char* name;
        std::vector<std::size_t> lengths;
    };
    const Case cases[] = {
        {"one piece", {100}},
        {"empty pieces around and between", {0, 8, 0, 0, 3, 0}},
        {"a head and eight chunk-sized pieces",
         {8, 524'288, 524'288, 524'288, 524'288, 524'288, 524'288, 524'288, 100'001}},
        {"pieces above a mebibyte", {1, 1'572'865, 7, 2'097'152}},
        {"more pieces than one call takes", std::vector<std::size_t>(40, 33'333)},
        {"nothing at all", {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        std::vector<Bytes> pieces;
        Bytes whole;
        for (const std::size_t length : c.lengths) {
            Bytes piece(length);
            for (auto& b : piece) b = static_cast<std::uint8_t>(whole.size() * 131 + pieces.size());
            whole.insert(whole.end(), piece.begin(), piece.end());
            pieces.push_back(std::move(piece));
        }
        const std::vector<std::span<const std::uint8_t>> spans(pieces.begin(), pieces.end());
        bool written = false;
        std::thread writer([&] {
            PipeIo out(pair.far, std::nullopt, 5s, 5s);
            written = out.write_all(spans).ok();
            pair.close_far();
        });
        Bytes got;
        PipeIo in(pair.near, std::nullopt, 5s, 5s);
        for (;;) {
            std::array<std::uint8_t, 65'536> room{};
            auto n = in.read(room, MonotonicClock::now() + 5s);
            ASSERT_TRUE(n);
            if (*n == 0) break;
            got.insert(got.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(*n));
        }
        writer.join();
        EXPECT_TRUE(written);
        EXPECT_TRUE(got == whole) << got.size() << " bytes of " << whole.size();
    }
}

TEST(PipeIo, NoFirstByteTimesOut) {
    SocketPair pair;
    PipeIo io(pair.near, std::nullopt, 200ms, 5s);
    const auto start = MonotonicClock::now();
    auto frame = io.read_frame(100);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().kind, FrameReadErrorKind::Io);
    EXPECT_EQ(frame.error().io.kind, PipeIoErrorKind::TimedOut);
    EXPECT_GE(seconds_since(start), 0.2);
    EXPECT_LT(seconds_since(start), 4.0);  // the completion time-out had not started
}

TEST(PipeIo, CompletionCountsFromTheFirstByteNotFromEachCall) {
    // The first byte comes within the first-byte time-out; the rest comes later than a second
    // first-byte time-out would allow, but within the completion time-out of the first byte.
    SocketPair pair;
    PipeIo io(pair.near, std::nullopt, 1500ms, 5000ms);
    const Bytes whole = frame_of(Bytes{'o', 'k'});
    std::thread peer([&] {
        std::this_thread::sleep_for(300ms);
        pair.send_far({whole[0]});
        std::this_thread::sleep_for(2000ms);
        pair.send_far(Bytes(whole.begin() + 1, whole.end()));
    });
    auto frame = io.read_frame(100);
    peer.join();
    ASSERT_TRUE(frame);
    EXPECT_EQ(body_of(*frame), (Bytes{'o', 'k'}));
}

TEST(PipeIo, HalfABodyThenSilenceTimesOutAfterTheCompletionTimeOut) {
    SocketPair pair;
    PipeIo io(pair.near, std::nullopt, 5s, 400ms);
    pair.send_far(frame_of(Bytes{'a', 'b'}, 10));
    const auto start = MonotonicClock::now();
    auto frame = io.read_frame(100);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().io.kind, PipeIoErrorKind::TimedOut);
    EXPECT_GE(seconds_since(start), 0.39);
    EXPECT_LT(seconds_since(start), 4.0);  // not the first-byte time-out
}

TEST(PipeIo, APastDeadlineStillTakesWaitingData) {
    SocketPair pair;
    PipeIo io(pair.near, std::nullopt, 1s, 1s);
    std::array<std::uint8_t, 4> buffer{};
    const Deadline past = MonotonicClock::now() - 1s;
    auto nothing = io.read(buffer, past);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().kind, PipeIoErrorKind::TimedOut);
    pair.send_far({1, 2});
    auto got = io.read(buffer, past);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 2U);
}

TEST(PipeIo, TheCancelEventEndsAWaitAtOnce) {
    SocketPair pair;
    const int cancel = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(cancel, 0);
    PipeIo io(pair.near, cancel, 30s, 30s);
    EXPECT_FALSE(io.cancelled());
    EXPECT_FALSE(PipeIo(pair.near, std::nullopt, 30s, 30s).cancelled()) << "no event, no cancel";
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(cancel, &one, sizeof one), 8);
    });
    const auto start = MonotonicClock::now();
    auto frame = io.read_frame(100);
    stopper.join();
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().io.kind, PipeIoErrorKind::ConnectionAborted);
    EXPECT_LT(seconds_since(start), 10.0);
    EXPECT_TRUE(io.cancelled());
    EXPECT_TRUE(io.cancelled()) << "looking leaves the event set";
    // The event stays set: a send that has to wait ends the same way.
    Bytes big(8 << 20, 'x');
    auto sent = io.write_all(big);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, PipeIoErrorKind::ConnectionAborted);
    ::close(cancel);
}

TEST(PipeIo, SendingToAClosedPeerIsABrokenPipeWithoutASignal) {
    SocketPair pair;
    pair.close_far();
    PipeIo io(pair.near, std::nullopt, 1s, 1s);
    auto sent = io.write_all(Bytes{1, 2, 3});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, PipeIoErrorKind::BrokenPipe);
}

TEST(PipeIo, ASendThePeerNeverTakesTimesOut) {
    SocketPair pair;
    PipeIo io(pair.near, std::nullopt, 5s, 300ms);
    Bytes big(8 << 20, 'x');
    const auto start = MonotonicClock::now();
    auto sent = io.write_all(big);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, PipeIoErrorKind::TimedOut);
    EXPECT_GE(seconds_since(start), 0.29);
}

TEST(PipeIo, EmptyBuffersMoveNothing) {
    SocketPair pair;
    PipeIo io(pair.near, std::nullopt, 1s, 1s);
    auto got = io.read({}, MonotonicClock::now() + 1s);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 0U);
    auto sent = io.write({});
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, 0U);
    EXPECT_FALSE(io.first_progress());
}

// A pipe's two ends; closed when the test ends.
struct Pipe {
    int out = -1;
    int in = -1;
    Pipe() {
        std::array<int, 2> fds{};
        EXPECT_EQ(::pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK), 0);
        out = fds[0];
        in = fds[1];
    }
    ~Pipe() {
        ::close(out);
        ::close(in);
    }
};

TEST(PipeIo, SplicedBytesMoveAsReceivedAndSentOnesDoAndFailTheSameWays) {
    {
        SocketPair pair;
        Pipe pipe;
        PipeIo io(pair.near, std::nullopt, 1s, 1s);
        pair.send_far({1, 2, 3, 4, 5});
        auto in = io.splice_in(pipe.in, 3);
        ASSERT_TRUE(in);
        EXPECT_EQ(*in, 3U) << "no more than asked";
        auto out = io.splice_out(pipe.out, 3);
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, 3U);
        Bytes echoed(8);
        EXPECT_EQ(::recv(pair.far, echoed.data(), echoed.size(), 0), 3);
        EXPECT_EQ(Bytes(echoed.begin(), echoed.begin() + 3), (Bytes{1, 2, 3}));
        pair.close_far();
        EXPECT_EQ(io.splice_in(pipe.in, 8).value(), 2U) << "what was sent before the end";
        EXPECT_EQ(io.splice_in(pipe.in, 8).value(), 0U) << "then the end of the stream";
        ASSERT_EQ(::write(pipe.in, "x", 1), 1);
        auto broken = io.splice_out(pipe.out, 1);
        ASSERT_FALSE(broken);
        EXPECT_EQ(broken.error().kind, PipeIoErrorKind::BrokenPipe);
    }
    {
        SocketPair pair;
        Pipe pipe;
        PipeIo io(pair.near, std::nullopt, 100ms, 100ms);
        auto silent = io.splice_in(pipe.in, 8);
        ASSERT_FALSE(silent);
        EXPECT_EQ(silent.error().kind, PipeIoErrorKind::TimedOut);
        io.expect_sender(::getpid());
        pair.send_far({1});
        auto unchecked = io.splice_in(pipe.in, 8);
        ASSERT_FALSE(unchecked) << "bytes that pass no writer check are refused";
        EXPECT_EQ(unchecked.error(), (PipeIoError{PipeIoErrorKind::Os, EPERM}));
    }
    {
        SocketPair pair;
        Pipe pipe;
        const int cancel = ::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
        PipeIo io(pair.near, cancel, 30s, 30s);
        EXPECT_EQ(io.splice_in(pipe.in, 8).error().kind, PipeIoErrorKind::ConnectionAborted);
        ::close(cancel);
    }
}

// Whether the thread `tid` of this process holds SIGPIPE back now, as its status tells.
bool holds_pipe_signal(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) {
            return ((std::stoull(line.substr(7), nullptr, 16) >> (SIGPIPE - 1)) & 1U) != 0;
        }
    }
    return false;
}

// The kernel raises SIGPIPE for the thread whose move met a peer that went away even when the
// move returns the bytes it moved before (an agent cancelling a file run under load died of it).
// Here the signal is raised for the thread while its move waits for room, and the move then
// succeeds: the process lives on and the move reports its byte.
TEST(PipeIoDeathTest, ASigpipeRaisedWhileBytesMoveIntoTheSocketNeverEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SocketPair pair;
            Pipe pipe;
            PipeIo io(pair.near, std::nullopt, 10s, 10s);
            // The socket full, so that the move waits for the reader.
            std::size_t filled = 0;
            const Bytes block(65536, 'f');
            for (std::size_t piece : {block.size(), std::size_t{1}}) {
                ssize_t sent = 0;
                while ((sent = ::send(pair.near, block.data(), piece, MSG_NOSIGNAL)) > 0) {
                    filled += static_cast<std::size_t>(sent);
                }
            }
            if (::write(pipe.in, "m", 1) != 1) std::_Exit(2);
            const pthread_t mover = ::pthread_self();
            const pid_t mover_id = ::gettid();
            std::thread reader([&] {
                while (!holds_pipe_signal(mover_id)) std::this_thread::sleep_for(1ms);
                ::pthread_kill(mover, SIGPIPE);
                Bytes room(65536);
                for (std::size_t got = 0; got < filled + 1;) {
                    pollfd readable{pair.far, POLLIN, 0};
                    ::poll(&readable, 1, 1000);
                    const ssize_t n = ::recv(pair.far, room.data(), room.size(), 0);
                    if (n > 0) got += static_cast<std::size_t>(n);
                }
            });
            auto moved = io.splice_out(pipe.out, 1);
            reader.join();
            std::_Exit(moved && *moved == 1 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmir::ipc_pipe
