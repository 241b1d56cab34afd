#include "file/file_drop.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "file/file_choice.hpp"
#include "file/file_intake.hpp"
#include "file/launch_file.hpp"
#include "shell-fw/app_origin.hpp"
#include "window_events.hpp"

namespace velmir::agent::file {
namespace {

// More files than this are refused without looking at the rest.
constexpr std::size_t kMaxDroppedPaths = 8;

bool from_own_page(const std::string& source) {
    const std::string origin = std::string(shell_fw::kAppOrigin) + "/";
    return source.compare(0, origin.size(), origin) == 0;
}

}  // namespace

void install_file_drop_handler(const shell_fw::Window& window, std::shared_ptr<FileState> state,
                               std::shared_ptr<FileWindows> windows, bool notify_tools) {
    window.on_web_message([state = std::move(state), windows = std::move(windows), notify_tools](
                              const shell_fw::Window&, const shell_fw::WebMessage& message) {
        on_file_drop_message(*state, *windows, notify_tools, message);
    });
}

void on_file_drop_message(FileState& state, FileWindows& windows, bool notify_tools,
                          const shell_fw::WebMessage& message) {
    if (!from_own_page(message.source)) return;
    if (message.text != dom_event_name(DomEvent::FileDrop)) return;
    std::vector<std::filesystem::path> paths;
    const std::size_t looked_at = std::min(message.files.size(), kMaxDroppedPaths);
    for (std::size_t i = 0; i < looked_at; ++i) {
        if (!message.files[i].empty()) paths.emplace_back(message.files[i]);
    }
    // A web address or another computer's file, dragged from a browser or a network folder, is
    // no file here and is skipped, as the file dialog offers none: the one file of this computer
    // beside it is taken, and a drop left with none is "not_a_file".
    if (!notify_tools) {
        store_chosen_file(state, inspect_dropped_paths(paths));
        windows.show_in_main_window();
        return;
    }
    // The Dock and the panel take a file as a launch's is taken: not while the panel is busy
    // with another, whose card would then stand for a file that is no longer the pending one.
    // What came is named by its files here, or by what was dropped when none is; a drop that
    // is refused names them with the refusal, which is also what the panel's page fetches.
    std::vector<NotTakenFile> came;
    for (const auto& path : paths) came.push_back({launch_file_name(path.string()), std::nullopt});
    if (came.empty()) {
        for (const std::string& address : message.foreign) {
            came.push_back({launch_file_name(address), std::nullopt});
        }
    }
    offer_to_tools_panel(state, came, [&](std::vector<NotTakenFile>& not_taken) {
        auto found = inspect_dropped_paths(paths);
        if (const auto* refusal = std::get_if<engine_client::CommandError>(&found)) {
            for (NotTakenFile file : came) {
                file.refusal = *refusal;
                not_taken.push_back(std::move(file));
            }
        }
        store_chosen_file(state, std::move(found));
        return true;
    });
    windows.show_in_tools_panel();
}

bool open_file_from_command_line(FileState& state, FileWindows& windows,
                                 const std::vector<std::string>& arguments,
                                 std::string_view folder) {
    if (!take_file_arguments(state, arguments, folder)) return false;
    // The main window is left as it is: a file named by a file manager's action is shown in
    // the small panel, even a missing one, whose refusal the panel then shows.
    windows.show_in_tools_panel_at_pointer();
    return true;
}

}  // namespace velmir::agent::file
