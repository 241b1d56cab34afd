#pragma once
// Seams for tests of programs built on the framework: what a user, a tray host or a file manager
// would do, and a look at what the screen shows. Nothing here is reachable from a page.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell-fw/app.hpp"
#include "shell-fw/window.hpp"

namespace velmir::test {

// Activates an item of the tray menu as a click in a tray host would; false when there is no
// tray or no such item.
bool activate_tray_item(const shell_fw::AppHandle& app, std::string_view item_id);

// Makes the tray host appear present or absent; none: ask the desktop again.
void override_tray_host(const shell_fw::AppHandle& app, std::optional<bool> present);

// Activates an item of the menu shown last by Window::popup_menu.
bool activate_popup_item(const shell_fw::AppHandle& app, std::string_view item_id);

// Asks the window to close as its title bar's close button does. The toolkit delivers the close
// from an idle callback of its own, so it is handled some time after this returns.
void request_close(const shell_fw::Window& window);

// Whether anything has asked the event loop to end yet.
bool exit_requested(const shell_fw::AppHandle& app);

// The files a file manager is dropping on the window, as addresses ("file:///...").
void record_dropped_uris(const shell_fw::Window& window, std::vector<std::string> uris);

// How many answers of calls sent as request bodies the window holds for their tickets.
std::size_t parked_answers(const shell_fw::Window& window);

// The running web processes below `root` (this program unless named), in no order.
std::vector<pid_t> web_processes(pid_t root = 0);

// Ends every web process of this program with SIGKILL, as the kernel's out-of-memory killer or a
// crash would; gives how many it ended.
std::size_t kill_web_processes();

// Where the toolkit takes the window's top-left corner to lie on the screen, as it places drags
// over the window; none before the window is on the X server.
std::optional<shell_fw::PhysicalPosition> toolkit_position(const shell_fw::Window& window);

// Whether a tooltip shows in any window of the program.
bool tooltip_shown(const shell_fw::AppHandle& app);

// The question box (ask_yes_no) on screen: the icon names of the pictures it shows, in the order
// they are laid out; none when no box shows.
std::optional<std::vector<std::string>> question_box_icons(const shell_fw::AppHandle& app);
// Answers the question box on screen as a click on Yes or No would; false when none shows.
bool answer_question_box(const shell_fw::AppHandle& app, bool yes);

// The file dialog on screen: the folder it shows, or an empty text when it shows no folder (its
// list of recent files); none when no dialog shows.
std::optional<std::string> file_dialog_folder(const shell_fw::AppHandle& app);
// Cancels the file dialog on screen; false when none shows.
bool cancel_file_dialog(const shell_fw::AppHandle& app);

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// The window's pixels as the screen shows them.
Result<Image, shell_fw::WindowError> capture(const shell_fw::Window& window);

// Keeps what the toolkit draws of the window when the X server first maps it: the first frame the
// screen shows of it. Call it before the window first shows (the set-up hook may).
void keep_first_shown_frame(const shell_fw::Window& window);
// That frame; none before the window was first mapped.
std::optional<Image> first_shown_frame(const shell_fw::Window& window);
// How many colours the picture holds, counted up to `enough`: a blank window holds one.
std::size_t colour_count(const Image& image, std::size_t enough = 3);

// Makes the accessible of the window's web view, as a reader of the desktop (a screen reader)
// does when it looks at the program; whether the web view's accessible names the window's own as
// its parent.
void make_view_accessible(const shell_fw::Window& window);
bool view_accessible_in_window(const shell_fw::Window& window);

// The web engine's hardware-acceleration policy of the window's web view (a
// WebKitHardwareAccelerationPolicy value); none when the window is gone.
std::optional<int> hardware_acceleration_policy(const shell_fw::Window& window);
bool write_png(const Image& image, const std::string& path);

struct ScriptError {
    std::string message;
};

// Runs `body` as the body of an async function in the window's page and gives its result as
// JSON text ("undefined" for none), or the error's text. Waits at most `timeout`.
Result<std::string, ScriptError> run_script(const shell_fw::Window& window, std::string body,
                                            std::chrono::milliseconds timeout);

// A text handed to a script as the value of a name in its scope.
struct ScriptArgument {
    std::string name;
    std::string value;  // UTF-8
};

// As run_script, with `arguments` in the body's scope, for a body whose result is a string: that
// string as it is. A megabyte text goes in and out as a value, never as script source to parse
// or as JSON to escape and read back.
Result<std::string, ScriptError> run_script_for_text(const shell_fw::Window& window,
                                                     std::string body,
                                                     const std::vector<ScriptArgument>& arguments,
                                                     std::chrono::milliseconds timeout);

// Calls `command` with `args` (an object) as the window's page does once its isolation frame has
// sealed the call: the same permission check by the window's label and page, the same invoke
// handler, and the answer's text as the page's bridge receives it ({"ok":true,"value":...} or
// {"error":...,"ok":false}). Only the carrying of the call into the page and its answer out is
// left out. Waits at most `timeout`.
Result<std::string, ScriptError> call_as_page(const shell_fw::Window& window, std::string command,
                                              nlohmann::json args,
                                              std::chrono::milliseconds timeout);

}  // namespace velmir::test
