#pragma once
// The layers as an assist worker holds them, on the test's own thread: the test desktop, the
// worker's display and main context, the window in front and the selection probe. One set per
// test program, like the desktop itself.

#include <glib.h>

#include <chrono>
#include <deque>
#include <memory>

#include "atspi_selection_probe.hpp"
#include "desktop/desktop_display.hpp"
#include "desktop/foreground_window.hpp"
#include "test_desktop.hpp"

namespace velmir::test {

struct WorkerThreadLayers {
    static WorkerThreadLayers& shared() {
        static WorkerThreadLayers layers;
        return layers;
    }

    WorkerThreadLayers()
        : desktop(TestDesktop::shared()),
          context(g_main_context_new()),
          display(desktop::DesktopDisplay::open()),
          foreground(desktop::make_x11_foreground_window(*display)) {
        probe = make_probe(getpid());
    }
    ~WorkerThreadLayers() {
        probe.reset();
        g_main_context_unref(context);
    }

    // A probe of its own on the shared context, reporting into `events`.
    std::unique_ptr<desktop::AtspiSelectionProbe> make_probe(pid_t own_pid) {
        auto made = desktop::make_atspi_selection_probe(
            *foreground, context, [this](desktop::AccessEvent event) { events.push_back(event); },
            own_pid);
        return std::unique_ptr<desktop::AtspiSelectionProbe>(
            dynamic_cast<desktop::AtspiSelectionProbe*>(made.release()));
    }

    // Runs the worker's main context for that long.
    void pump(std::chrono::milliseconds how_long) {
        const auto deadline = std::chrono::steady_clock::now() + how_long;
        while (std::chrono::steady_clock::now() < deadline) {
            while (g_main_context_iteration(context, FALSE)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Runs the context until `event` was reported (true), at most `limit`.
    bool wait_for(desktop::AccessEvent event, std::chrono::milliseconds limit) {
        return eventually(
            [&] {
                while (g_main_context_iteration(context, FALSE)) {
                }
                for (const auto seen : events) {
                    if (seen == event) return true;
                }
                return false;
            },
            limit);
    }

    TestDesktop& desktop;
    GMainContext* context;
    std::unique_ptr<desktop::DesktopDisplay> display;
    std::unique_ptr<desktop::ForegroundWindow> foreground;
    std::deque<desktop::AccessEvent> events;
    std::unique_ptr<desktop::AtspiSelectionProbe> probe;
};

}  // namespace velmir::test
