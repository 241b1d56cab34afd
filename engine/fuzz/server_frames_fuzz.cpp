// Whatever bytes a caller may send: the input goes down a real socket to the connection loop of
// a verified agent, which reads its frames under their deadlines, answers each and writes the
// replies back. Every reply must be a whole frame; the loop must end when the input does.

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ipc-pipe/pipe_io.hpp"
#include "ipc-proto/frame.hpp"
#include "ipc-proto/limits.hpp"
#include "pipe_fuzz_engine.hpp"
#include "serve/connection_loop.hpp"

namespace {

using namespace velmir;

void require(bool condition) {
    if (!condition) std::abort();
}

// The replies as the caller reads them, checked to be whole frames.
void check_replies(const std::vector<std::uint8_t>& out) {
    std::size_t at = 0;
    while (at < out.size()) {
        require(out.size() - at >= ipc_proto::kFrameLengthSize);
        const std::uint32_t length = ipc_proto::load_frame_length(out.data() + at);
        require(length > 0 && length <= ipc_proto::kBatchFrameLimit);
        require(out.size() - at - ipc_proto::kFrameLengthSize >= length);
        at += ipc_proto::kFrameLengthSize + length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        return 0;
    }
    const int engine_end = ends[0];
    const int caller_end = ends[1];
    engine::EngineState& state = engine::fuzz::engine_for_next_input(
        size % 2 == 0 ? engine::FileDirection::Encrypt : engine::FileDirection::Decrypt);

    std::vector<std::uint8_t> replies;
    std::thread caller([&] {
        std::size_t sent = 0;
        std::array<std::uint8_t, 65536> buffer{};
        bool open = true;
        while (open) {
            if (sent < size) {
                const ssize_t n = ::send(caller_end, data + sent, size - sent, MSG_NOSIGNAL);
                if (n > 0) sent += static_cast<std::size_t>(n);
                if (n < 0 && errno != EAGAIN) sent = size;
                if (sent == size) ::shutdown(caller_end, SHUT_WR);
            } else if (size == 0) {
                ::shutdown(caller_end, SHUT_WR);
            }
            const ssize_t got = ::recv(caller_end, buffer.data(), buffer.size(), 0);
            if (got > 0) {
                replies.insert(replies.end(), buffer.begin(), buffer.begin() + got);
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                open = false;
            } else {
                std::this_thread::yield();
            }
        }
    });
    {
        ipc_pipe::PipeIo io(engine_end, std::nullopt, std::chrono::milliseconds(2000),
                            std::chrono::milliseconds(2000));
        engine::serve_connection(state, io, engine::fuzz::kAgent);
        ::shutdown(engine_end, SHUT_RDWR);
    }
    caller.join();
    ::close(engine_end);
    ::close(caller_end);
    check_replies(replies);
    return 0;
}
