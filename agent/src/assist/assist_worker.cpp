/*
 * Turns each queue message into Desktop Assist's reaction: focus, selection and timer messages
 * look afresh at the text in front and place or hide the shield, popup commands are drained from
 * their channel, and finished jobs go to the flow. `target_` ties these together: tracking fills
 * it with the selection last probed, and commands use it to start a flow, give the focus back or
 * block a program. begin() comes before the first message and end() after the last, on the same
 * thread, since nothing here locks.
 */
#include "assist/assist_worker.hpp"

#include <utility>

#include "desktop/program_names.hpp"

namespace velmir::agent::assist {
namespace {

constexpr std::string_view kTurnBackOn = "Turn it back on in Velmir Settings.";

// Fills in a sleep that returns at once when none was given, so users of `deps_` can call it
// unchecked.
WorkerDeps with_defaults(WorkerDeps deps) {
    if (!deps.sleep) deps.sleep = [](std::chrono::milliseconds) {};
    return deps;
}

}  // namespace

// Members are built in the header's order, and that order matters: `deps_` takes over the moved
// argument before the others read from it, and `flow_` comes last because it is handed nearly all
// of them. `board` is dereferenced here and `prefs` later without a check, so both must be set;
// the popup, probe and hotkeys may be null.
AssistWorker::AssistWorker(WorkerLayers layers, WorkerDeps deps, std::shared_ptr<WorkerQueue> queue,
                           std::shared_ptr<Channel<AssistCommand>> commands)
    : layers_(layers),
      deps_(with_defaults(std::move(deps))),
      commands_(std::move(commands)),
      front_(layers_.foreground, deps_.own_pid, deps_.now),
      stage_(deps_.popup, *deps_.board, front_, deps_.now),
      jobs_(deps_.start_job, deps_.cores, queue),
      groups_(deps_.cores, jobs_, deps_.now),
      flow_(layers_, deps_, front_, stage_, groups_, jobs_) {}

AssistWorker::~AssistWorker() = default;

void AssistWorker::begin() {
    deps_.prefs->set_running(true);
    apply_prefs();
}

void AssistWorker::end() {
    if (layers_.probe != nullptr) layers_.probe->set_listening(false);
    set_hotkeys(false);
    if (deps_.popup != nullptr) deps_.popup->hide();
    deps_.prefs->set_running(false);
    flow_.drop();
    target_.reset();
}

void AssistWorker::handle(WorkerMessage message) {
    switch (message) {
        case WorkerMessage::Focus:
        case WorkerMessage::Selection:
            // The message carries no window or text, so both kinds look at the current state; a
            // repeated message only repeats the look.
            track_selection();
            return;
        case WorkerMessage::Command:
            drain_commands();
            return;
        case WorkerMessage::JobDone:
            drain_results();
            return;
        case WorkerMessage::HotkeyEncrypt:
            flow_.start_from_shortcut(StartMode::Encrypt);
            return;
        case WorkerMessage::HotkeyDecrypt:
            flow_.start_from_shortcut(StartMode::Decrypt);
            return;
        case WorkerMessage::Timer:
            on_timer();
            return;
        case WorkerMessage::Stop:
            // The loop that runs the worker ends it (end()); nothing is left to do here.
            return;
    }
}

// Takes commands until the channel is empty, so one message can serve several; a later message
// that finds nothing left does nothing. drain_results() works the same way.
void AssistWorker::drain_commands() {
    while (auto command = commands_->try_take()) carry_out(std::move(*command));
}

void AssistWorker::drain_results() {
    while (auto outcome = jobs_.take_result()) flow_.take(std::move(*outcome));
}

void AssistWorker::on_timer() {
    stage_.show_overdue();
    // An ended notice uses up this tick; the selection is looked at again with the next message
    // that tracks it.
    if (stage_.notice_due()) {
        flow_.notice_ended();
        return;
    }
    track_selection();
}

void AssistWorker::carry_out(AssistCommand command) {
    switch (command.kind) {
        case AssistCommandKind::Open:
            open_from_shield();
            return;
        case AssistCommandKind::Pick:
            flow_.pick(std::move(command.group_id));
            return;
        case AssistCommandKind::Copy:
            flow_.copy_card();
            return;
        case AssistCommandKind::Close: {
            // Read before the cancel, which ends the flow this window belongs to.
            const desktop::WindowId window = flow_.window();
            flow_.cancel();
            front_.refocus(window);
            return;
        }
        case AssistCommandKind::Menu:
            stage_.open_menu(target_ ? desktop::program_display_name(target_->pid) : std::nullopt);
            return;
        case AssistCommandKind::MenuBack:
            stage_.back_to_shield();
            return;
        case AssistCommandKind::Dismiss:
            dismiss();
            return;
        case AssistCommandKind::BlockApp:
            block_app();
            return;
        case AssistCommandKind::Disable:
            turn_off();
            return;
        case AssistCommandKind::Settings:
            flow_.cancel();
            if (deps_.popup != nullptr) deps_.popup->open_settings();
            return;
        case AssistCommandKind::Drag:
            stage_.set_dragged(true);
            return;
        case AssistCommandKind::Fit:
            stage_.fit(command.version, command.size);
            return;
        case AssistCommandKind::PrefsChanged:
            apply_prefs();
            return;
    }
}

void AssistWorker::open_from_shield() {
    if (!target_) return;
    desktop::SelectionTarget target = std::move(*target_);
    // A moved-from optional still counts as holding a value, so it is emptied by hand. A second
    // Open right behind this one then finds no target and does nothing.
    target_.reset();
    flow_.start_from_selection(std::move(target), StartMode::Automatic);
}

// The shield stays away from this selection until the user selects elsewhere.
void AssistWorker::dismiss() {
    // Window and anchor together stand for the selection in follow_selection(), so the same text
    // at another rectangle counts as a new one and gets its shield again.
    if (target_) dismissed_ = Dismissed{target_->window, target_->anchor};
    stage_.set_dragged(false);
    stage_.hide();
    if (target_) front_.refocus(target_->window);
}

void AssistWorker::block_app() {
    std::optional<desktop::SelectionTarget> target = std::move(target_);
    target_.reset();
    if (!target || !target->app) {
        stage_.hide();
        return;
    }
    // The display name is only for the notice; the program is blocked by `app`, which also serves
    // as the name when there is no display name.
    std::string name = desktop::program_display_name(target->pid).value_or(*target->app);
    deps_.prefs->block_program(*target->app);
    front_.refocus(target->window);
    flow_.notice(true, "Turned off in " + name, std::string(kTurnBackOn));
}

void AssistWorker::turn_off() {
    deps_.prefs->disable();
    apply_prefs();
    if (target_) front_.refocus(target_->window);
    // Comes after apply_prefs(), whose flow_.cancel() would otherwise follow the notice. Later
    // ticks let a toast finish although the preference is off.
    flow_.notice(true, "Desktop Assist is off", std::string(kTurnBackOn));
}

// Brings hotkeys, probe and flow in line with one snapshot of the preferences, and reports
// prefs_applied() only after that. Unchanged preferences can be applied again: set_hotkeys()
// returns early when nothing differs.
void AssistWorker::apply_prefs() {
    const WorkerPrefs prefs = deps_.prefs->prefs();
    set_hotkeys(prefs.enabled);
    if (layers_.probe != nullptr) layers_.probe->set_listening(prefs.enabled);
    if (!prefs.enabled) {
        target_.reset();
        flow_.cancel();
    }
    deps_.prefs->prefs_applied();
}

// `hotkeys_on_` records what was asked for, not whether registering worked; that result goes to
// set_shortcuts(). Asking for `true` again therefore registers nothing until the hotkeys were
// turned off in between.
void AssistWorker::set_hotkeys(bool on) {
    if (on == hotkeys_on_) return;
    if (layers_.hotkeys != nullptr) {
        if (on) {
            deps_.prefs->set_shortcuts(layers_.hotkeys->register_shortcuts());
        } else {
            layers_.hotkeys->unregister_shortcuts();
            deps_.prefs->set_shortcuts(false);
        }
    } else {
        deps_.prefs->set_shortcuts(false);
    }
    hotkeys_on_ = on;
}

void AssistWorker::track_selection() {
    // Asked on every look because it also empties the group cache when the account changed;
    // loaded() below then holds nothing, and new groups are asked for.
    const std::optional<std::string> user = groups_.refresh_user();
    const WorkerPrefs prefs = deps_.prefs->prefs();
    if (!prefs.enabled || !user) {
        // Turned off or signed out: a notice may finish, nothing else stays.
        const ViewKind shown = stage_.shown();
        if (shown != ViewKind::Hidden && shown != ViewKind::Toast) flow_.cancel();
        target_.reset();
        return;
    }
    if (!groups_.loaded()) flow_.load_groups_if_stale();
    const desktop::WindowId front = front_.front_window();
    const bool own = front_.is_own(front);
    // Must precede follow_selection(), which asks had_front() whether an open menu may turn back
    // into the shield.
    stage_.saw_front(own);
    if (flow_.lets_shield_follow(front, own)) follow_selection(front, prefs.blocked_apps);
}

// The shield beside the focused element's selection, unless the user sent it away from there.
void AssistWorker::follow_selection(desktop::WindowId front,
                                    const std::vector<std::string>& blocked) {
    const ViewKind shown = stage_.shown();
    // A menu turns back into the shield once the user left it for the text. Until the window
    // manager first gave it the focus it asked for (on a busy desktop that takes seconds), the
    // text's program still in front, or a probe it answers late, says nothing of the user.
    if (shown == ViewKind::Menu && !stage_.had_front() && target_ && front == target_->window)
        return;
    std::optional<desktop::SelectionTarget> probed;
    if (layers_.probe != nullptr) probed = layers_.probe->probe_focused_selection(blocked);
    // Losing the selection also forgets the dismissal, so selecting the very same text again
    // brings the shield back.
    if (!probed) {
        target_.reset();
        dismissed_.reset();
        stage_.hide_shield();
        return;
    }
    if (shown == ViewKind::Toast) {
        // A toast stays while the selection is still at the toast's anchor, and only the target is
        // renewed. A selection anchored elsewhere falls through to the shield.
        if (probed->anchor == stage_.anchor()) {
            target_ = std::move(probed);
            return;
        }
        stage_.keep_shown();
    }
    if (dismissed_ && dismissed_->window == probed->window &&
        dismissed_->anchor == probed->anchor) {
        if (shown != ViewKind::Hidden) stage_.hide();
        target_ = std::move(probed);
        return;
    }
    dismissed_.reset();
    // Only encrypting asks for groups here, and only when show_shield() returns true. `probed`
    // moves into `target_` last because its fields are read up to this point.
    if (stage_.show_shield(probed->mode, probed->anchor, probed->window) &&
        probed->mode == SelectionMode::Encrypt)
        flow_.load_groups_if_stale();
    target_ = std::move(probed);
}

}  // namespace velmir::agent::assist
