#pragma once
// The whole agent driven by a test, as it runs on a person's desktop: a development engine
// (velmir-engine serve --dev, against the test gateway) in a folder of its own, and beside it, as
// velmir-agent, the agent's own start-up with a control channel on standard input
// (agent_driver_main.cpp), on a private Xvfb display, with the test dashboard in its settings.
//
//     test::AgentDriver driver(gateway());
//     const auto status = driver.run("get_status");            // {"ok":true,"value":{...}}
//     const auto token = driver.value("encrypt_text", {{"text", "hi"}, {"groupId", id}});
//     driver.capture("main", "main.png");
//
// Each program's sanitizer report goes to a file of the folder; ending the driver prints each one
// and fails the current test with any but a report of leaks alone.
//
// Answers are ordered JSON: the members in the order the page received them. A request the
// driver cannot carry out (no such window, no answer in time, a picture that never settles)
// throws std::runtime_error, which fails the test with its text.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "test_gateway.hpp"

namespace velmir::test {

struct AgentDriverOptions {
    std::vector<std::string> arguments;    // the agent's command line after its path
    std::vector<std::string> environment;  // "NAME=value", added to the agent's own
    bool engine = true;                    // false: no engine runs beside the agent
    std::string first_window = "main";     // the window whose page the start waits for
    // The engine is stopped (SIGSTOP) once it has started, before the agent starts: what the
    // agent asks of it waits, as on a loaded computer, until resume_engine().
    bool engine_held = false;
    // Run on the driver's display before the agent starts: a window manager started only after
    // the agent's first window takes the focus from it as it starts.
    std::function<void()> before_agent;
};

class AgentDriver {
  public:
    using Options = AgentDriverOptions;

    // Starts both (the engine first) and waits until the main window shows its page. The
    // gateway's certificate is trusted through the environment from here on.
    explicit AgentDriver(const TestGateway& gateway, Options options = {});
    ~AgentDriver();
    AgentDriver(const AgentDriver&) = delete;
    AgentDriver& operator=(const AgentDriver&) = delete;

    // A command called by the page of `window` exactly as the page calls it (isolation frame,
    // permission table, dispatcher): {"ok":true,"value":...} or {"ok":false,"error":...}. A call
    // the isolation frame refuses never settles: it throws once `timeout` has passed.
    nlohmann::ordered_json run(std::string_view command,
                               const nlohmann::json& args = nlohmann::json::object(),
                               std::string_view window = "main",
                               std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // The same, answered later: for calls that wait while the test acts (a browser sign-in, a
    // file run to cancel).
    std::future<nlohmann::ordered_json> start(
        std::string_view command, const nlohmann::json& args = nlohmann::json::object(),
        std::string_view window = "main",
        std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // run()'s value; throws with the answer when the command failed.
    nlohmann::ordered_json value(std::string_view command,
                                 const nlohmann::json& args = nlohmann::json::object(),
                                 std::string_view window = "main");

    // Until the window shows with its page loaded.
    void wait_window(std::string_view window);
    // Until the script expression `condition` is true in the window's page.
    void wait_for(std::string_view window, const std::string& condition);
    // "tools" or "dock", made with the agent's own settings (or shown), then as wait_window.
    void open_window(std::string_view window);
    // [{label, visible, focused, x, y, width, height, xid}] of the agent's open windows.
    nlohmann::json windows();
    // The window as the screen shows it (what lies above it too) once it holds still, as a PNG.
    void capture(std::string_view window, const std::string& png_path);
    // The files dropped on the window as a file manager drops them: the web view records their
    // addresses, and the page receives the drop of files of those names, which its own handler
    // posts. (The web engine here hands a page no files of a drop from another program, so the
    // drop event itself is made in the page.)
    void drop_files(std::string_view window, const std::vector<std::string>& paths);
    // `body` run as an async function in the window's page: its result.
    nlohmann::json script(std::string_view window, const std::string& body);
    // The agent's own email sign-in at the test dashboard, its session stored as a sign-in stores
    // it: the account's user id. Throws when the sign-in fails.
    std::string sign_in(std::string_view email, std::string_view password);
    // Kills the web processes of the agent's pages, as a crash or the memory limit ends them:
    // how many were killed.
    std::size_t kill_web_processes();
    // What the session tells the pages now.
    nlohmann::ordered_json session();

    // Any request of the channel (see agent_driver_main.cpp); its answer without "id".
    nlohmann::ordered_json request(nlohmann::json request);

    // The folder holding velmir-engine, velmir-agent and the engine's identity ("identity").
    const std::string& folder() const { return folder_.path(); }
    // What the engine wrote to standard error so far.
    std::string engine_log() const;
    pid_t agent_pid() const { return agent_pid_; }
    pid_t engine_pid() const { return engine_pid_; }
    // Ends the agent (as closing standard input does) and gives its exit code; -1 when it had to
    // be killed (SIGTERM, then SIGKILL, each held off while it writes a sanitizer report).
    int quit();
    // Stops the engine as Ctrl+C does; the agent stays.
    void stop_engine();
    // Lets an engine held by Options::engine_held go on.
    void resume_engine();

  private:
    void start_both(const TestGateway& gateway, const Options& options);
    // Both ended; each sanitizer report either wrote (to "asan.<program>.<pid>" in the folder)
    // printed, and failed as a fault of the current test unless it reports leaks alone.
    void end_both();
    std::future<nlohmann::ordered_json> send(nlohmann::json request);
    void read_answers();

    Desktop desktop_;
    TempFolder folder_;
    pid_t engine_pid_ = -1;
    pid_t agent_pid_ = -1;
    int to_agent_ = -1;
    int from_agent_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::map<std::uint64_t, std::promise<nlohmann::ordered_json>> waiting_;
    std::uint64_t next_id_ = 1;
    std::promise<void> ready_;
    std::optional<int> exit_code_;
};

// A later launch of `program` (the agent itself) with these arguments, as a file manager's action
// starts it: it hands them to the running agent found in $XDG_RUNTIME_DIR and ends. It runs in
// `folder` when one is given (as a terminal's launch runs in the terminal's folder), else in this
// process's. Throws unless it ends with 0.
void launch_agent_again(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& folder = {});

// The program the driver runs as velmir-agent, for a test that starts the agent's own helper
// modes from its own process.
// A file's "file://" address: every byte but letters, digits and "/-._~" escaped.
std::string file_uri(const std::filesystem::path& path);

std::string agent_driver_program();

// A file's whole content; empty when it cannot be read.
std::string read_file(const std::string& path);
// The text a base64url string holds, or "<not base64url>" when it holds none.
std::string text_of_b64url(const std::string& encoded);

}  // namespace velmir::test
