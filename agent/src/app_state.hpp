#pragma once
// AppState: the agent's one shared record, built once at start-up. Facts fixed at start-up are
// read without a lock from any thread; each slot that commands fill and empty has a lock of its
// own; the running file job's counters are atomics.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "base/secure_bytes.hpp"
#include "ipc-pipe/command_error.hpp"
#include "ipc-pipe/engine_connection.hpp"
#include "settings.hpp"

namespace velmir::agent {

// A slot of AppState: a value under its own lock.
template <class T>
class Slot {
  public:
    template <class F>
    auto with(F action) {
        std::lock_guard lock(mutex_);
        return action(value_);
    }

  private:
    std::mutex mutex_;
    T value_{};
};

enum class SignInMethod : std::uint8_t { Password, Google, Github };

// The signed-in account. Its rules are the account commands'; the shell only keeps the slot.
struct AccountSession {
    SecureBytes token;
    std::string user_id;
    std::string email;
    std::chrono::system_clock::time_point signed_in_at;
    SignInMethod method = SignInMethod::Password;
};

// The browser sign-in in progress; the shell only keeps the slot.
struct PendingSocialSignIn {
    SecureBytes link;
};

// The file of the next file run, or the refusal of the last drop or choice (subsystem 10 fills it).
struct PendingFile {
    std::filesystem::path path;
};
using PendingFileSlot = std::variant<std::monostate, PendingFile, ipc_pipe::CommandError>;

struct FileJobState {
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<bool> running{false};
    std::atomic<bool> cancel{false};
};

// What app_info reports, in its order.
struct AppInfo {
    std::string agent_version;
    std::string build;
    std::optional<std::string> dashboard_url;
    std::vector<std::string> links;
    std::vector<std::string> social;
    std::optional<std::string> computer_name;
    std::string engine;
    bool settings_ok = false;
    bool open_diagnose = false;
};

inline constexpr std::string_view kAgentVersion = "0.3.2-beta.3";
inline constexpr std::string_view kAgentBuild = "beta";

struct AppState {
    ipc_pipe::EngineClientConfig engine_client;
    AppInfo info;
    // In place of the configuration, the error every gateway command answers ("bad_settings").
    Result<GatewayConfig, ipc_pipe::CommandError> gateway =
        ipc_pipe::command_error_from_code("bad_settings");
    AppLinks app_links;
    Slot<std::optional<AccountSession>> session_slot;
    Slot<std::optional<PendingSocialSignIn>> social_slot;
    Slot<std::optional<std::string>> start_for_slot;  // a group id
    Slot<PendingFileSlot> pending_file_slot;
    Slot<std::optional<std::filesystem::path>> last_output_slot;
    FileJobState file_job;
};

// What start-up learned, from which AppState is made.
struct StartupFacts {
    Result<AgentSettings, BadSettings> settings = BadSettings{};
    std::optional<std::string> host_name;  // the computer's name, when it has one
    std::vector<std::string> arguments;    // program path first
};

bool wants_diagnose(const std::vector<std::string>& arguments);

std::shared_ptr<AppState> build_app_state(const StartupFacts& facts);

}  // namespace velmir::agent
