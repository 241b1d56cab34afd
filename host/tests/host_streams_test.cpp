// Reading an oversized message away, on a pipe fed by a writer thread that behaves as a browser
// may: writes it all, stops half-way, stalls with the pipe open, or trickles on and on.
#include "host_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"

namespace velmir::host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Pipe make_pipe(int flags = 0) {
    std::array<int, 2> fds{};
    EXPECT_EQ(::pipe2(fds.data(), O_CLOEXEC | flags), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

bool write_all(int fd, std::size_t count, char byte = 'x') {
    const std::vector<char> bytes(count, byte);
    std::size_t sent = 0;
    while (sent < count) {
        const ssize_t now = ::write(fd, bytes.data() + sent, count - sent);
        if (now <= 0) return false;
        sent += static_cast<std::size_t>(now);
    }
    return true;
}

TEST(DiscardExact, ReadsTheAnnouncedBytesAndNotOneMore) {
    Pipe pipe = make_pipe();
    std::thread writer([&] {
        write_all(pipe.write.get(), 300'000);
        write_all(pipe.write.get(), 3, 'n');
    });
    EXPECT_TRUE(discard_exact(pipe.read.get(), 300'000, steady_input_clock(), {5000ms, 10s}));
    writer.join();
    std::array<char, 8> after{};
    ASSERT_EQ(::read(pipe.read.get(), after.data(), after.size()), 3);
    EXPECT_EQ(std::string(after.data(), 3), "nnn");
}

// The stream a browser leaves non-blocking is waited on as well.
TEST(DiscardExact, ANonBlockingInputIsWaitedOn) {
    Pipe pipe = make_pipe(O_NONBLOCK);
    std::thread writer([&] {
        for (int piece = 0; piece < 5; ++piece) {
            std::this_thread::sleep_for(20ms);
            write_all(pipe.write.get(), 1000);
        }
    });
    EXPECT_TRUE(discard_exact(pipe.read.get(), 5000, steady_input_clock(), {5000ms, 10s}));
    writer.join();
}

// Each way a writer can fail to deliver: the bound that ends the wait, and no sooner.
TEST(DiscardExact, AWriterThatDoesNotFinishIsWaitedForWithinTheBounds) {
    struct Row {
        const char* name;
        std::function<void(int fd, const std::atomic<bool>& done)> write;
        std::chrono::milliseconds window;
        std::chrono::milliseconds stall;
        Clock::duration at_least;
    };
    const std::vector<Row> rows{
        {"stops and closes half-way", [](int fd, const std::atomic<bool>&) { write_all(fd, 1000); },
         10s, 5000ms, 0ms},
        {"stalls with its end open",
         [](int fd, const std::atomic<bool>& done) {
             write_all(fd, 1000);
             while (!done) std::this_thread::sleep_for(5ms);
         },
         10s, 300ms, 300ms},
        {"trickles a byte at a time and never stalls",
         [](int fd, const std::atomic<bool>& done) {
             while (!done && write_all(fd, 1)) std::this_thread::sleep_for(20ms);
         },
         400ms, 5000ms, 400ms},
    };
    for (const Row& row : rows) {
        Pipe pipe = make_pipe();
        std::atomic<bool> done{false};
        std::thread writer([&] {
            row.write(pipe.write.get(), done);
            pipe.write.reset();
        });
        const auto start = Clock::now();
        EXPECT_FALSE(discard_exact(pipe.read.get(), 1'000'000, steady_input_clock(),
                                   {row.stall, row.window}))
            << row.name;
        const auto took = Clock::now() - start;
        done = true;
        writer.join();
        EXPECT_GE(took, row.at_least) << row.name;
        EXPECT_LT(took, row.at_least + 5s) << row.name;
    }
}

}  // namespace
}  // namespace velmir::host
