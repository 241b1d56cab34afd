#include "file/file_browse.hpp"

#include <cstdlib>

#include "file/file_choice.hpp"

namespace velmir::agent::file {
namespace {

using engine_client::AgentErrorCode;
using engine_client::command_error;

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
    FileState& state, FileWindows& windows, const std::string& window,
    const std::optional<std::string>& mode) {
    if (mode && *mode != "encrypt" && *mode != "decrypt")
        return command_error(AgentErrorCode::bad_input);
    const bool decrypt = mode && *mode == "decrypt";

    shell_fw::OpenFileDialog dialog = file_open_dialog(decrypt, window);
    const char* home = std::getenv("HOME");
    dialog.folder = dialog_start_folder(
        state.last_folder.with([](const auto& folder) { return folder; }),
        home != nullptr ? std::optional<std::filesystem::path>(home) : std::nullopt);

    const auto chosen = windows.choose_file(dialog);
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
