// The caller side of the pipe benchmarks, signed like the agent and run as velmir-agent beside an
// engine (bench/pipe_bench.cpp sets that up):
//   status <n>            n get_status calls, a new connection each, as the clients make them;
//                         prints each call's nanoseconds on a line of its own
//   status-open <n>       n get_status calls on one connection (no caller check but the first)
//   close <n>, close-open <n>
//                         the same with file_close of a session that does not exist, the
//                         cheapest request there is: what the pipe and the check cost alone
//   encrypt <session> <in> <out>
//                         the file through the engine's file session in chunk batches of 8,
//                         sending ahead while replies go out, the bytes moved through a pipe
//                         as the agent's file job moves them; prints the seconds taken
//   decrypt <session> <in> <out>
//                         the same for a sealed file (chunks as encrypt wrote them) through a
//                         decryption session
//   echo <in> <out>       the same client work against a thread that answers each batch with a
//                         reply of the engine's size and seals nothing: what the socket and the
//                         file copies cost alone, the floor under the encrypt figure

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ipc-pipe/engine_socket.hpp"
#include "ipc-proto/chunk_batch.hpp"
#include "ipc-proto/frame.hpp"
#include "ipc-proto/limits.hpp"
#include "platform/program_location.hpp"
#include "sessions/chunks.hpp"

namespace {

using namespace velmir;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "velmir-pipe-bench-client: %s\n", what);
    std::exit(1);
}

int connect_engine() {
    static const std::string path = [] {
        const auto folder = platform::own_program_folder();
        if (!folder) fail("no program folder");
        return *folder + "/" + std::string(ipc_pipe::kDevelopmentEngineSocketName);
    }();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fail("cannot connect");
    }
    return fd;
}

void send_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) fail("send");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void read_all(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n <= 0) fail("read");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// A pipe of a megabyte between a file and the socket, as the agent's file job keeps one per
// thread: the kernel hands the pages on instead of copying them through this process.
struct Pipe {
    int ends[2]{-1, -1};
    Pipe() {
        if (::pipe2(ends, O_CLOEXEC) != 0) fail("pipe");
        ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    }
    ~Pipe() {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    // Exactly `size` bytes from `from` to `to`.
    void move(int from, int to, std::size_t size) const {
        while (size > 0) {
            const ssize_t in = ::splice(from, nullptr, ends[1], nullptr, size, SPLICE_F_MOVE);
            if (in <= 0) fail("splice in");
            for (auto left = static_cast<std::size_t>(in); left > 0;) {
                const ssize_t out = ::splice(ends[0], nullptr, to, nullptr, left, SPLICE_F_MOVE);
                if (out <= 0) fail("splice out");
                left -= static_cast<std::size_t>(out);
            }
            size -= static_cast<std::size_t>(in);
        }
    }
};

std::vector<std::uint8_t> read_frame(int fd) {
    std::uint8_t head[4];
    read_all(fd, head, 4);
    std::vector<std::uint8_t> body(ipc_proto::load_frame_length(head));
    read_all(fd, body.data(), body.size());
    return body;
}

std::vector<std::uint8_t> request_frame(bool status) {
    const std::string_view json =
        status
            ? R"({"v":1,"id":"bench-0001","op":"get_status","args":{}})"
            : R"({"v":1,"id":"bench-0001","op":"file_close","args":{"session":"AAAAAAAAAAAAAAAAAAAAAA"}})";
    std::vector<std::uint8_t> frame(4 + json.size());
    ipc_proto::store_frame_length(frame.data(), static_cast<std::uint32_t>(json.size()));
    std::memcpy(frame.data() + 4, json.data(), json.size());
    return frame;
}

void check_status(const std::vector<std::uint8_t>& reply) {
    const std::string_view text(reinterpret_cast<const char*>(reply.data()), reply.size());
    if (text.find(R"("ok":true)") == std::string_view::npos) fail("the request failed");
}

int calls(long count, bool status, bool new_connection) {
    const auto request = request_frame(status);
    int fd = new_connection ? -1 : connect_engine();
    for (long i = 0; i < count; ++i) {
        const auto began = Clock::now();
        if (new_connection) fd = connect_engine();
        send_all(fd, request.data(), request.size());
        check_status(read_frame(fd));
        if (new_connection) ::close(fd);
        std::printf("%lld\n",
                    static_cast<long long>(std::chrono::nanoseconds(Clock::now() - began).count()));
    }
    if (!new_connection) ::close(fd);
    return 0;
}

// A peer that reads each batch whole and answers it with a reply frame of the engine's size: the
// chunk bytes, each followed by 28 bytes where the engine's nonce and tag would be.
void echo_batches(int fd) {
    std::vector<std::uint8_t> body(ipc_proto::kBatchFrameLimit);
    const std::array<std::uint8_t, ipc_proto::kMaxChunksPerBatch * ipc_proto::kChunkSealOverhead>
        pad{};
    for (;;) {
        std::uint8_t length[4];
        const ssize_t got = ::read(fd, length, 1);
        if (got <= 0) return;
        read_all(fd, length + 1, 3);
        const std::size_t size = ipc_proto::load_frame_length(length);
        read_all(fd, body.data(), size);
        const auto batch = ipc_proto::decode_chunk_batch_request({body.data(), size});
        if (!batch) fail("echo: not a batch");
        const std::size_t count = batch->count;
        const std::size_t inputs = batch->inputs.size();
        std::array<std::uint8_t, ipc_proto::kChunkBatchReplyOutputsOffset> head{};
        const std::size_t outputs = inputs + count * ipc_proto::kChunkSealOverhead;
        ipc_proto::write_chunk_batch_reply_head(head, batch->count, false,
                                                static_cast<std::uint32_t>(outputs));
        const std::size_t reply_size = head.size() + outputs;
        std::array<iovec, 3> parts{
            iovec{head.data(), head.size()},
            iovec{body.data() + ipc_proto::kChunkBatchRequestHeadSize, inputs},
            iovec{const_cast<std::uint8_t*>(pad.data()), count * ipc_proto::kChunkSealOverhead}};
        std::size_t left = reply_size;
        iovec* part = parts.data();
        while (left > 0) {
            const ssize_t n = ::writev(fd, part, static_cast<int>(parts.data() + 3 - part));
            if (n <= 0) fail("echo write");
            left -= static_cast<std::size_t>(n);
            for (std::size_t done = static_cast<std::size_t>(n); done > 0;) {
                const std::size_t step = std::min(done, part->iov_len);
                part->iov_base = static_cast<std::uint8_t*>(part->iov_base) + step;
                part->iov_len -= step;
                done -= step;
                if (part->iov_len == 0) ++part;
            }
        }
    }
}

enum class Transfer { Encrypt, Decrypt, Echo };

int transfer(const std::string& session_text, const std::string& in, const std::string& out,
             Transfer mode) {
    const bool echo = mode == Transfer::Echo;
    const bool sealed_input = mode == Transfer::Decrypt;
    ipc_proto::SessionId session;
    if (!echo) {
        const auto decoded = ipc_proto::parse_session_id(session_text);
        if (!decoded) fail("bad session id");
        session = *decoded;
    }
    const int input = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    const int output = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    struct stat status {};
    if (input < 0 || output < 0 || ::fstat(input, &status) != 0) fail("cannot open the files");
    // A sealed file is its chunks back to back, each 28 bytes longer than its plaintext.
    const auto stored = static_cast<std::uint64_t>(status.st_size);
    constexpr std::uint64_t kSealedChunk =
        ipc_proto::kFileChunkSize + ipc_proto::kChunkSealOverhead;
    const std::uint64_t size =
        sealed_input
            ? stored - ipc_proto::kChunkSealOverhead * ((stored + kSealedChunk - 1) / kSealedChunk)
            : stored;
    const std::uint64_t chunks = engine::file_chunk_count(size);
    const std::uint64_t batches =
        (chunks + ipc_proto::kMaxChunksPerBatch - 1) / ipc_proto::kMaxChunksPerBatch;
    int fd = -1;
    std::thread echo_peer;
    if (echo) {
        std::array<int, 2> ends{};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
            fail("socketpair");
        }
        fd = ends[0];
        // The same room the engine asks for its replies.
        const int reply_buffer = 4 * 1024 * 1024;
        ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &reply_buffer, sizeof reply_buffer);
        echo_peer = std::thread([peer = ends[1]] {
            echo_batches(peer);
            ::close(peer);
        });
    } else {
        fd = connect_engine();
    }
    // A whole batch in the socket at once, as the agent's file sessions ask for.
    const int send_buffer = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);

    const auto began = Clock::now();
    // Replies are moved out while the next batches go in; each side keeps its pipe.
    std::thread writer([&] {
        const Pipe pipe;
        for (std::uint64_t b = 0; b < batches; ++b) {
            std::uint8_t head[ipc_proto::kChunkBatchReplyOutputsOffset];
            read_all(fd, head, sizeof head);
            if (!ipc_proto::read_chunk_batch_reply_head(
                    {head + ipc_proto::kFrameLengthSize, ipc_proto::kChunkBatchReplyHeadSize})) {
                fail("batch failed");
            }
            const std::size_t outputs =
                ipc_proto::load_frame_length(head) - ipc_proto::kChunkBatchReplyHeadSize;
            pipe.move(fd, output, outputs);
        }
    });
    const Pipe pipe;
    std::array<std::uint8_t, ipc_proto::kChunkBatchRequestInputsOffset> frame{};
    for (std::uint64_t b = 0; b < batches; ++b) {
        const std::uint64_t first = b * ipc_proto::kMaxChunksPerBatch;
        const std::uint64_t count =
            std::min<std::uint64_t>(ipc_proto::kMaxChunksPerBatch, chunks - first);
        std::size_t length = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            length += engine::chunk_length(size, first + i, sealed_input);
        }
        ipc_proto::write_chunk_batch_request_head(frame, session, first,
                                                  static_cast<std::uint8_t>(count),
                                                  static_cast<std::uint32_t>(length));
        send_all(fd, frame.data(), frame.size());
        pipe.move(input, fd, length);
    }
    writer.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    std::printf("%.6f\n", seconds);
    ::close(fd);
    if (echo_peer.joinable()) echo_peer.join();
    ::close(input);
    ::close(output);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "status" && argc == 3) return calls(std::atol(argv[2]), true, true);
    if (mode == "status-open" && argc == 3) return calls(std::atol(argv[2]), true, false);
    if (mode == "close" && argc == 3) return calls(std::atol(argv[2]), false, true);
    if (mode == "close-open" && argc == 3) return calls(std::atol(argv[2]), false, false);
    if (mode == "encrypt" && argc == 5)
        return transfer(argv[2], argv[3], argv[4], Transfer::Encrypt);
    if (mode == "decrypt" && argc == 5)
        return transfer(argv[2], argv[3], argv[4], Transfer::Decrypt);
    if (mode == "echo" && argc == 4) return transfer("", argv[2], argv[3], Transfer::Echo);
    std::fputs(
        "usage: velmir-pipe-bench-client status|status-open|close|close-open <n> |"
        " encrypt|decrypt <session> <in> <out> | echo <in> <out>\n",
        stderr);
    return 2;
}
