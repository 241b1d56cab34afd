#pragma once
// AppState: the agent's one shared record, built once at start-up. Facts fixed at start-up are
// read without a lock from any thread; each feature keeps its changing values in its own part
// (account/account_state.hpp, file_state.hpp), each slot under a lock of its own.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_state.hpp"
#include "app/app_info.hpp"
#include "app/open_in_browser.hpp"
#include "base/result.hpp"
#include "device/reset_question.hpp"
#include "diagnose/engine_events.hpp"
#include "engine_client/command_error.hpp"
#include "file_state.hpp"
#include "ipc-pipe/engine_connection.hpp"
#include "platform/monotonic_clock.hpp"
#include "settings.hpp"

namespace velmir::agent {

struct AppState {
    explicit AppState(
        const platform::MonotonicClock& clock = platform::system_monotonic_clock()) noexcept
        : account(clock) {}

    ipc_pipe::EngineClientConfig engine_client;
    app::AppInfo info;
    // In place of the configuration, the error every gateway command answers ("bad_settings").
    Result<GatewayConfig, engine_client::CommandError> gateway =
        engine_client::command_error(engine_client::AgentErrorCode::bad_settings);
    AppLinks app_links;
    account::AccountState account;
    FileState file;
    // Where the diagnosis reads the engine's records: the system journal, unless a test says.
    diagnose::EventSource diagnose_events;
    // The steps that reach the person outside the pages: build_app_state gives the agent's own,
    // tests bring theirs. Left out here, so that a program built on the file code alone (the file
    // tool) loads no windowing library.
    app::BrowserOpener open_browser;
    device::ResetQuestion confirm_reset;
    // The folder where this run keeps its files (run_folder.hpp); none when it has none.
    std::optional<std::filesystem::path> run_folder;
};

// What start-up learned, from which AppState is made.
struct StartupFacts {
    Result<AgentSettings, BadSettings> settings = BadSettings{};
    std::optional<std::string> host_name;  // the computer's name, when it has one
    std::vector<std::string> arguments;    // program path first
    // The clock of the session's age; the system's unless a test brings its own.
    const platform::MonotonicClock* clock = nullptr;
};

bool wants_diagnose(const std::vector<std::string>& arguments);

std::shared_ptr<AppState> build_app_state(const StartupFacts& facts);

}  // namespace velmir::agent
