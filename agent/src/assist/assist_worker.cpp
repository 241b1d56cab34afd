#include "assist/assist_worker.hpp"

#include <utility>

#include "desktop/program_names.hpp"

namespace velmir::agent::assist {

AssistWorker::AssistWorker(WorkerLayers layers, WorkerDeps deps, std::shared_ptr<WorkerQueue> queue,
                           std::shared_ptr<Channel<AssistCommand>> commands)
    : layers_(layers),
      deps_(std::move(deps)),
      queue_(std::move(queue)),
      commands_(std::move(commands)),
      job_return_(std::make_shared<JobReturn>()) {
    job_return_->queue = queue_;
    if (!deps_.sleep) deps_.sleep = [](std::chrono::milliseconds) {};
}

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
    flow_ = flow::Idle{};
    target_.reset();
}

void AssistWorker::handle(WorkerMessage message) {
    switch (message) {
        case WorkerMessage::Focus:
        case WorkerMessage::Selection:
            track_selection();
            return;
        case WorkerMessage::Command:
            drain_commands();
            return;
        case WorkerMessage::JobDone:
            drain_results();
            return;
        case WorkerMessage::HotkeyEncrypt:
            on_hotkey(StartMode::Encrypt);
            return;
        case WorkerMessage::HotkeyDecrypt:
            on_hotkey(StartMode::Decrypt);
            return;
        case WorkerMessage::Timer:
            on_timer();
            return;
        case WorkerMessage::Stop:
            // The loop that runs the worker ends it (end()); nothing is left to do here.
            return;
    }
}

void AssistWorker::drain_commands() {
    while (auto command = commands_->try_take()) carry_out(std::move(*command));
}

void AssistWorker::drain_results() {
    while (auto outcome = job_return_->results.try_take()) handle_result(std::move(*outcome));
}

void AssistWorker::on_timer() {
    if (notice_deadline_ && deps_.now() >= *notice_deadline_) {
        if (std::holds_alternative<flow::ShowingCard>(flow_))
            cancel_flow();
        else
            hide_popup();
        return;
    }
    track_selection();
}

void AssistWorker::refocus(desktop::WindowId window) {
    if (window == desktop::kNoWindow || layers_.foreground == nullptr) return;
    if (front_window() != window) (void)layers_.foreground->bring_to_front(window);
}

void AssistWorker::carry_out(AssistCommand command) {
    switch (command.kind) {
        case AssistCommandKind::Open: {
            if (!target_) return;
            desktop::SelectionTarget target = std::move(*target_);
            target_.reset();
            read_selection_and_start(std::move(target), StartMode::Automatic);
            return;
        }
        case AssistCommandKind::Pick: {
            // Only the picker on screen starts an encryption. A second click on a group, or a
            // click that comes after the picker went, leaves the flow that runs now as it is:
            // ending it would drop the token or the decrypted text when it comes.
            auto* picking = std::get_if<flow::Picking>(&flow_);
            if (picking == nullptr) return;
            start_encryption(std::move(picking->from), std::move(command.group_id));
            return;
        }
        case AssistCommandKind::Copy: {
            AssistView shown = deps_.board->read();
            auto* card = std::get_if<view::Card>(&shown);
            if (card == nullptr || layers_.clipboard == nullptr) return;
            const auto written =
                layers_.clipboard->set_text(std::string_view(card->text.data(), card->text.size()));
            card->copied = written == desktop::ClipboardWrite::Done;
            deps_.board->publish(std::move(shown));
            return;
        }
        case AssistCommandKind::Close: {
            const desktop::WindowId window = flow_window_;
            cancel_flow();
            refocus(window);
            return;
        }
        case AssistCommandKind::Menu: {
            const AssistView shown = deps_.board->read();
            const auto* shield = std::get_if<view::Shield>(&shown);
            if (shield == nullptr) return;
            std::optional<std::string> app;
            if (target_) app = desktop::program_display_name(target_->pid);
            show_view(view::Menu{shield->mode, std::move(app)}, true);
            return;
        }
        case AssistCommandKind::MenuBack: {
            const AssistView shown = deps_.board->read();
            const auto* menu = std::get_if<view::Menu>(&shown);
            if (menu == nullptr) return;
            show_view(view::Shield{menu->mode}, false);
            return;
        }
        case AssistCommandKind::Dismiss: {
            if (target_) dismissed_ = Dismissed{target_->window, target_->anchor};
            dragged_ = false;
            hide_popup();
            if (target_) refocus(target_->window);
            return;
        }
        case AssistCommandKind::BlockApp: {
            std::optional<desktop::SelectionTarget> target = std::move(target_);
            target_.reset();
            if (!target || !target->app) {
                hide_popup();
                return;
            }
            std::string name = desktop::program_display_name(target->pid).value_or(*target->app);
            deps_.prefs->block_program(*target->app);
            refocus(target->window);
            show_notice(true, "Turned off in " + name, "Turn it back on in Velmir Settings.");
            return;
        }
        case AssistCommandKind::Disable: {
            deps_.prefs->disable();
            apply_prefs();
            if (target_) refocus(target_->window);
            show_notice(true, "Desktop Assist is off", "Turn it back on in Velmir Settings.");
            return;
        }
        case AssistCommandKind::Settings:
            cancel_flow();
            if (deps_.popup != nullptr) deps_.popup->open_settings();
            return;
        case AssistCommandKind::Drag:
            dragged_ = true;
            return;
        case AssistCommandKind::Fit:
            fit_view(command.version, command.size);
            return;
        case AssistCommandKind::PrefsChanged:
            apply_prefs();
            return;
    }
}

void AssistWorker::apply_prefs() {
    const WorkerPrefs prefs = deps_.prefs->prefs();
    set_hotkeys(prefs.enabled);
    if (layers_.probe != nullptr) layers_.probe->set_listening(prefs.enabled);
    if (!prefs.enabled) {
        target_.reset();
        cancel_flow();
    }
    deps_.prefs->prefs_applied();
}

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

}  // namespace velmir::agent::assist
