#pragma once
// Calls of the agent's commands as a page makes them, through the dispatcher, with the answer
// kept for the test to read.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "assist/assist_hub.hpp"
#include "commands/dispatcher.hpp"
#include "dock/dock_panels.hpp"
#include "shell-fw/app.hpp"
#include "shell-fw/command.hpp"

namespace velmir::test {

// Keeps the one answer of a call for the test to read.
class CapturedReply final : public shell_fw::ReplySink {
  public:
    CapturedReply() : shell_fw::ReplySink("test") {}

    nlohmann::json wait() {
        const std::string text = wait_text();
        return text.empty() ? nlohmann::json("no answer") : nlohmann::json::parse(text);
    }

    // The answer's text as the page receives it; empty when none came.
    std::string wait_text() {
        std::unique_lock lock(mutex_);
        // Only ends a test that would otherwise hang; no step waits on it.
        done_.wait_for(lock, std::chrono::seconds(30), [this] { return text_.has_value(); });
        return text_.value_or("");
    }

    bool answered_yet() {
        std::lock_guard lock(mutex_);
        return text_.has_value();
    }

  protected:
    void deliver(SecureString reply) override {
        {
            std::lock_guard lock(mutex_);
            text_ = std::string(reply);
        }
        done_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<std::string> text_;
};

// An app without windows that manages `state`, for the dispatcher to run commands in.
class CommandApp {
  public:
    explicit CommandApp(std::shared_ptr<agent::AppState> state) : state_(std::move(state)) {
        shell_fw::Builder builder;
        builder.manage(state_);
        // Desktop Assist as start-up makes it, without a preferences file and without a worker.
        builder.manage(
            std::make_shared<agent::assist::AssistHub>(std::make_shared<agent::assist::AssistStore>(
                std::nullopt, agent::assist::AssistPrefs{})));
        builder.manage(std::make_shared<agent::dock::DockPanels>());
        app_.emplace(builder.build(shell_fw::AppContext{}));
    }

    // {"taken", the answer}; the answer is null when the call was not taken. The agent's table
    // unless the test hands its own.
    std::pair<bool, nlohmann::json> call(
        const std::string& command, const std::string& window,
        nlohmann::json args = nlohmann::json::object(),
        std::span<const agent::commands::CommandEntry> table = agent::commands::kCommands) {
        auto sink = std::make_shared<CapturedReply>();
        const shell_fw::Responder responder(sink);
        const bool taken = agent::commands::dispatch_from(
            table, app_->handle(), {command, std::move(args), window}, responder);
        return {taken, taken ? sink->wait() : nlohmann::json(nullptr)};
    }

    // The answer's text as the page receives it, members in the order written.
    std::string call_text(const std::string& command, const std::string& window,
                          nlohmann::json args = nlohmann::json::object()) {
        auto sink = std::make_shared<CapturedReply>();
        const shell_fw::Responder responder(sink);
        if (!agent::commands::dispatch_command(app_->handle(), {command, std::move(args), window},
                                               responder))
            return "not taken";
        return sink->wait_text();
    }

    agent::AppState& state() { return *state_; }
    shell_fw::AppHandle handle() const { return app_->handle(); }

  private:
    std::shared_ptr<agent::AppState> state_;
    std::optional<shell_fw::App> app_;
};

}  // namespace velmir::test
