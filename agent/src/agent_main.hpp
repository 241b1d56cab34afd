#pragma once
// The whole life of the velmir-agent process: settings, shared state, the framework's builder
// with the single-instance lock first, the app context made on a thread of its own, then the event
// loop until the agent quits.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings.hpp"
#include "shell-fw/app.hpp"
#include "window_events.hpp"

namespace velmir::agent {

// What start-up reads from the process; tests make their own.
struct AgentLaunch {
    std::vector<std::string> arguments;  // program path first
    std::string working_folder;          // empty when it cannot be had
    EnvironmentReader environment = read_env_setting;
    std::filesystem::path settings_file;
    std::optional<std::string> host_name;
    std::optional<std::filesystem::path> runtime_folder;
    AgentServices services;
    const shell_fw::AssetTable* pages = nullptr;
};

AgentLaunch launch_of_this_process(int argc, char** argv);

// Everything before the event loop: gives the application, ready to run.
shell_fw::App build_agent(const AgentLaunch& launch);

// Builds and runs the agent; gives the process's exit code.
int run_agent(const AgentLaunch& launch);

// The exit code of a finished run. A run that left jobs running ends the process here, without
// its exit handlers.
int end_of_run(const shell_fw::App& app, const Result<int, shell_fw::RunError>& outcome);

}  // namespace velmir::agent
