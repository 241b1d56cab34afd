#pragma once
// What the assist worker is built from: the desktop's layers and the rest of the agent, each
// replaceable by a test's stand-in, and the clock its parts share.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>

#include "assist/assist_ports.hpp"
#include "assist/view_board.hpp"
#include "desktop/clipboard_owner.hpp"
#include "desktop/foreground_window.hpp"
#include "desktop/global_hotkeys.hpp"
#include "desktop/key_input.hpp"
#include "desktop/selection_probe.hpp"

namespace velmir::agent::assist {

using Clock = std::chrono::steady_clock;

// The desktop as the worker reaches it; every layer lives on the worker's thread.
struct WorkerLayers {
    desktop::SelectionProbe* probe = nullptr;
    desktop::ForegroundWindow* foreground = nullptr;
    desktop::ClipboardOwner* clipboard = nullptr;
    desktop::KeyInput* keys = nullptr;
    desktop::GlobalHotkeys* hotkeys = nullptr;
};

struct WorkerDeps {
    std::shared_ptr<AssistCores> cores;
    AssistPrefsPort* prefs = nullptr;
    ViewBoard* board = nullptr;
    PopupWindow* popup = nullptr;
    JobStarter start_job = start_job_thread;
    std::function<Clock::time_point()> now = Clock::now;
    std::function<void(std::chrono::milliseconds)> sleep;
    pid_t own_pid = 0;
};

}  // namespace velmir::agent::assist
