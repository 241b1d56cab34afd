// The agent driven by a test: the agent's own start-up (settings, shared state, windows, pages,
// single-instance lock, command table) with a control channel on standard input. Never shipped;
// copied as "velmir-agent" beside a development engine (signed like the agent), it reaches that
// engine exactly as the agent does.
//
// Each line on standard input is one JSON request {"id": any, "op": ..., ...}; each is handled on
// a thread of its own, so a long call (a sign-in waiting for the browser, a file run) does not
// hold up the next request, and its one answer line carries the request's "id". Standard output
// carries nothing else: the first line is {"ready":true} once the event loop runs. A request the
// driver could not carry out answers {"id":...,"driver_error":"<why>"}. Ops:
//   run          {command, window="main", args={}, timeoutMs=60000}: the command called through
//                the page of `window` (its isolation frame, the permission table, the
//                dispatcher) exactly as the page calls it; answers {"ok":true,"value":...} or
//                {"ok":false,"error":...} as the page received them, members in their order.
//                The window must be open; a call the isolation frame refuses never settles and
//                fails when timeoutMs has passed.
//   call         {command, window="main", args={}, timeoutMs=60000}: the command called as the
//                page of `window` calls it once its isolation frame has sealed the call (the
//                permission table by the window's label and page, the dispatcher, the job pool),
//                without carrying the call into the page and its answer out; answers as the
//                page's bridge receives it: {"ok":true,"value":...} or {"error":...,"ok":false}.
//                "args" must be an object; the window must be open.
//   wait_window  {window, timeoutMs=30000}: until the window shows with its page loaded.
//   wait_for     {window, condition, timeoutMs=30000}: until the script expression `condition`
//                is true in the window's page (a view shown, a text drawn).
//   open_window  {window}: "tools" or "dock" made with the agent's own settings (or shown when it
//                exists), then as wait_window.
//   windows      {}: {"windows":[{label, visible, focused, x, y, width, height, xid}]} of those
//                open (xid 0 while the window has none).
//   capture      {window, path}: the window's pixels as the screen shows them, as a PNG file;
//                {"width","height"}.
//   script       {window, body, timeoutMs=30000}: `body` run as an async function in the page;
//                {"value": its result}.
//   drop_files   {window, uris}: files dropped on the window's web view by another program, as the
//                view records them ("file://..." addresses), for its page's drop to claim.
//   sign_in      {email, password}: the agent's own email sign-in at the dashboard, its session
//                stored as a sign-in stores it; {"user_id"} or {"ok":false,"error":...}.
//   session      {}: {"value": what the session tells the pages}.
//   engine       {engine_op, args={}, bearer=false}: one engine request from the agent's own
//                process (the engine serves some operations to the agent only), with the
//                session's token as "bearer" when asked; {"ok":true,"value":result} or the error.
//   quit         {}: the agent ends with 0 (as it does when standard input closes).
//
// The diagnosis reads its records where the test says: VELMIR_TEST_JOURNAL_PROGRAM (the reader
// program), VELMIR_TEST_JOURNAL_FILE (a journal file) and VELMIR_TEST_JOURNAL_LIMIT_MS, each when
// set. The agent itself has no such settings.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/email_sign_in.hpp"
#include "agent_main.hpp"
#include "app_context.hpp"
#include "app_state.hpp"
#include "base/whole_io.hpp"
#include "desktop/probe_process.hpp"
#include "engine_client/engine_calls.hpp"
#include "engine_request_json.hpp"
#include "json-read/json_read.hpp"
#include "shell-fw/json_write.hpp"
#include "test_hooks.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using velmir::shell_fw::AppHandle;
using velmir::shell_fw::Window;

// Room for a request or an answer of a megabyte text at once in the channel's pipes: at the
// default 64 KiB each such line crossed in a score of writes, each waiting for the other end to
// be scheduled, which on a busy machine cost more than the command it carried.
constexpr int kPipeBytes = 1 << 20;

void widen_pipe(int fd) {
    // Not a pipe, or over the system's limit: the line only crosses in more pieces.
    static_cast<void>(::fcntl(fd, F_SETPIPE_SZ, kPipeBytes));
}

// Standard output as the driver found it; the process's own standard output goes to standard
// error, so that nothing a library prints can break a line of the channel.
class Channel {
  public:
    Channel() : fd_(::dup(STDOUT_FILENO)) {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        widen_pipe(fd_);
    }

    // One line: {"id":<id>, then the members of `answer` (the JSON text of an object). The
    // answer is written where it lies, never copied to be framed.
    void write_answer(const json& id, std::string_view answer) {
        const std::string head = "{\"id\":" + id.dump() + (answer.size() > 2 ? "," : "");
        const std::string_view members = answer.substr(std::min<std::size_t>(1, answer.size()));
        write_all({std::string_view(head), members, std::string_view("\n")});
    }

    void write_line(std::string_view line) { write_all({line, std::string_view("\n")}); }

  private:
    void write_all(std::initializer_list<std::string_view> pieces) {
        std::vector<iovec> parts;
        for (const std::string_view piece : pieces) {
            // iovec's field is not const; writev only reads it.
            parts.push_back({const_cast<char*>(piece.data()), piece.size()});
        }
        std::lock_guard lock(mutex_);
        for (std::size_t first = 0; first < parts.size();) {
            const ssize_t n =
                ::writev(fd_, parts.data() + first, static_cast<int>(parts.size() - first));
            if (n <= 0) return;
            auto done = static_cast<std::size_t>(n);
            while (first < parts.size() && done >= parts[first].iov_len) {
                done -= parts[first].iov_len;
                ++first;
            }
            if (first < parts.size()) {
                parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + done;
                parts[first].iov_len -= done;
            }
        }
    }

    int fd_;
    std::mutex mutex_;
};

// The request lines of standard input, read in large blocks: a request may carry a megabyte.
class RequestLines {
  public:
    RequestLines() { widen_pipe(STDIN_FILENO); }

    // The next line without its end; none once standard input has closed (a last line without
    // an end still counts).
    std::optional<std::string> next() {
        for (;;) {
            const std::size_t end = pending_.find('\n', scanned_);
            if (end != std::string::npos) {
                scanned_ = 0;
                if (end + 1 == pending_.size()) {
                    // The usual case, a line alone in the block: it is handed over, not copied.
                    std::string line = std::move(pending_);
                    pending_.clear();
                    line.pop_back();
                    return line;
                }
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            scanned_ = pending_.size();
            const std::size_t had = pending_.size();
            pending_.resize(had + kPipeBytes);
            const auto got = velmir::read_some(
                STDIN_FILENO, {reinterpret_cast<std::uint8_t*>(pending_.data() + had), kPipeBytes});
            const std::size_t n = got ? *got : 0;
            pending_.resize(had + n);
            if (n == 0) {
                if (pending_.empty()) return std::nullopt;
                std::string line = std::move(pending_);
                pending_.clear();
                scanned_ = 0;
                return line;
            }
        }
    }

  private:
    std::string pending_;
    std::size_t scanned_ = 0;  // where the search for the line's end goes on
};

// Whether the event loop runs yet.
class Started {
  public:
    void set() {
        {
            std::lock_guard lock(mutex_);
            started_ = true;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return started_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
};

struct Failure {
    std::string why;
};

std::chrono::milliseconds timeout_of(const json& request, std::chrono::milliseconds fallback) {
    const auto it = request.find("timeoutMs");
    if (it == request.end() || !it->is_number_unsigned()) return fallback;
    return std::chrono::milliseconds(it->get<std::uint64_t>());
}

std::string text_member(const json& request, const char* key, const char* fallback = nullptr) {
    const auto it = request.find(key);
    if (it != request.end() && it->is_string()) return it->get<std::string>();
    if (fallback != nullptr) return fallback;
    throw Failure{std::string("the request needs the text \"") + key + "\""};
}

Window window_of(const AppHandle& app, const std::string& label) {
    auto window = app.get_window(label);
    if (!window) throw Failure{"no window " + label};
    return *window;
}

// A script's result as JSON text, or the failure.
std::string page_script(const Window& window, const std::string& body,
                        std::chrono::milliseconds timeout) {
    auto outcome = velmir::test::run_script(window, body, timeout);
    if (!outcome) throw Failure{"script in " + window.label() + ": " + outcome.error().message};
    return *outcome;
}

// Until the window is visible and its page has loaded with the bridge.
void wait_window(const AppHandle& app, const std::string& label,
                 std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto window = app.get_window(label)) {
            const auto visible = window->is_visible();
            if (visible && *visible) {
                auto ready = velmir::test::run_script(
                    *window,
                    "return document.readyState === 'complete' && !!window.__VELMIR_IPC__;", 5s);
                if (ready && *ready == "true") return;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw Failure{"window " + label + " did not show its page in time"};
        }
        std::this_thread::sleep_for(50ms);
    }
}

void wait_for(const AppHandle& app, const std::string& label, const std::string& condition,
              std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    wait_window(app, label, timeout);
    for (;;) {
        auto met = velmir::test::run_script(window_of(app, label),
                                            "return (" + condition + ") === true;", 5s);
        if (met && *met == "true") return;
        if (std::chrono::steady_clock::now() >= deadline) {
            throw Failure{"not in time: " + condition};
        }
        std::this_thread::sleep_for(50ms);
    }
}

const json kNoArguments = json::object();

// {"ok":...} as the page's call settled, members in the order the page received them.
std::string run_command(const AppHandle& app, const json& request) {
    const std::string label = text_member(request, "window", "main");
    const std::string command = text_member(request, "command");
    const auto given = request.find("args");
    const json& args = given != request.end() ? *given : kNoArguments;
    const auto timeout = timeout_of(request, 60s);
    // A window that is not there fails at once (wait_window waits for one to come); one that is
    // there may still be loading its page, which the call itself finds out: a page that is ready
    // costs no round trip to ask first.
    const Window window = window_of(app, label);
    if (const auto visible = window.is_visible(); !visible || !*visible) {
        wait_window(app, label, timeout);
    }
    // The page's own bridge, as the page's scripts call it. A refusal of the isolation frame is
    // an Error; its text is what the page sees. The outcome leaves the page as text: an object
    // handed out of the page would lose the order of its members on the way.
    // Texts of a megabyte pass here: the command and its arguments go in as values and the
    // outcome comes out as the page's own text, so that the driver's carrying does not outweigh
    // the command it drives. An empty text says the page is not ready for calls yet.
    static constexpr const char* kCall =
        "const ipc = window.__VELMIR_IPC__;"
        "if (document.readyState !== 'complete' || !ipc) return '';"
        "let outcome;"
        "try { outcome = {ok: true, value: await ipc.invoke(command, JSON.parse(args))}; }"
        "catch (e) {"
        "  outcome = {ok: false, error: e instanceof Error ? String(e.message) : e};"
        "}"
        "return JSON.stringify(outcome);";
    std::vector<velmir::test::ScriptArgument> arguments;
    arguments.push_back({"command", command});
    arguments.push_back({"args", std::string(velmir::shell_fw::json_text("", args))});
    for (;;) {
        auto outcome =
            velmir::test::run_script_for_text(window_of(app, label), kCall, arguments, timeout);
        if (!outcome) throw Failure{"script in " + label + ": " + outcome.error().message};
        if (!outcome->empty()) return std::move(*outcome);
        wait_window(app, label, timeout);
    }
}

// The answer's text as the page's bridge would have received it. The arguments are moved from the
// request into the call and the answer is handed back where it lies: a megabyte text is read once
// from the request line and written once to the answer line.
std::string call_command(const AppHandle& app, json& request) {
    const std::string label = text_member(request, "window", "main");
    std::string command = text_member(request, "command");
    json args = json::object();
    if (const auto given = request.find("args"); given != request.end()) {
        if (!given->is_object()) throw Failure{"the request's \"args\" is one JSON object"};
        args = std::move(*given);
    }
    auto outcome = velmir::test::call_as_page(window_of(app, label), std::move(command),
                                              std::move(args), timeout_of(request, 60s));
    if (!outcome) throw Failure{"call in " + label + ": " + outcome.error().message};
    return std::move(*outcome);
}

json window_facts(const Window& window) {
    json facts{{"label", window.label()}};
    const auto visible = window.is_visible();
    const auto focused = window.is_focused();
    const auto position = window.outer_position();
    const auto size = window.outer_size();
    facts["visible"] = visible && *visible;
    facts["focused"] = focused && *focused;
    facts["x"] = position ? position->x : 0;
    facts["y"] = position ? position->y : 0;
    facts["width"] = size ? size->width : 0;
    facts["height"] = size ? size->height : 0;
    const auto xid = window.native_handle();
    facts["xid"] = xid ? *xid : 0;
    return facts;
}

// The box of the pixels that differ between two pictures of one window, as text.
std::string changed_area(const velmir::test::Image& before, const velmir::test::Image& after) {
    if (before.width != after.width || before.height != after.height) {
        return "the size, " + std::to_string(before.width) + "x" + std::to_string(before.height) +
               " to " + std::to_string(after.width) + "x" + std::to_string(after.height);
    }
    int left = after.width;
    int top = after.height;
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < after.height; ++y) {
        for (int x = 0; x < after.width; ++x) {
            const auto at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(after.width) +
                             static_cast<std::size_t>(x)) *
                            4;
            if (std::equal(before.rgba.begin() + static_cast<std::ptrdiff_t>(at),
                           before.rgba.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           after.rgba.begin() + static_cast<std::ptrdiff_t>(at)))
                continue;
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return "none";
    return std::to_string(right - left + 1) + "x" + std::to_string(bottom - top + 1) + "+" +
           std::to_string(left) + "+" + std::to_string(top);
}

// The window's pixels once its page has painted what it shows now and three pictures 150 ms
// apart agree: before its first frame a web view is blank, and a picture taken while it
// composites a frame can hold half of the last one.
velmir::test::Image settled_picture(const Window& window) {
    page_script(window,
                "await new Promise((done) => requestAnimationFrame(() => "
                "requestAnimationFrame(done))); return 1;",
                30s);
    std::optional<velmir::test::Image> last;
    std::string changed = "no two pictures";
    int same = 0;
    for (int attempt = 0; attempt < 200; ++attempt) {
        auto image = velmir::test::capture(window);
        if (!image) throw Failure{"window " + window.label() + " could not be captured"};
        same = last && last->rgba == image->rgba ? same + 1 : 0;
        if (same == 2) return std::move(*image);
        if (last) changed = changed_area(*last, *image);
        last = std::move(*image);
        std::this_thread::sleep_for(150ms);
    }
    // Where the pictures kept changing tells a blinking caret from a page still loading.
    throw Failure{"window " + window.label() + " never held still; last change: " + changed};
}

// The height the tools panel starts at before its page sizes it.
constexpr int kToolsStartHeight = 480;

void open_window(const AppHandle& app, const std::string& label) {
    if (auto window = app.get_window(label)) {
        window->show();
        return;
    }
    velmir::shell_fw::WindowSettings settings;
    if (label == "tools") {
        settings =
            velmir::agent::window_settings(velmir::agent::AgentWindow::Tools, kToolsStartHeight);
    } else if (label == "dock") {
        settings = velmir::agent::window_settings(velmir::agent::AgentWindow::Dock);
    } else {
        throw Failure{"the driver opens only tools and dock, not " + label};
    }
    settings.visible = true;
    if (!app.create_window(settings)) throw Failure{"window " + label + " could not be made"};
}

json sign_in(const AppHandle& app, const json& request) {
    using velmir::agent::engine_client::command_error_json;
    auto& state = *app.state<velmir::agent::AppState>();
    if (!state.gateway)
        return {{"ok", false}, {"error", command_error_json(state.gateway.error())}};
    auto signed_in = velmir::agent::account::sign_in_with_email(
        *state.gateway, text_member(request, "email"), text_member(request, "password"));
    if (!signed_in) return {{"ok", false}, {"error", command_error_json(signed_in.error())}};
    const std::string user_id = signed_in->user_id;
    static_cast<void>(state.account.session.sign_in(
        std::move(*signed_in), velmir::agent::account::SignInMethod::Password));
    return {{"ok", true}, {"user_id", user_id}};
}

json engine_request(const AppHandle& app, const json& request) {
    using velmir::agent::engine_client::command_error_json;
    auto& state = *app.state<velmir::agent::AppState>();
    const std::string op = text_member(request, "engine_op");
    const json args = request.value("args", json::object());
    auto answer = request.value("bearer", false)
                      ? state.account.session.use([&](velmir::agent::account::LiveSession& live) {
                            return velmir::test::call_engine_with_json(state.engine_client, op,
                                                                       args, live.token());
                        })
                      : velmir::test::call_engine_with_json(state.engine_client, op, args);
    if (!answer) return {{"ok", false}, {"error", command_error_json(answer.error())}};
    return {{"ok", true}, {"value", *answer}};
}

// The answer to one request, without its id: JSON text of an object.
std::string handle(const AppHandle& app, json& request) {
    const std::string op = text_member(request, "op");
    if (op == "run") return run_command(app, request);
    if (op == "call") return call_command(app, request);
    if (op == "wait_window") {
        wait_window(app, text_member(request, "window"), timeout_of(request, 30s));
        return R"({"ok":true})";
    }
    if (op == "wait_for") {
        wait_for(app, text_member(request, "window", "main"), text_member(request, "condition"),
                 timeout_of(request, 30s));
        return R"({"ok":true})";
    }
    if (op == "open_window") {
        const std::string label = text_member(request, "window");
        open_window(app, label);
        wait_window(app, label, timeout_of(request, 30s));
        return R"({"ok":true})";
    }
    if (op == "windows") {
        json windows = json::array();
        for (const char* label : {"main", "tools", "dock", "assist"}) {
            if (auto window = app.get_window(label)) windows.push_back(window_facts(*window));
        }
        return json{{"ok", true}, {"windows", windows}}.dump();
    }
    if (op == "capture") {
        const velmir::test::Image image =
            settled_picture(window_of(app, text_member(request, "window")));
        if (!velmir::test::write_png(image, text_member(request, "path"))) {
            throw Failure{"the PNG could not be written"};
        }
        return json{{"ok", true}, {"width", image.width}, {"height", image.height}}.dump();
    }
    if (op == "script") {
        const std::string value =
            page_script(window_of(app, text_member(request, "window", "main")),
                        text_member(request, "body"), timeout_of(request, 30s));
        const std::string_view shown =
            value == "undefined" ? std::string_view("null") : std::string_view(value);
        constexpr std::string_view kHead = R"({"ok":true,"value":)";
        std::string answer;
        answer.reserve(kHead.size() + shown.size() + 1);
        answer.append(kHead).append(shown).push_back('}');
        return answer;
    }
    if (op == "drop_files") {
        velmir::test::record_dropped_uris(window_of(app, text_member(request, "window")),
                                          request.at("uris").get<std::vector<std::string>>());
        return R"({"ok":true})";
    }
    if (op == "sign_in") return sign_in(app, request).dump();
    if (op == "engine") return engine_request(app, request).dump();
    if (op == "session") {
        auto& state = *app.state<velmir::agent::AppState>();
        return nlohmann::ordered_json{
            {"ok", true},
            {"value", velmir::agent::account::session_info_json(state.account.session.info())}}
            .dump();
    }
    if (op == "kill_web_processes") {
        return json{{"ok", true}, {"killed", velmir::test::kill_web_processes()}}.dump();
    }
    if (op == "quit") {
        app.exit(0);
        return R"({"ok":true})";
    }
    throw Failure{"unknown op " + op};
}

void serve(const AppHandle& app, Channel& channel, Started& started) {
    started.wait();
    RequestLines lines;
    while (auto line = lines.next()) {
        auto read = velmir::json_read::read_json(*line);
        json request = read ? std::move(*read) : json();
        const json id = request.is_object() && request.contains("id") ? request["id"] : json();
        if (!request.is_object()) {
            channel.write_answer(id, R"({"driver_error":"a request is one JSON object"})");
            continue;
        }
        std::thread([app, &channel, request = std::move(request), id]() mutable {
            try {
                channel.write_answer(id, handle(app, request));
            } catch (const Failure& failure) {
                channel.write_answer(id, json{{"driver_error", failure.why}}.dump());
            }
        }).detach();
    }
    // Standard input closed: the test is done with the agent.
    app.exit(0);
}

void set_test_event_source(velmir::agent::diagnose::EventSource& source) {
    if (const char* program = std::getenv("VELMIR_TEST_JOURNAL_PROGRAM")) source.program = program;
    if (const char* file = std::getenv("VELMIR_TEST_JOURNAL_FILE")) source.journal_file = file;
    if (const char* limit = std::getenv("VELMIR_TEST_JOURNAL_LIMIT_MS")) {
        source.limit = std::chrono::milliseconds(std::strtoull(limit, nullptr, 10));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Desktop Assist's probe process, started from this program as from the agent.
    if (velmir::desktop::is_probe_process(argc, argv))
        velmir::desktop::run_probe_process(argc, argv);
    // Detached threads (the request reader, each request's) use these to the process's very end:
    // they are never destroyed. Destroying the condition variable the reader still waits on when
    // the event loop never ran hung the exit for ever.
    static Channel& channel = *new Channel;
    static Started& started = *new Started;
    velmir::shell_fw::App app =
        velmir::agent::build_agent(velmir::agent::launch_of_this_process(argc, argv));
    const AppHandle handle = app.handle();
    if (auto state = handle.state<velmir::agent::AppState>()) {
        set_test_event_source(state->diagnose_events);
    }
    handle.run_on_main([] {
        // A focused field's caret blinks, and pictures taken slower than it blinks on a loaded
        // machine never agree: the driven desktop keeps its carets still.
        g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr);
        channel.write_line(R"({"ready":true})");
        started.set();
    });
    std::thread(serve, handle, std::ref(channel), std::ref(started)).detach();
    const auto outcome = app.run();
    return velmir::agent::end_of_run(app, outcome);
}
