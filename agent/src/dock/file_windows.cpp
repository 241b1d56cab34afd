/*
 * Brings up the window where a file is handled and runs the dialog that picks one. Both tools
 * panel routes show the panel before they deliver the drop to it. Open dialogs are counted in the
 * app's shared DockPanels state, so the count outlives any one call here.
 */
#include "dock/file_windows.hpp"

#include <atomic>
#include <cstdint>
#include <utility>

#include "dock/dock_panels.hpp"
#include "dock/tools_window.hpp"
#include "window_events.hpp"
#include "window_table.hpp"

namespace velmir::agent::dock {
namespace {

// The tools panel hides itself when it loses the focus, as it does to its own dialog; the count
// keeps it up while the dialog is open, whatever way the call ends.
class PanelDialogCount {
  public:
    // A null count stands for a dialog owned by another window; construction and destruction then
    // change nothing.
    explicit PanelDialogCount(std::atomic<std::uint32_t>* count) : count_(count) {
        if (count_ != nullptr) count_->fetch_add(1);
    }
    // A copy would subtract twice for one addition and could wrap the unsigned count below zero.
    PanelDialogCount(const PanelDialogCount&) = delete;
    PanelDialogCount& operator=(const PanelDialogCount&) = delete;
    ~PanelDialogCount() {
        if (count_ != nullptr) count_->fetch_sub(1);
    }

  private:
    std::atomic<std::uint32_t>* count_;
};

class AppFileWindows : public file::FileWindows {
  public:
    explicit AppFileWindows(shell_fw::AppHandle app) : app_(std::move(app)) {}

    void show_in_main_window() override { show_main_with_event(app_, DomEvent::FileDrop); }

    void show_in_tools_panel() override {
        auto tools = ensure_tools_window(app_);
        if (!tools) return;
        // No answer about visibility is treated as hidden, so the panel is shown, not just
        // focused.
        const auto visible = tools->is_visible();
        if (visible && *visible) {
            focus_tools_window(app_, *tools);
        } else {
            show_tools_window(app_);
        }
        deliver_file_drop_to_tools(app_);
    }

    void show_in_tools_panel_at_pointer() override {
        show_tools_at_pointer(app_);
        deliver_file_drop_to_tools(app_);
    }

    Result<std::optional<std::filesystem::path>, shell_fw::FileDialogError> choose_file(
        const shell_fw::OpenFileDialog& dialog) override {
        // Must stay a named local: a temporary would be destroyed, and the count dropped, before
        // the dialog opens.
        const PanelDialogCount counted(dialog.owner == window_label(AgentWindow::Tools)
                                           ? &app_.state<DockPanels>()->tools.file_dialogs
                                           : nullptr);
        return shell_fw::choose_file_to_open(app_, dialog);
    }

  private:
    shell_fw::AppHandle app_;
};

}  // namespace

std::unique_ptr<file::FileWindows> make_file_windows(shell_fw::AppHandle app) {
    return std::make_unique<AppFileWindows>(std::move(app));
}

}  // namespace velmir::agent::dock
