#include "app/open_in_browser.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <string>
#include <thread>

extern char** environ;

namespace velmir::agent {

Result<void, engine_client::CommandError> open_in_browser(std::string_view address) {
    return start_opener(kDesktopOpener, address);
}

Result<void, engine_client::CommandError> start_opener(const std::string& program,
                                                       std::string_view argument_text) {
    std::string opener = program;
    std::string argument(argument_text);
    std::array<char*, 3> argv{opener.data(), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return engine_client::command_error_from_code("internal");
    }
    // The agent's standard input may be a channel of its own; the browser gets none.
    const bool ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0;
    pid_t pid = -1;
    const int started =
        ready ? posix_spawn(&pid, opener.c_str(), &actions, nullptr, argv.data(), environ) : -1;
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return engine_client::command_error_from_code("internal");
    // The opener may live as long as the browser it starts; its exit is collected off this
    // thread so that no zombie stays behind.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace velmir::agent
