#pragma once
// Command calls from the pages: the permission table, the isolation frame's settings, and the
// responder through which a handler answers a call.

#include <array>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/secure_bytes.hpp"
#include "shell-fw/assets.hpp"

namespace velmir::shell_fw {

// Which windows may call a command. Grants hold for the app's own pages only: a page that came
// from anywhere else is granted nothing.
struct CommandGrant {
    std::string_view command;
    std::span<const std::string_view> windows;  // exact labels
};

struct CommandWindowAcl {
    std::span<const CommandGrant> grants;

    bool allows(std::string_view command, std::string_view window, bool own_page) const noexcept;
};

inline constexpr std::size_t kIsolationKeySize = 32;

// The key that seals every call between a page's isolation frame and the native side; drawn at
// each start, never stored.
class IsolationKey {
  public:
    explicit IsolationKey(const std::array<std::uint8_t, kIsolationKeySize>& bytes) noexcept
        : bytes_(bytes) {}
    IsolationKey(const IsolationKey&) = delete;
    IsolationKey& operator=(const IsolationKey&) = delete;
    ~IsolationKey();

    std::span<const std::uint8_t, kIsolationKeySize> bytes() const noexcept { return bytes_; }

  private:
    std::array<std::uint8_t, kIsolationKeySize> bytes_;
};

struct IsolationFrame {
    const AssetTable* pages = nullptr;  // "/index.html" with the frame's inline scripts
    std::string scheme;                 // a scheme of the frame's own, so it has its own origin
    std::string key_text;               // fixed per build; binds every seal to this app
    std::shared_ptr<const IsolationKey> key;
};

// One call that passed the isolation frame and the permission table.
struct CommandRequest {
    std::string command;
    nlohmann::json args;  // always an object
    std::string window;   // the calling window's label
};

class ReplySink;

// The answer to one call. Copies share the call: the first answer wins and later ones are
// ignored; when the last copy goes without an answer the page gets the framework's refusal, so
// no call is left hanging. Safe to answer from any thread, at any later time.
class Responder {
  public:
    explicit Responder(std::shared_ptr<ReplySink> sink);

    void resolve(const nlohmann::json& value) const;
    // The same with the members of every object in the order they were added.
    template <class Json>
    requires std::same_as<Json, nlohmann::ordered_json>
    void resolve(const Json& value) const { resolve_in_order(value); }
    void reject(const nlohmann::json& error) const;
    bool answered() const noexcept;

  private:
    void resolve_in_order(const nlohmann::ordered_json& value) const;

    std::shared_ptr<ReplySink> sink_;
};

// Where a call's answer goes: the text {"ok":true,"value":...} or {"ok":false,"error":...}.
class ReplySink {
  public:
    ReplySink(std::string command) : command_(std::move(command)) {}  // NOLINT: implicit
    virtual ~ReplySink() = default;
    ReplySink(const ReplySink&) = delete;
    ReplySink& operator=(const ReplySink&) = delete;

    // Returns false when the call was answered before.
    bool answer(bool ok, const nlohmann::json& payload);
    // The same with the members of every object in the order they were added.
    bool answer_in_order(bool ok, const nlohmann::ordered_json& payload);
    bool answered() const noexcept { return answered_.load(); }
    const std::string& command() const noexcept { return command_; }

  protected:
    // Called once, from the answering thread. The reply may hold a decrypted text: it sits in
    // wiped memory, and whoever copies it out wipes the copy too.
    virtual void deliver(SecureString reply) = 0;
    // For the destructor of a derived sink: answers the refusal of a call nobody answered.
    void answer_if_dropped();

  private:
    template <class Json>
    bool answer_with(bool ok, const Json& payload);

    std::string command_;
    std::atomic<bool> answered_{false};
};

// The framework's own refusals: plain texts, unlike a command's error record.
std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);
std::string dropped_text(std::string_view command);
// A command's argument that the call lacks, or that is not what the command takes.
std::string missing_argument_text(std::string_view command, std::string_view argument);
std::string invalid_argument_text(std::string_view command, std::string_view argument);
inline constexpr std::string_view kNotSealedText =
    "call refused: not sealed by the isolation frame";

}  // namespace velmir::shell_fw
