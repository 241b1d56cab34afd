#include "assist/front_windows.hpp"

#include <algorithm>
#include <utility>

#include "desktop/program_names.hpp"

namespace velmir::agent::assist {
namespace {

using namespace std::chrono_literals;

// How long the window manager may take to hand the focus to a window it was asked to: the popup,
// or the text's window again once the popup is gone. A busy window manager answers in well over
// half a second, an idle one within a few milliseconds; the wait ends as soon as the focus comes.
constexpr auto kFocusWait = 2s;

}  // namespace

FrontWindows::FrontWindows(desktop::ForegroundWindow* foreground, pid_t own_pid,
                           std::function<Clock::time_point()> now)
    : foreground_(foreground), own_pid_(own_pid), now_(std::move(now)) {}

desktop::WindowId FrontWindows::front_window() {
    return foreground_ != nullptr ? foreground_->front_window() : desktop::kNoWindow;
}

bool FrontWindows::is_own(desktop::WindowId window) {
    if (window == desktop::kNoWindow || foreground_ == nullptr) return false;
    return foreground_->process_of(window) == own_pid_;
}

// A program the user turned Desktop Assist off in gets nothing from the shortcuts either: no
// notice and, above all, no copy of its selection through the clipboard.
bool FrontWindows::is_blocked(desktop::WindowId window, const std::vector<std::string>& blocked) {
    if (window == desktop::kNoWindow || foreground_ == nullptr) return false;
    const pid_t pid = foreground_->process_of(window);
    if (pid <= 0) return false;
    const auto program = desktop::program_name_of(pid);
    if (!program) return false;
    const auto name = desktop::normalize_program_name(*program);
    if (!name) return false;
    return std::find(blocked.begin(), blocked.end(), *name) != blocked.end();
}

desktop::ScreenRect FrontWindows::mouse_rect() {
    std::optional<desktop::ScreenPoint> at;
    if (foreground_ != nullptr) at = foreground_->pointer();
    if (!at) return {200, 200, 201, 216};
    return {at->x, at->y, at->x + 1, at->y + 16};
}

void FrontWindows::refocus(desktop::WindowId window) {
    if (window == desktop::kNoWindow || foreground_ == nullptr) return;
    if (front_window() != window) (void)foreground_->bring_to_front(window);
}

bool FrontWindows::ask_front(desktop::WindowId window) {
    return foreground_ != nullptr && foreground_->ask_front(window);
}

// The window manager gives the popup the focus a moment after it was asked: until then the
// program the text came from is still in front, and a tick would take that for the user going
// back to it (ending a picker, turning a menu back into a shield).
bool FrontWindows::await_own_front() {
    if (foreground_ == nullptr) return false;
    return foreground_->await_front([this](desktop::WindowId window) { return is_own(window); },
                                    kFocusWait);
}

// The text's window gets the focus back from the window manager on its own time once the popup
// is gone (asked at the pick, or now): until then the popup is still in front, or no window is
// (the popup hidden with the focus, the window manager yet to pick the next one). Neither says
// where the user is, and the wait goes on; only another program's window in front does.
bool FrontWindows::await_text_window(desktop::WindowId window) {
    if (foreground_ == nullptr) return false;
    const Clock::time_point deadline = now_() + kFocusWait;
    bool asked = false;
    for (;;) {
        if (foreground_->holds_front(window)) return true;
        const desktop::WindowId front = front_window();
        if (front != window && front != desktop::kNoWindow && !is_own(front)) return false;
        if (!asked && front != window) asked = foreground_->ask_front(window);
        const Clock::time_point now = now_();
        if (now >= deadline) return false;
        (void)foreground_->await_front(
            [front](desktop::WindowId seen) { return seen != front; },
            std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    }
}

}  // namespace velmir::agent::assist
