#pragma once
// One call as a command's body receives it: the app, the calling window, the shared state, and
// the named arguments already read in the order of the command's entry.

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "app_state.hpp"
#include "commands/command_entry.hpp"
#include "shell-fw/app.hpp"

namespace velmir::agent::commands {

class CommandCall {
  public:
    CommandCall(shell_fw::AppHandle app, std::string window, std::shared_ptr<AppState> state)
        : app_(std::move(app)), window_(std::move(window)), state_(std::move(state)) {}
    CommandCall(const CommandCall&) = default;
    CommandCall& operator=(const CommandCall&) = default;
    CommandCall(CommandCall&&) noexcept = default;
    CommandCall& operator=(CommandCall&&) noexcept = default;
    // The argument texts may be passwords or plaintexts: each is wiped, over all the room its
    // string holds, when the call (or a copy, or what a move left) ends.
    ~CommandCall();

    const shell_fw::AppHandle& app() const noexcept { return app_; }
    const std::string& window() const noexcept { return window_; }
    AppState& state() const noexcept { return *state_; }

    // The argument at `index` of the entry's arguments: a required one always holds a text, an
    // optional one none when the page left it out or gave null. A body may move a value out, or
    // wipe a secret in place.
    std::optional<std::string>& arg(std::size_t index) { return args_.at(index); }
    std::string& text(std::size_t index) { return *args_.at(index); }

  private:
    shell_fw::AppHandle app_;
    std::string window_;
    std::shared_ptr<AppState> state_;
    std::array<std::optional<std::string>, kMaxCommandArgs> args_;
};

}  // namespace velmir::agent::commands
