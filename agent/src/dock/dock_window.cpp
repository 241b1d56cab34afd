/*
 * Shows, hides and places the Dock and remembers where it was put. apply_dock_window follows the
 * stored preferences; a detached watcher thread then waits until moves go quiet, pulls the Dock
 * inside a work area and stores its corner for the next showing. The two sides meet in one
 * DockMoveRecord, with last_move under its mutex and watcher_running as an atomic flag. A separate
 * check shows the main window again when the Dock or the assist is turned off and no other way to
 * the app is left.
 */
#include "dock/dock_window.hpp"

#include <memory>
#include <thread>

#include "assist/assist_hub.hpp"
#include "dock/dock_panels.hpp"
#include "dock/tools_window.hpp"
#include "window_table.hpp"

namespace velmir::agent::dock {

std::optional<app::WorkArea> monitor_work_area_at(const shell_fw::AppHandle& app,
                                                  shell_fw::PhysicalPosition point) {
    auto monitor = shell_fw::monitor_at(app, point);
    if (!monitor) return std::nullopt;
    return app::work_area_of(monitor->work_area);
}

std::optional<app::WorkArea> primary_work_area(const shell_fw::AppHandle& app) {
    auto monitor = shell_fw::primary_monitor(app);
    if (!monitor) return std::nullopt;
    return app::work_area_of(monitor->work_area);
}

namespace {

std::optional<shell_fw::Window> create_dock_window(const shell_fw::AppHandle& app) {
    auto created = app.create_window(window_settings(AgentWindow::Dock));
    if (!created) return std::nullopt;
    const auto panels = app.state<DockPanels>();
    if (panels->install_file_drop) panels->install_file_drop(app, *created);
    app.on_menu_event(on_dock_menu_event);
    return std::move(*created);
}

// The window manager reports no move for a window's first placement: the watcher is started
// here, as every later move of the Dock starts it, so that the first place is saved too.
void note_dock_placed(const shell_fw::AppHandle& app) {
    DockMoveRecord& record = dock_move_record();
    {
        std::lock_guard lock(record.mutex);
        record.last_move = platform::system_monotonic_clock().now();
    }
    // exchange gives the old value, so only the caller that turns the flag from false to true
    // starts a thread. A watcher still waiting picks up the time stored above instead.
    if (!record.watcher_running.exchange(true)) std::thread(watch_dock_position, app).detach();
}

}  // namespace

void apply_dock_window(const shell_fw::AppHandle& app, const assist::AssistStore& store) {
    const assist::AssistPrefs prefs = store.prefs();
    auto dock = app.get_window(window_label(AgentWindow::Dock));
    if (!prefs.dock) {
        if (dock) dock->hide();
        return;
    }
    if (!dock) dock = create_dock_window(app);
    if (!dock) return;
    const auto scale = dock->scale_factor();
    // The corner is reckoned in physical pixels, so the logical size is scaled first; an
    // unreadable scale counts as 1.
    const int size = scale ? app::physical_length(kDockSize, *scale) : kDockSize;
    shell_fw::PhysicalPosition corner{100, 100};
    std::optional<app::WorkArea> saved_area;
    // A saved place counts only when both coordinates are there and some monitor holds that point.
    // If its monitor is gone, the Dock goes to the primary one's corner, and with no primary
    // monitor it stays at 100, 100.
    if (prefs.dock_x && prefs.dock_y)
        saved_area = monitor_work_area_at(app, {*prefs.dock_x, *prefs.dock_y});
    if (saved_area) {
        corner = app::clamp_window({*prefs.dock_x, *prefs.dock_y}, {size, size}, *saved_area);
    } else if (auto primary = primary_work_area(app)) {
        corner = dock_corner(*primary, size);
    }
    dock->set_inner_size({kDockSize, kDockSize});
    dock->set_position(corner);
    dock->show();
    note_dock_placed(app);
}

void start_desktop_assist(const shell_fw::AppHandle& app) {
    assist::AssistStore& store = app.state<assist::AssistHub>()->store();
    // The store lives as long as the app: it holds the app weakly.
    store.on_change([core = std::weak_ptr(app.core())](const assist::AssistPrefs& before,
                                                       const assist::AssistPrefs& after) {
        // Only a change from on to off counts: turning the Dock off while the assist stays on
        // does, turning either one on does not.
        const bool way_gone = (before.dock && !after.dock) || (before.enabled && !after.enabled);
        if (auto held = core.lock(); held && way_gone) keep_a_way_back(shell_fw::AppHandle(held));
    });
    apply_dock_window(app, store);
}

void wait_for_quiet_moves(DockMoveRecord& record, const platform::MonotonicClock& clock,
                          const std::function<void(std::chrono::milliseconds)>& sleep) {
    for (;;) {
        sleep(kDockWatchStep);
        // The lock is taken after the sleep and released at the end of each round, so moves can be
        // noted while the watcher sleeps.
        std::lock_guard lock(record.mutex);
        if (!record.last_move) return;
        const auto now = clock.now();
        // A move stamped later than `now` is not quiet yet, and neither is one younger than
        // kDockQuiet: each new move starts the quiet time again.
        if (*record.last_move <= now && now - *record.last_move >= kDockQuiet) return;
    }
}

void watch_dock_position(const shell_fw::AppHandle& app) {
    DockMoveRecord& record = dock_move_record();
    const platform::MonotonicClock& clock = platform::system_monotonic_clock();
    const auto sleep = [](std::chrono::milliseconds step) { std::this_thread::sleep_for(step); };
    // A Dock the window manager has not placed yet reads as the screen's corner. On a loaded
    // desktop the placement comes late, and the window manager reports it as no move: the
    // watcher waits for it as for a move, for a while.
    std::optional<shell_fw::Window> dock;
    for (int check = 0;; ++check) {
        wait_for_quiet_moves(record, clock, sleep);
        dock = app.get_window(window_label(AgentWindow::Dock));
        // A missing window reads as not placed here, and the test below then ends the watcher at
        // once.
        const auto placed = dock ? dock->is_placed() : Result<bool, shell_fw::WindowError>(false);
        if (placed.ok() && *placed) break;
        // With a limit of 3, checks 0 and 1 would go round again and check 2 would give up. Each
        // way out must clear the flag, or no later move could start a watcher.
        if (!dock || !placed.ok() || check + 1 >= kDockPlacementChecks) {
            record.watcher_running.store(false);
            return;
        }
        std::lock_guard lock(record.mutex);
        // Stamping the present as a move makes the next round wait a whole quiet time before it
        // looks again.
        record.last_move = clock.now();
    }
    // Cleared before the place is read: a move from here on starts the next watcher.
    record.watcher_running.store(false);
    const auto position = dock->outer_position();
    const auto size = dock->outer_size();
    if (!position || !size) return;
    // The centre picks the monitor, not the corner: a Dock 60 wide at x = -20 has its centre at
    // 10, so it belongs to the screen that starts at 0. A negative size counts as 0.
    const shell_fw::PhysicalPosition centre{position->x + std::max(size->width, 0) / 2,
                                            position->y + std::max(size->height, 0) / 2};
    auto area = monitor_work_area_at(app, centre);
    // A centre on no monitor falls back to the primary one, and the clamp below brings the Dock
    // there.
    if (!area) area = primary_work_area(app);
    if (!area) return;
    const shell_fw::PhysicalPosition inside = app::clamp_window(*position, *size, *area);
    if (inside != *position) dock->set_position(inside);

    assist::AssistStore& store = app.state<assist::AssistHub>()->store();
    const assist::AssistPrefs prefs = store.prefs();
    // Every showing starts a watcher, even when the Dock has not moved; an unchanged place ends
    // here without an update of the store.
    if (prefs.dock_x == inside.x && prefs.dock_y == inside.y) return;
    // Sets just the two coordinates on the value handed in, rather than writing back the older
    // copy in `prefs`.
    store.update([&](assist::AssistPrefs& next) {
        next.dock_x = inside.x;
        next.dock_y = inside.y;
    });
}

// A Dock whose visibility cannot be read does not count as a way back, and the assist counts only
// when it is both enabled and running.
bool dock_or_assist_is_on(const shell_fw::AppHandle& app) {
    const assist::AssistStore& store = app.state<assist::AssistHub>()->store();
    const assist::AssistPrefs prefs = store.prefs();
    // A Dock turned off counts as gone though its window may not be hidden yet.
    if (auto dock = prefs.dock ? app.get_window(window_label(AgentWindow::Dock)) : std::nullopt) {
        const auto visible = dock->is_visible();
        if (visible && *visible) return true;
    }
    return prefs.enabled && store.flags().running;
}

void keep_a_way_back(const shell_fw::AppHandle& app) {
    // The task holds its own copy of the handle, since it may run after the caller has returned.
    // The checks are made inside it, on the state at that moment.
    app.run_on_main([app] {
        auto main = find_main_window(app);
        // With no main window, or one whose visibility cannot be read, nothing is shown: both are
        // treated as if it were visible.
        const auto visible = main ? main->is_visible() : Result<bool, shell_fw::WindowError>(true);
        if (!visible || *visible) return;
        if (dock_or_assist_is_on(app) || app.tray_host_available()) return;
        show_main_window(app);
    });
}

// The ids are matched as text in on_dock_menu_event, so the two must change together; an id
// unknown there does nothing.
shell_fw::Menu dock_menu() {
    return {{{"dock-tools", "Encrypt / Decrypt", true},
             {"dock-open", "Open Velmir", true},
             {"dock-settings", "Settings", true},
             {"dock-hide", "Hide the Dock", true}}};
}

void on_dock_menu_event(const shell_fw::AppHandle& app, std::string_view item_id) {
    if (item_id == "dock-tools") {
        toggle_tools_window(app);
    } else if (item_id == "dock-open") {
        show_main_with_event(app, DomEvent::OpenTools);
    } else if (item_id == "dock-settings") {
        show_main_with_event(app, DomEvent::OpenSettings);
    } else if (item_id == "dock-hide") {
        // The worker does not care where the Dock is: nothing is sent to it.
        assist::AssistStore& store = app.state<assist::AssistHub>()->store();
        // The preference goes off first, because apply_dock_window reads it back from the store to
        // decide whether to hide the window.
        store.update([](assist::AssistPrefs& prefs) { prefs.dock = false; });
        apply_dock_window(app, store);
    }
}

}  // namespace velmir::agent::dock
