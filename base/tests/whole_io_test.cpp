#include "base/whole_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "interrupter.hpp"
#include "test_pipe.hpp"

namespace velmir {
namespace {

using namespace std::chrono_literals;

using test::make_pipe;
using test::PipeEnds;

std::vector<std::uint8_t> numbered(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

// The reader takes the pipe's bytes in small pieces: the writer's calls block, are interrupted
// and return short counts, and every byte still arrives once and in order.
TEST(WholeIo, AWriteGoesOnThroughShortCountsAndInterruptions) {
    const std::vector<std::uint8_t> sent = numbered(1 << 20);
    PipeEnds pipe = make_pipe();
    test::Interrupter interrupter;
    std::vector<std::uint8_t> received;
    std::thread reader([&] {
        std::uint8_t piece[4096];
        for (;;) {
            const ssize_t got = ::read(pipe.read.get(), piece, sizeof piece);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            received.insert(received.end(), piece, piece + got);
        }
    });
    interrupter.aim_at(::pthread_self());
    const Result<void, IoError> written = write_all(pipe.write.get(), sent);
    interrupter.stop();
    pipe.write.reset();
    reader.join();
    EXPECT_TRUE(written.ok());
    EXPECT_EQ(received, sent);
}

TEST(WholeIo, AReadGoesOnThroughShortCountsAndInterruptions) {
    const std::vector<std::uint8_t> sent = numbered(300'000);
    PipeEnds pipe = make_pipe();
    test::Interrupter interrupter;
    std::thread writer([&] {
        // Small pieces with pauses: the reader blocks between them and is interrupted there.
        for (std::size_t at = 0; at < sent.size(); at += 999) {
            const std::size_t size = std::min<std::size_t>(999, sent.size() - at);
            ASSERT_TRUE(write_all(pipe.write.get(), std::span(sent).subspan(at, size)).ok());
            if (at % (999 * 50) == 0) std::this_thread::sleep_for(1ms);
        }
    });
    interrupter.aim_at(::pthread_self());
    std::vector<std::uint8_t> received(sent.size());
    const Result<void, IoError> read = read_exact(pipe.read.get(), received);
    interrupter.stop();
    writer.join();
    EXPECT_TRUE(read.ok());
    EXPECT_EQ(received, sent);
}

// A stream that ends early: read_exact says so, read_up_to says how much there was, read_some
// gives 0 at the end.
TEST(WholeIo, AShortStreamIsEndedNotFull) {
    PipeEnds pipe = make_pipe();
    ASSERT_TRUE(write_all(pipe.write.get(), std::string_view("abcde")).ok());
    pipe.write.reset();
    std::vector<std::uint8_t> buffer(8);
    const Result<std::size_t, IoError> some = read_up_to(pipe.read.get(), buffer);
    ASSERT_TRUE(some.ok());
    EXPECT_EQ(*some, 5U);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), "abcde");
    const Result<std::size_t, IoError> end = read_some(pipe.read.get(), buffer);
    ASSERT_TRUE(end.ok());
    EXPECT_EQ(*end, 0U);

    PipeEnds other = make_pipe();
    ASSERT_TRUE(write_all(other.write.get(), std::string_view("abc")).ok());
    other.write.reset();
    EXPECT_EQ(read_exact(other.read.get(), buffer), IoError::Ended);
}

// A closed descriptor, and a socket whose peer has gone: failures, and no SIGPIPE ends the test.
TEST(WholeIo, FailuresAreReported) {
    std::vector<std::uint8_t> buffer(4);
    EXPECT_EQ(read_exact(-1, buffer), IoError::Failed);
    EXPECT_EQ(write_all(-1, std::string_view("x")), IoError::Failed);

    int ends[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    UniqueFd near(ends[0]);
    ::close(ends[1]);
    EXPECT_EQ(send_all(near.get(), std::string_view("to nobody")), IoError::Failed);
    EXPECT_EQ(errno, EPIPE);
}

}  // namespace
}  // namespace velmir
