/*
 * Turns one entry of the window table into the settings the framework takes, with the entry's
 * style alone deciding the frame, resizing, transparency, stacking, taskbar and shadow flags.
 */
#include "window_table.hpp"

#include "shell-fw/window.hpp"

namespace velmir::agent {

shell_fw::WindowSettings window_settings(AgentWindow window, std::optional<int> height) {
    const WindowEntry& entry = window_entry(window);
    shell_fw::WindowSettings settings;
    settings.label = entry.label;
    settings.page = entry.page;
    settings.title = entry.title;
    // The tools entry's own height is 0, so a caller has to give one: 300 makes it 340 by 300.
    settings.inner_size = {entry.width, height.value_or(entry.height)};
    // Main gets 420 by 520; the other entries hold 0 here and set no least size.
    if (entry.min_width > 0 && entry.min_height > 0) {
        settings.min_inner_size = shell_fw::LogicalSize{entry.min_width, entry.min_height};
    }
    settings.visible = false;
    const bool framed = entry.style == WindowStyle::Framed;
    settings.resizable = framed;
    settings.maximizable = framed;
    settings.minimizable = framed;
    settings.decorations = framed;
    settings.transparent = !framed;
    settings.always_on_top = !framed;
    settings.taskbar = framed;
    settings.shadow = framed;
    settings.focusable = entry.focusable;
    settings.focus_on_show = entry.focus_on_show;
    return settings;
}

}  // namespace velmir::agent
