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

// Text that is zero-filled over its whole buffer when released.
class SecretText {
  public:
    SecretText() = default;
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    ~SecretText();

    const std::string& view() const noexcept { return text_; }

  private:
    void wipe() noexcept;
    std::string text_;
};

// The engine's socket (Linux counterpart of the engine's named pipe) and the account that must own
// the server's end; the client's own account in development builds.
struct EngineClientConfig {
    std::filesystem::path socket_path;
    std::optional<std::uint32_t> owner_uid;  // none: the engine's account
};

enum class SignInMethod : std::uint8_t { Password, Google, Github };

// The signed-in account. Its rules are the account commands'; the shell only keeps the slot.
struct AccountSession {
    SecretText token;
    std::string user_id;
    std::string email;
    std::chrono::system_clock::time_point signed_in_at;
    SignInMethod method = SignInMethod::Password;
};

// The browser sign-in in progress; the shell only keeps the slot.
struct PendingSocialSignIn {
    SecretText link;
};

// The file of the next file run, or the refusal of the last drop or choice (subsystem 10 fills it).
struct PendingFile {
    std::filesystem::path path;
};
struct RefusedFile {
    std::string code;  // the refusal's error code
};
using PendingFileSlot = std::variant<std::monostate, PendingFile, RefusedFile>;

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
    EngineClientConfig engine_client;
    AppInfo info;
    Result<GatewayConfig, GatewayUnavailable> gateway = GatewayUnavailable::BadSettings;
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
    std::filesystem::path program_folder;
};

// The engine's socket of this build: beside the programs in development builds, in the system's
// run folder otherwise.
EngineClientConfig engine_client_config(const std::filesystem::path& program_folder);

bool wants_diagnose(const std::vector<std::string>& arguments);

std::shared_ptr<AppState> build_app_state(const StartupFacts& facts);

}  // namespace velmir::agent
