#include "diagnose_fixtures.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velmir::test {
namespace {

using namespace std::chrono_literals;

// Starts a program with standard output into `out_fd` (or inherited when -1).
pid_t start(const std::vector<std::string>& command, int out_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made on standard output survives the exec, while a pipe end opened with O_CLOEXEC
    // does not: the child holds the pipe as its output only.
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn searches no PATH, so the first part must be a path, and it returns the error
    // number instead of setting errno.
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + command[0]);
    return pid;
}

void stop(pid_t pid) {
    // kill would take -1 as every process it may signal and 0 as the caller's own group, so an id
    // that was never set must not reach it.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

StandInServiceManager::StandInServiceManager(const std::string& folder)
    : state_file_(folder + "/unit-state"), address_("unix:path=" + folder + "/system_bus") {
    set_unit("not-found", "inactive");
    bus_pid_ = start(
        {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_});
    const std::string socket = folder + "/system_bus";
    // At most 500 steps of 10 ms, about 5 s, for the daemon to create its socket.
    for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    if (!std::filesystem::exists(socket)) {
        stop(bus_pid_);
        throw std::runtime_error("the private bus did not come up");
    }

    std::array<int, 2> ready{};
    if (::pipe2(ready.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    manager_pid_ =
        start({"/usr/bin/python3", VELMIR_SYSTEMD_STANDIN, address_, state_file_}, ready[1]);
    ::close(ready[1]);
    // The pipe stays open while the stand-in lives: whatever it writes later must not fail.
    manager_output_ = ready[0];
    pollfd wait{ready[0], POLLIN, 0};
    std::array<char, 16> line{};
    const bool up = ::poll(&wait, 1, 20'000) == 1 && ::read(ready[0], line.data(), line.size()) > 0;
    if (!up) {
        ::close(manager_output_);
        // A constructor that throws gets no destructor call, so both children are ended here.
        stop(manager_pid_);
        stop(bus_pid_);
        throw std::runtime_error("the stand-in service manager did not come up");
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
}

StandInServiceManager::~StandInServiceManager() {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    stop(manager_pid_);
    stop(bus_pid_);
    ::close(manager_output_);
}

void StandInServiceManager::set_unit(std::string_view load_state, std::string_view active_state) {
    const std::string temporary = state_file_ + ".new";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // rename. The rename swaps the file in one step, so a reader gets the old line or the new one,
    // never half of one.
    std::ofstream(temporary) << load_state << ' ' << active_state << '\n';
    std::filesystem::rename(temporary, state_file_);
}

void write_journal(const std::string& path, const std::vector<JournalRecord>& records) {
    // The export form: each record's fields, then an empty line. Values go in the binary form
    // (name, line feed, little-endian 64-bit length, bytes, line feed), which carries any bytes.
    std::string form;
    std::uint64_t monotonic = 1'000'000;
    for (const JournalRecord& record : records) {
        form += "__REALTIME_TIMESTAMP=" + std::to_string(record.realtime_us) + "\n";
        form += "__MONOTONIC_TIMESTAMP=" + std::to_string(monotonic++) + "\n";
        form += "_BOOT_ID=0123456789abcdef0123456789abcdef\n";
        for (const auto& [name, value] : record.fields) {
            form += name + "\n";
            std::uint64_t size = value.size();
            // Lowest byte first: a size of 300 (0x012C) gives 2C 01 and then six zero bytes.
            for (int i = 0; i < 8; ++i, size >>= 8) form.push_back(static_cast<char>(size & 0xFF));
            form += value + "\n";
        }
        form += "\n";
    }
    const std::string command =
        "/usr/lib/systemd/systemd-journal-remote -o '" + path + "' - 2>/dev/null";
    FILE* writer = ::popen(command.c_str(), "w");
    if (writer == nullptr) throw std::runtime_error("cannot start systemd-journal-remote");
    const bool written = std::fwrite(form.data(), 1, form.size(), writer) == form.size();
    // pclose stands first so that the child is waited for even after a short write.
    if (::pclose(writer) != 0 || !written) {
        throw std::runtime_error("systemd-journal-remote could not write " + path);
    }
}

void write_script(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

bool process_exists(pid_t pid) {
    // A zombie has ended; whether its parent has reaped it yet is not the process's doing.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    // The name is in parentheses and may itself hold spaces or ')', so the last ')' ends it. In
    // "42 (a) b) S 1" the state is the S two characters after that one.
    const std::size_t name_end = text.rfind(')');
    return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] != 'Z';
}

}  // namespace velmir::test
