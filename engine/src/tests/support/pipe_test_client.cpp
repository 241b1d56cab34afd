// A caller for the pipe server's black-box tests, signed by the build like the agent and the
// host; tests copy it beside an engine as velmir-agent or velmir-host. It connects to the engine
// beside it (or to --socket) and relays raw bytes: standard input to the socket (the end of input
// shuts the sending side), the socket to standard output, until the engine closes.
//
//   velmir-pipe-test-client [--socket <path>] [--exit-at-once]
//
// --exit-at-once ends the process right after the connection is made. Exit 0 when the engine
// closed the connection, 1 when no connection could be made.

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "ipc-pipe/engine_socket.hpp"
#include "platform/program_location.hpp"

namespace {

// Text the tests find in this program's file and change, to make a signed copy whose bytes
// differ from what was signed while it still runs.
extern const char kChangeableText[];
const char kChangeableText[] = "velmir test client: bytes a test may change";

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void relay_input(int socket) {
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t got = ::read(0, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        std::size_t sent = 0;
        while (sent < static_cast<std::size_t>(got)) {
            const ssize_t n = ::send(socket, buffer.data() + sent,
                                     static_cast<std::size_t>(got) - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }
    ::shutdown(socket, SHUT_WR);
}

}  // namespace

int main(int argc, char** argv) {
    std::string socket_path;
    bool exit_at_once = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--socket" && i + 1 < argc) {
            socket_path = argv[++i];
        } else if (arg == "--exit-at-once") {
            exit_at_once = true;
        } else if (arg == "--print-changeable-text") {
            return write_all(1, kChangeableText, std::strlen(kChangeableText)) ? 0 : 1;
        } else {
            return 2;
        }
    }
    if (socket_path.empty()) {
        const auto folder = velmir::platform::own_program_folder();
        if (!folder) return 1;
        socket_path = *folder + "/" + std::string(velmir::ipc_pipe::kDevelopmentEngineSocketName);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof address.sun_path) return 1;
    std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0 ||
        ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return 1;
    }
    if (exit_at_once) return 0;

    std::thread input(relay_input, socket);
    input.detach();  // it may wait on standard input after the engine has gone
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (!write_all(1, buffer.data(), static_cast<std::size_t>(got))) break;
    }
    // The engine closed: end at once, whatever standard input still holds.
    std::_Exit(0);
}
