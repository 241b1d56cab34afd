#pragma once
// The worker thread "velmir-assist" and the parts of the agent it runs on: the real cores, the
// popup window, the start from the app's set-up.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "assist/assist_hub.hpp"
#include "assist/assist_ports.hpp"
#include "shell-fw/app.hpp"

namespace velmir::agent {
struct AppState;
}

namespace velmir::agent::assist {

// The account through the session store, the groups from the dashboard's workspace.
std::shared_ptr<AssistCores> make_agent_cores(std::shared_ptr<AppState> state);

// The "assist" window through the app's window framework.
std::unique_ptr<PopupWindow> make_shell_popup(shell_fw::AppHandle app);

struct WorkerStart {
    std::shared_ptr<AssistHub> hub;
    std::shared_ptr<AssistCores> cores;
    std::shared_ptr<PopupWindow> popup;
    pid_t own_pid = getpid();
    // The program started as the selection probe's process: the agent itself.
    std::string probe_program = "/proc/self/exe";
    // For tests: runs on the worker thread just before its start report, so that a test can hold
    // the report back for as long as its case needs.
    std::function<void()> before_report;
};

// Starts the worker thread and waits for its start report until `wait` has passed; when it came
// in time the hub's slot is filled (true), else the worker is told to end. The report goes out
// before the desktop is touched; without a display or an accessibility bus the worker ends at once
// with `running` false.
bool start_assist_worker(WorkerStart start,
                         std::chrono::milliseconds wait = std::chrono::seconds(5));

// The set-up hook's step: the worker for the app's managed hub.
void start_desktop_assist(const shell_fw::AppHandle& app);
// The agent's end, once its event loop stopped and before its windows go: the worker ends and is
// waited for.
void stop_desktop_assist(const shell_fw::AppHandle& app);

}  // namespace velmir::agent::assist
