#pragma once
// Programs of the build as processes of their own: the built velmir-agent as a user's later
// launch would start it, and the build's own tools.

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace velmir::test {

// Runs a program of the build (its path inside the build folder) with exactly `environment`
// ("NAME=value" texts) in `working_folder`; its exit code, or -1 when it did not exit normally.
inline int run_built_program(const std::string& program_in_build,
                             const std::vector<std::string>& arguments,
                             std::vector<std::string> environment,
                             const std::string& working_folder = "/") {
    const std::string program = std::string(VELMIR_BINARY_DIR) + "/" + program_in_build;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(working_folder.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The built velmir-agent, as run_built_program runs it.
inline int run_agent_program(const std::vector<std::string>& arguments,
                             std::vector<std::string> environment,
                             const std::string& working_folder = "/") {
    // The sanitizer's leak report of a run cut short by its hand-over is no finding.
    environment.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    return run_built_program("agent/src/velmir-agent", arguments, std::move(environment),
                             working_folder);
}

}  // namespace velmir::test
