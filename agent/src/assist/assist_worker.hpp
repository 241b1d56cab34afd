#pragma once
// The assist worker: all Desktop Assist state, on one thread. It follows the selection in the
// program in front and keeps the shield beside it, hands the text flows to its flow, and answers
// the popup's commands. Other threads reach it only through its queue and channels.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assist/assist_command.hpp"
#include "assist/front_windows.hpp"
#include "assist/group_cache.hpp"
#include "assist/job_runner.hpp"
#include "assist/popup_stage.hpp"
#include "assist/text_flow.hpp"
#include "assist/worker_deps.hpp"
#include "assist/worker_queue.hpp"

namespace velmir::agent::assist {

class AssistWorker {
  public:
    AssistWorker(WorkerLayers layers, WorkerDeps deps, std::shared_ptr<WorkerQueue> queue,
                 std::shared_ptr<Channel<AssistCommand>> commands);
    AssistWorker(const AssistWorker&) = delete;
    AssistWorker& operator=(const AssistWorker&) = delete;
    ~AssistWorker();

    // Applies the preferences; the worker is running from here on.
    void begin();
    // Hotkeys given back, popup hidden; the state is released with the object.
    void end();

    // One message from the queue.
    void handle(WorkerMessage message);

    // For tests and the benchmark: what the worker holds now.
    FlowKind flow_kind() const noexcept { return flow_.kind(); }
    std::uint64_t generation() const noexcept { return flow_.generation(); }
    bool load_in_flight() const noexcept { return groups_.load_in_flight(); }
    const std::optional<LoadedGroups>& group_cache() const noexcept { return groups_.loaded(); }

  private:
    // Messages.
    void drain_commands();
    void drain_results();
    void on_timer();
    void carry_out(AssistCommand command);

    // Commands.
    void open_from_shield();
    void dismiss();
    void block_app();
    void turn_off();

    // Preferences and hotkeys.
    void apply_prefs();
    void set_hotkeys(bool on);

    // The shield.
    void track_selection();
    void follow_selection(desktop::WindowId front, const std::vector<std::string>& blocked);

    WorkerLayers layers_;
    WorkerDeps deps_;
    std::shared_ptr<Channel<AssistCommand>> commands_;
    FrontWindows front_;
    PopupStage stage_;
    JobRunner jobs_;
    GroupCache groups_;
    TextFlow flow_;

    // The selection the shield stands by, and the one the user sent the shield away from.
    std::optional<desktop::SelectionTarget> target_;
    struct Dismissed {
        desktop::WindowId window;
        desktop::ScreenRect anchor;
    };
    std::optional<Dismissed> dismissed_;
    bool hotkeys_on_ = false;
};

}  // namespace velmir::agent::assist
