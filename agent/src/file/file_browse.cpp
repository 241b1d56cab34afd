#include "file/file_browse.hpp"

#include <cstdlib>

#include "app_state.hpp"
#include "dock/dock_panels.hpp"
#include "file/file_choice.hpp"
#include "window_table.hpp"

namespace velmir::agent::file {
namespace {

using engine_client::AgentErrorCode;
using engine_client::command_error;

// The tools panel hides itself when it loses the focus, as it does to its own dialog; the count
// keeps it up while the dialog is open, whatever way the call ends.
class PanelDialogCount {
  public:
    explicit PanelDialogCount(std::atomic<std::uint32_t>* count) : count_(count) {
        if (count_ != nullptr) count_->fetch_add(1);
    }
    PanelDialogCount(const PanelDialogCount&) = delete;
    PanelDialogCount& operator=(const PanelDialogCount&) = delete;
    ~PanelDialogCount() {
        if (count_ != nullptr) count_->fetch_sub(1);
    }

  private:
    std::atomic<std::uint32_t>* count_;
};

}  // namespace

shell_fw::OpenFileDialog file_open_dialog(bool decrypt, std::string owner) {
    shell_fw::OpenFileDialog dialog;
    dialog.owner = std::move(owner);
    if (!decrypt) {
        dialog.title = "Choose a file to encrypt";
        return dialog;
    }
    dialog.title = "Choose a .velmir file to decrypt";
    dialog.filters = {
        {"Velmir files (*.velmir)", {"*.[vV][eE][lL][mM][iI][rR]"}},
        {"All files (*)", {"*"}},
    };
    return dialog;
}

std::filesystem::path dialog_start_folder(const std::optional<std::filesystem::path>& last,
                                          const std::optional<std::filesystem::path>& home) {
    for (const auto* folder : {&last, &home}) {
        std::error_code error;
        if (*folder && (*folder)->is_absolute() && std::filesystem::is_directory(**folder, error))
            return **folder;
    }
    return {};
}

Result<nlohmann::ordered_json, engine_client::CommandError> browse_for_file(
    const shell_fw::AppHandle& app, const std::string& window,
    const std::optional<std::string>& mode) {
    if (mode && *mode != "encrypt" && *mode != "decrypt")
        return command_error(AgentErrorCode::bad_input);
    const bool decrypt = mode && *mode == "decrypt";

    AppState& state = *app.state<AppState>();
    shell_fw::OpenFileDialog dialog = file_open_dialog(decrypt, window);
    const char* home = std::getenv("HOME");
    dialog.folder = dialog_start_folder(
        state.file.last_folder.with([](const auto& folder) { return folder; }),
        home != nullptr ? std::optional<std::filesystem::path>(home) : std::nullopt);

    Result<std::optional<std::filesystem::path>, shell_fw::FileDialogError> chosen =
        shell_fw::FileDialogError::NotRunning;
    {
        const PanelDialogCount counted(window == window_label(AgentWindow::Tools)
                                           ? &app.state<DockPanels>()->tools.file_dialogs
                                           : nullptr);
        chosen = shell_fw::choose_file_to_open(app, dialog);
    }
    if (!chosen) {
        return command_error(chosen.error() == shell_fw::FileDialogError::Failed
                                 ? engine_client::CommandErrorCode(AgentErrorCode::file_io)
                                 : ipc_proto::ErrorCode::internal);
    }
    if (!*chosen) return nlohmann::ordered_json(nullptr);
    store_chosen_file(state, inspect_dropped_paths({**chosen}));
    return take_dropped_file_snapshot(state);
}

}  // namespace velmir::agent::file
