#pragma once
// The Dock: a small round button window floating over the desktop while the `dock` preference is
// on, never taking the focus. It is placed from its saved corner (or 16 pixels in from the work
// area's bottom-right corner), pulled back into the work area after it was moved, and its place
// saved once its moves pause for 400 ms.

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "assist/assist_store.hpp"
#include "dock/placement.hpp"
#include "platform/monotonic_clock.hpp"
#include "shell-fw/app.hpp"
#include "window_events.hpp"

namespace velmir::agent::dock {

inline constexpr auto kDockQuiet = std::chrono::milliseconds(400);
inline constexpr auto kDockWatchStep = std::chrono::milliseconds(150);
// How many quiet pauses the watcher waits for the window manager to place a new Dock (about 10 s).
inline constexpr int kDockPlacementChecks = 25;

// The work area of the monitor holding the point; none off every monitor.
std::optional<app::WorkArea> monitor_work_area_at(const shell_fw::AppHandle& app,
                                                  shell_fw::PhysicalPosition point);
std::optional<app::WorkArea> primary_work_area(const shell_fw::AppHandle& app);

// Shows and places the Dock when the preferences say so (creating it the first time), else
// hides it. Writes nothing.
void apply_dock_window(const shell_fw::AppHandle& app, const assist::AssistStore& store);

// Waits, in steps of `step`, until no move is recorded or the last one is `quiet` old. A move
// recorded in the future (the clock went back) keeps it waiting.
void wait_for_quiet_moves(DockMoveRecord& record, const platform::MonotonicClock& clock,
                          const std::function<void(std::chrono::milliseconds)>& sleep);

// The watcher's body: waits for quiet, pulls the Dock into its work area and saves its place.
void watch_dock_position(const shell_fw::AppHandle& app);

// Desktop Assist at start-up, from the set-up hook: the Dock as the preferences say, before
// the worker starts.
void start_desktop_assist(const shell_fw::AppHandle& app);

// Whether the Dock is on and shows, or Desktop Assist is on and running: from either the user
// brings the main window back (the Dock's menu, the popup's settings). Window thread.
bool dock_or_assist_is_on(const shell_fw::AppHandle& app);

// Where no tray host shows the tray, the Dock and Desktop Assist are the only ways back to a
// hidden main window but a later launch. Called once one of them may have gone (the Dock hidden,
// Desktop Assist turned off): a hidden main window with none left shows again, so that the agent
// never runs on with nothing on screen to reach it or end it by. Any thread; the window thread
// looks, after what is queued before.
void keep_a_way_back(const shell_fw::AppHandle& app);

// The Dock's menu: its items and what a chosen one does.
shell_fw::Menu dock_menu();
void on_dock_menu_event(const shell_fw::AppHandle& app, std::string_view item_id);

}  // namespace velmir::agent::dock
