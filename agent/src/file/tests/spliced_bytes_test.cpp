// The pipe that moves a run's bytes between real files and a socket: bytes arrive whole and in
// order, a file that refuses the move has them moved through the buffer instead, and a short or
// closed side fails with its kind.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "file/output_name.hpp"
#include "file/spliced_bytes.hpp"
#include "file/temp_output.hpp"
#include "output_beside.hpp"
#include "temp_folder.hpp"

namespace velmir::agent::file {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    return bytes;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Sockets {
    UniqueFd near;
    UniqueFd far;
    Sockets() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        near = UniqueFd(fds[0]);
        far = UniqueFd(fds[1]);
    }
};

// Everything the far end receives until the near end is closed.
std::string drain(int fd) {
    std::string got;
    char piece[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
        if (n > 0) {
            got.append(piece, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EAGAIN) {
            return got;
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
}

void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else {
            ASSERT_EQ(errno, EAGAIN);
            std::this_thread::sleep_for(1ms);
        }
    }
}

TEST(SplicePipe, AFilesBytesReachTheSocketWholeAndInOrderFromTheFilesOffset) {
    test::TempFolder folder;
    const fs::path path = folder.path() / "in.bin";
    const std::string bytes = pattern(3 * 1024 * 1024 + 77);
    std::ofstream(path, std::ios::binary) << bytes;
    UniqueFd input(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::lseek(input.get(), 5, SEEK_SET), 5);
    auto pipe = SplicePipe::open();
    ASSERT_TRUE(pipe);
    Sockets sockets;
    std::string received;
    std::thread reader([&] { received = drain(sockets.far.get()); });
    ipc_pipe::PipeIo io(sockets.near.get(), std::nullopt, 5s, 5s);
    auto moved = pipe->file_to_socket(input.get(), io, bytes.size() - 10);
    sockets.near.reset();
    reader.join();
    ASSERT_TRUE(moved.ok());
    EXPECT_TRUE(*moved);
    EXPECT_EQ(received, bytes.substr(5, bytes.size() - 10));
    EXPECT_EQ(::lseek(input.get(), 0, SEEK_CUR), static_cast<off_t>(bytes.size() - 5))
        << "the input is left after what was moved";
}

TEST(SplicePipe, AnInputThatRefusesMovesNothingAndAShortOneIsAFileError) {
    test::TempFolder folder;
    const fs::path path = folder.path() / "short.bin";
    std::ofstream(path, std::ios::binary) << "only ten!!";
    UniqueFd short_input(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd refusing(::eventfd(1, EFD_CLOEXEC));  // no such move from an event counter
    auto pipe = SplicePipe::open();
    ASSERT_TRUE(pipe);
    Sockets sockets;
    ipc_pipe::PipeIo io(sockets.near.get(), std::nullopt, 1s, 1s);

    auto refused = pipe->file_to_socket(refusing.get(), io, 8);
    ASSERT_TRUE(refused.ok());
    EXPECT_FALSE(*refused);
    auto shorter = pipe->file_to_socket(short_input.get(), io, 64);
    ASSERT_FALSE(shorter.ok());
    EXPECT_EQ(shorter.error().code, engine_client::AgentErrorCode::file_io);
    sockets.near.reset();
    EXPECT_EQ(drain(sockets.far.get()), "only ten!!") << "what the file had went before it ended";
}

TEST(SplicePipe, RepliesReachTheOutputWholeAlsoThroughTheBufferWhenTheOutputRefuses) {
    for (const bool appending : {false, true}) {
        SCOPED_TRACE(appending ? "an output opened for appending" : "a plain output");
        test::TempFolder folder;
        const fs::path target = folder.path() / "out.bin";
        auto output = create_beside(target);
        ASSERT_TRUE(output.ok());
        if (appending) {
            ASSERT_EQ(::fcntl(output->fd(), F_SETFL, ::fcntl(output->fd(), F_GETFL) | O_APPEND), 0);
        }
        const std::string first = pattern(2 * 1024 * 1024 + 3);
        const std::string second = pattern(100);
        auto pipe = SplicePipe::open();
        ASSERT_TRUE(pipe);
        Sockets sockets;
        std::thread writer([&] { send_all(sockets.far.get(), first + second + "rest"); });
        ipc_pipe::PipeIo io(sockets.near.get(), std::nullopt, 5s, 5s);
        SecureBytes buffer;
        auto moved = pipe->socket_to_file(io, *output, first.size(), buffer);
        ASSERT_TRUE(moved.ok());
        EXPECT_EQ(*moved, !appending) << "the answer says whether to go on moving";
        ASSERT_TRUE(pipe->socket_to_file(io, *output, second.size(), buffer).ok());
        writer.join();
        ASSERT_TRUE(finish_temp_output(std::move(*output)).ok());
        EXPECT_EQ(read_all(target), first + second);
        char rest[8];
        EXPECT_EQ(::recv(sockets.near.get(), rest, sizeof rest, 0), 4) << "nothing past the frame";
    }
}

TEST(SplicePipe, AReplyCutShortOrNeverSentFailsWithTheSocketsKind) {
    test::TempFolder folder;
    auto output = create_beside(folder.path() / "out.bin");
    ASSERT_TRUE(output.ok());
    auto pipe = SplicePipe::open();
    ASSERT_TRUE(pipe);
    SecureBytes buffer;
    {
        Sockets sockets;
        send_all(sockets.far.get(), "half");
        sockets.far.reset();
        ipc_pipe::PipeIo io(sockets.near.get(), std::nullopt, 1s, 1s);
        auto moved = pipe->socket_to_file(io, *output, 8, buffer);
        ASSERT_FALSE(moved.ok());
        EXPECT_EQ(moved.error().code, ipc_proto::ErrorCode::engine_unavailable);
    }
    {
        Sockets sockets;
        ipc_pipe::PipeIo io(sockets.near.get(), std::nullopt, 100ms, 100ms);
        auto moved = pipe->socket_to_file(io, *output, 8, buffer);
        ASSERT_FALSE(moved.ok());
        EXPECT_EQ(moved.error().code, ipc_proto::ErrorCode::timeout);
    }
}

}  // namespace
}  // namespace velmir::agent::file
