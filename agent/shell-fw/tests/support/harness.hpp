#pragma once
// Runs a framework app under a private X display: the app's event loop on the test's main
// thread, the test's steps on a thread of their own, as a program's jobs would call the app.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell-fw/app.hpp"
#include "test_hooks.hpp"
#include "xvfb_display.hpp"

namespace velmir::test {

// A temporary folder that goes with the test.
class TempFolder {
  public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();
    const std::string& path() const noexcept { return path_; }

  private:
    std::string path_;
};

// The test pages, the test isolation frame and a permission table of the tests: "echo", "later"
// and "answer" from "main" and "second", "guarded" from "other" only, "missing" from "main" (no
// handler knows it).
shell_fw::AppContext test_context(bool main_visible = false);

// Runs `app`; `steps` run on their own thread once the event loop runs, and the app exits with 0
// after them unless they ended it. Gives what App::run gave.
Result<int, shell_fw::RunError> run_with_steps(
    shell_fw::App& app, const std::function<void(const shell_fw::AppHandle&)>& steps);

// Waits until `condition`, a script expression, is true in the window's page.
bool wait_for_script(const shell_fw::Window& window, const std::string& condition,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Waits until the test page has run its own script and has the bridge.
bool wait_for_page(const shell_fw::Window& window,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Starts `promise`, a script expression, in the page; settled() then tells how it settled:
// {"ok": value}, {"error": error}, or null while it has not.
void start_call(const shell_fw::Window& window, const std::string& name,
                const std::string& promise);
std::string settled(const shell_fw::Window& window, const std::string& name);

// JSON text parsed, for comparing answers whatever the order of their members.
nlohmann::json json(const std::string& text);

// Evaluates an async function body in the page; the JSON text of its result, or "error: ...".
std::string script(const shell_fw::Window& window, const std::string& body,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace velmir::test

namespace velmir::test {

// Polls `condition` every 20 ms until it holds or `timeout` passes. The limits are far above what
// a step takes: they only end a test that would otherwise hang, on a loaded machine too.
template <class F>
bool wait_until(F condition, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A toolkit environment and display for one test: call first in every test that makes an app.
struct Desktop {
    TempFolder home;
    XvfbDisplay display;
    Desktop();
};

}  // namespace velmir::test
