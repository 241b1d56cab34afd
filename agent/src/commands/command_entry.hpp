#pragma once
// The shape of one entry of the agent's command table: its name, the windows whose pages may call
// it, where its body runs, the arguments it reads (in order) and its body. The dispatcher, the
// permission table and the isolation frame's allow-list are all made from these entries.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "engine_client/command_error.hpp"
#include "window_table.hpp"

namespace velmir::agent::commands {

class WindowSet {
    static_assert(kWindowTable.size() <= 8, "a window set holds one bit per window in a byte");

  public:
    constexpr WindowSet() noexcept = default;
    constexpr WindowSet(std::initializer_list<AgentWindow> windows) noexcept {
        for (const AgentWindow window : windows) bits_ |= bit(window);
    }

    constexpr bool contains(AgentWindow window) const noexcept {
        return (bits_ & bit(window)) != 0;
    }
    // Whether the window of this label (exact, case-sensitive) is one of the set.
    constexpr bool contains(std::string_view label) const noexcept {
        const std::optional<AgentWindow> window = window_of_label(label);
        return window && contains(*window);
    }
    constexpr bool empty() const noexcept { return bits_ == 0; }
    constexpr std::uint8_t bits() const noexcept { return bits_; }

  private:
    static constexpr std::uint8_t bit(AgentWindow window) noexcept {
        return static_cast<std::uint8_t>(1U << static_cast<unsigned>(window));
    }

    std::uint8_t bits_ = 0;
};

inline constexpr WindowSet kMain{AgentWindow::Main};
inline constexpr WindowSet kMainAndTools{AgentWindow::Main, AgentWindow::Tools};
inline constexpr WindowSet kTools{AgentWindow::Tools};
inline constexpr WindowSet kDock{AgentWindow::Dock};
inline constexpr WindowSet kAssist{AgentWindow::Assist};

// Where a command's body runs. The framework has one pool of threads for work off the event
// loop, which grows while every thread is busy: a task and a job both run there, so a body that
// waits never holds up another.
enum class CommandRuns : std::uint8_t {
    Inline,  // answered inside the dispatcher call: touches atomics or one slot only
    Task,    // short work off the event loop
    Job,     // may wait on the engine, the gateway, a dialog or a long poll
};

// One named argument: a text the page must give, or one it may leave out (absent or null).
struct ArgSpec {
    std::string_view name;
    bool required = true;
};

constexpr ArgSpec text_arg(std::string_view name) noexcept {
    return {name, true};
}
constexpr ArgSpec optional_text_arg(std::string_view name) noexcept {
    return {name, false};
}

inline constexpr std::size_t kMaxCommandArgs = 3;

// A command's arguments, in the order the body reads them.
class CommandArgs {
  public:
    constexpr CommandArgs() noexcept = default;
    // More than kMaxCommandArgs stops the build: the entry is no constant then.
    constexpr CommandArgs(std::initializer_list<ArgSpec> args) {
        for (const ArgSpec& arg : args) specs_.at(count_++) = arg;
    }

    constexpr std::size_t size() const noexcept { return count_; }
    constexpr const ArgSpec& operator[](std::size_t index) const { return specs_.at(index); }
    constexpr const ArgSpec* begin() const noexcept { return specs_.data(); }
    constexpr const ArgSpec* end() const noexcept { return specs_.data() + count_; }

  private:
    std::array<ArgSpec, kMaxCommandArgs> specs_{};
    std::size_t count_ = 0;
};

class CommandCall;  // commands/command_call.hpp
// A reply as the page gets it: a record's members in the order the body adds them (its declared
// order), an engine's result as engine_client/engine_result.hpp writes it.
using ReplyJson = nlohmann::ordered_json;
using CommandReply = Result<ReplyJson, engine_client::CommandError>;
using CommandBody = CommandReply (*)(CommandCall& call);

struct CommandEntry {
    std::string_view name;
    WindowSet windows;  // the windows whose pages may call it (the permission table)
    // The body also compares the calling window with `windows` itself and answers "bad_input"
    // for any other, before it runs.
    bool checks_window = false;
    CommandRuns runs = CommandRuns::Job;
    CommandArgs args{};
    CommandBody body = nullptr;  // none yet: the framework's not-found refusal
};

}  // namespace velmir::agent::commands
