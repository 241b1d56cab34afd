#pragma once
// The layers as an assist worker holds them, on the test's own thread: the test desktop, the
// worker's display and main context, the window in front and the selection probe, in this process
// and in a probe process. One set per test program, like the desktop itself.

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "atspi_selection_probe.hpp"
#include "desktop/desktop_display.hpp"
#include "desktop/foreground_window.hpp"
#include "desktop/probe_process.hpp"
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
        process = make_process_probe(getpid());
    }
    ~WorkerThreadLayers() {
        process.reset();
        probe.reset();
        g_main_context_unref(context);
    }

    // The program the tests start as the probe process, built beside this one.
    static std::string probe_program() {
        return (std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                "velmir_probe_process_for_tests")
            .string();
    }

    // A probe process of its own on the shared context, reporting into `process_events`.
    std::unique_ptr<desktop::SelectionProbe> make_process_probe(pid_t own_pid) {
        return desktop::make_probe_process(
            context, [this](desktop::AccessEvent event) { process_events.push_back(event); },
            own_pid, probe_program());
    }

    // A probe of its own on the shared context, reporting into `events`.
    std::unique_ptr<desktop::AtspiSelectionProbe> make_probe(pid_t own_pid) {
        auto made = desktop::make_atspi_selection_probe(
            *foreground, context, [this](desktop::AccessEvent event) { events.push_back(event); },
            own_pid);
        return std::unique_ptr<desktop::AtspiSelectionProbe>(
            dynamic_cast<desktop::AtspiSelectionProbe*>(made.release()));
    }

    // Dispatches what has come in for the worker's main context, without waiting.
    void run_pending() {
        while (g_main_context_iteration(context, FALSE)) {
        }
    }

    // Runs the worker's main context for that long: for what a person's timing is part of (a
    // key held down), never to wait for a state.
    void pump(std::chrono::milliseconds how_long) {
        const auto deadline = std::chrono::steady_clock::now() + how_long;
        while (std::chrono::steady_clock::now() < deadline) {
            run_pending();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Runs the context until `event` was reported into `seen_events` (true), at most `limit`.
    bool wait_for(desktop::AccessEvent event, std::chrono::milliseconds limit,
                  const std::deque<desktop::AccessEvent>& seen_events) {
        return eventually(
            [&] {
                run_pending();
                return std::find(seen_events.begin(), seen_events.end(), event) !=
                       seen_events.end();
            },
            limit);
    }

    // Runs the context and asks `ask` until it answers `wanted`, at most `limit`; its last
    // answer. What a test did to a window reaches a probe through the accessibility bus in the
    // bus's own time: a test asks for the state it checks until it is there, never after a
    // fixed time.
    template <class Ask, class Wanted>
    auto settled(Ask ask, const Wanted& wanted,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        decltype(ask()) answer{};
        eventually(
            [&] {
                run_pending();
                answer = ask();
                return answer == wanted;
            },
            limit);
        return answer;
    }

    // The focused selection's whole text as `probe` reads it now; empty when it offers none.
    static std::string focused_selection(desktop::SelectionProbe& probe) {
        const std::vector<std::string> nothing_blocked;
        const auto target = probe.probe_and_read_focused_selection(nothing_blocked, 1'048'577);
        if (!target || !target->text) return {};
        return std::string(std::string_view(*target->text));
    }

    TestDesktop& desktop;
    GMainContext* context;
    std::unique_ptr<desktop::DesktopDisplay> display;
    std::unique_ptr<desktop::ForegroundWindow> foreground;
    std::deque<desktop::AccessEvent> events;
    std::deque<desktop::AccessEvent> process_events;
    std::unique_ptr<desktop::AtspiSelectionProbe> probe;
    std::unique_ptr<desktop::SelectionProbe> process;
};

}  // namespace velmir::test
