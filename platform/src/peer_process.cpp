#include "platform/peer_process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <charconv>

#include "base/whole_io.hpp"

namespace velmir::platform {

namespace {

// A process that has ended, or one whose id now names another process, answers ESRCH through
// the old folder handle; one that never existed (or was reaped before we looked) ENOENT.
PeerFailure failure_of(int error) {
    return error == ESRCH || error == ENOENT ? PeerFailure::GoneOrChanged
                                             : PeerFailure::QueryFailed;
}

Result<ProcessStat, PeerFailure> read_stat(int proc_folder) {
    const UniqueFd file(::openat(proc_folder, "stat", O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return failure_of(errno);
    std::array<char, 1024> line{};
    const auto got =
        read_some(file.get(), {reinterpret_cast<std::uint8_t*>(line.data()), line.size()});
    if (!got) return failure_of(errno);
    const auto stat = parse_process_stat({line.data(), *got});
    if (!stat) return PeerFailure::QueryFailed;
    return *stat;
}

bool has_ended(char state) {
    return state == 'Z' || state == 'X' || state == 'x';
}

unsigned long long ns_to_ticks(std::uint64_t ns) {
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    if (ticks_per_second <= 0) return 0;
    return ns / (1'000'000'000ULL / static_cast<unsigned long long>(ticks_per_second));
}

}  // namespace

std::optional<ProcessStat> parse_process_stat(std::string_view line) noexcept {
    // "pid (name) state ppid ...": the name may hold spaces and parentheses, so fields are counted
    // after the last ")". The start time is field 22, the 20th after the name.
    const auto name_end = line.rfind(')');
    if (name_end == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(name_end + 1);
    char state = 0;
    pid_t parent = 0;
    for (int field = 3; field <= 22; ++field) {
        if (rest.empty() || rest.front() != ' ') return std::nullopt;
        rest.remove_prefix(1);
        const auto end = rest.find_first_of(" \n");
        const std::string_view value = rest.substr(0, end);
        if (value.empty()) return std::nullopt;
        if (field == 3) {
            if (value.size() != 1) return std::nullopt;
            state = value.front();
        } else if (field == 4) {
            const auto [at, error] =
                std::from_chars(value.data(), value.data() + value.size(), parent);
            if (error != std::errc{} || at != value.data() + value.size() || parent < 0) {
                return std::nullopt;
            }
        } else if (field == 22) {
            unsigned long long start = 0;
            const auto [at, error] =
                std::from_chars(value.data(), value.data() + value.size(), start);
            if (error != std::errc{} || at != value.data() + value.size()) return std::nullopt;
            return ProcessStat{state, start, parent};
        }
        rest.remove_prefix(value.size());
    }
    return std::nullopt;
}

std::uint64_t boottime_now_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL +
           static_cast<std::uint64_t>(now.tv_nsec);
}

Result<PeerProcess, PeerFailure> PeerProcess::of_socket(int socket_fd,
                                                        std::uint64_t accepted_at_ns) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // A peer in another pid namespace shows as pid 0: nothing about it can be checked here.
    if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials || credentials.pid <= 0) {
        return PeerFailure::QueryFailed;
    }
    const std::string folder = "/proc/" + std::to_string(credentials.pid);
    UniqueFd proc_folder(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc_folder.valid()) return failure_of(errno);
    // The folder belongs to the process's account now; the credentials are those it connected
    // with.
    struct stat owner {};
    if (::fstat(proc_folder.get(), &owner) != 0) return failure_of(errno);
    if (owner.st_uid != credentials.uid) return PeerFailure::GoneOrChanged;
    // Opened after the connection: if the id was taken by a newer process meanwhile, that
    // process started after the accept and is refused here.
    const auto stat = read_stat(proc_folder.get());
    if (!stat.ok()) return stat.error();
    if (stat->start_ticks > ns_to_ticks(accepted_at_ns) || has_ended(stat->state)) {
        return PeerFailure::GoneOrChanged;
    }
    return PeerProcess(std::move(proc_folder), credentials.pid, credentials.uid, stat->start_ticks);
}

Result<std::string, PeerFailure> PeerProcess::program_path() const {
    std::string path(4096, '\0');
    const ssize_t length = ::readlinkat(proc_folder_.get(), "exe", path.data(), path.size());
    if (length < 0) return failure_of(errno);
    // A path that fills the buffer may have been cut.
    if (static_cast<std::size_t>(length) >= path.size()) return PeerFailure::QueryFailed;
    path.resize(static_cast<std::size_t>(length));
    return path;
}

Result<UniqueFd, PeerFailure> PeerProcess::open_program() const {
    UniqueFd program(::openat(proc_folder_.get(), "exe", O_RDONLY | O_CLOEXEC));
    if (!program.valid()) {
        return errno == ESRCH ? PeerFailure::GoneOrChanged : PeerFailure::ProgramUnreadable;
    }
    return program;
}

Result<void, PeerFailure> PeerProcess::check_alive() const {
    const auto stat = read_stat(proc_folder_.get());
    if (!stat.ok()) return stat.error();
    if (stat->start_ticks != start_ticks_ || has_ended(stat->state)) {
        return PeerFailure::GoneOrChanged;
    }
    return {};
}

}  // namespace velmir::platform
