#include "agent_driver.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/base64url.hpp"
#include "base/whole_io.hpp"
#include "test_desktop.hpp"

extern char** environ;

namespace velmir::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kEngineName = "velmir-engine";
constexpr const char* kAgentName = "velmir-agent";

// This process's environment with `extra` ("NAME=value") put over it.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> all;
    for (char** entry = environ; *entry != nullptr; ++entry) all.emplace_back(*entry);
    for (const std::string& setting : extra) {
        const std::string name = setting.substr(0, setting.find('=') + 1);
        std::erase_if(all, [&](const std::string& have) { return have.starts_with(name); });
        all.push_back(setting);
    }
    return all;
}

struct Spawned {
    pid_t pid = -1;
    int to_child = -1;    // its standard input, when asked for
    int from_child = -1;  // its standard output, when asked for
};

// Starts `program`; standard input and output are pipes when asked for, else /dev/null and
// `output_file`; standard error is `error_file`, or this process's own when empty.
Spawned spawn(const std::string& program, const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment, bool piped,
              const std::string& error_file = "") {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (piped && (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)) {
        throw std::runtime_error("pipe");
    }
    const int errors = error_file.empty() ? -1
                                          : ::open(error_file.c_str(),
                                                   O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        const int nothing = ::open("/dev/null", O_RDWR);
        ::dup2(piped ? in[0] : nothing, 0);
        ::dup2(piped ? out[1] : nothing, 1);
        if (errors >= 0) ::dup2(errors, 2);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (errors >= 0) ::close(errors);
    Spawned spawned{pid};
    if (piped) {
        ::close(in[0]);
        ::close(out[1]);
        spawned.to_child = in[1];
        spawned.from_child = out[0];
    }
    return spawned;
}

// Where the sanitizer writes a report of `program`, less the ".<pid>" it adds: a file of its own,
// which the driver can see being written (and so wait for) and print whole with the test.
std::string report_prefix(const std::string& folder, const std::string& program) {
    return folder + "/asan." + program;
}

// `NAME=value` of this process's own setting with `added` after it.
std::string options_with(const char* name, const std::string& added) {
    const char* inherited = std::getenv(name);
    std::string options = inherited != nullptr ? inherited : "";
    if (!options.empty()) options += ':';
    return std::string(name) + "=" + options + added;
}

// The sanitizers' settings of `program`: its reports to a file of its own, and only reports there
// (the leak checker's list of the suppressions it used would be written at every clean exit).
// The engine's system-call filter refuses it the symbolizer's start: its reports are symbolized
// here, after it ended, with the program's copy still in the folder.
std::vector<std::string> sanitizer_settings(const std::string& folder, const std::string& program,
                                            bool symbolize) {
    return {options_with("ASAN_OPTIONS", "log_path=" + report_prefix(folder, program) +
                                             (symbolize ? ":symbolize=1" : ":symbolize=0")),
            options_with("LSAN_OPTIONS", "print_suppressions=0")};
}

// A report with its frames' functions, files and lines; as it is when that cannot be done.
std::string symbolized(const std::string& report) {
    const ToolRun run = run_tool({"asan_symbolize", "-d"}, report, std::chrono::seconds(120));
    return run.status == 0 && !run.out.empty() ? run.out : report;
}

// How long a report already begun may take: symbolizing a stack of a sanitized desktop program
// on a loaded machine takes tens of seconds.
constexpr auto kReportLimit = 120s;
// How long a process asked to end has before it is killed, once SIGTERM is sent.
constexpr auto kTermGrace = 5s;

// The exit status once the process ends within `limit`, or longer while a report of its own
// is being written (-1 when a signal ended it); none when it still runs.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit,
                             const std::string& report) {
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited >= limit && (waited >= kReportLimit || !std::filesystem::exists(report)))
            return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

// Ends a process already asked to end (its input closed, SIGINT): it has `asked`, then SIGTERM
// and a short grace, then SIGKILL; a report it is writing holds off each step. Its exit code,
// -1 when a signal ended it.
int end_process(pid_t pid, std::chrono::milliseconds asked, const std::string& prefix) {
    const std::string report = prefix + "." + std::to_string(pid);
    if (auto status = wait_exit(pid, asked, report)) return *status;
    ::kill(pid, SIGTERM);
    if (auto status = wait_exit(pid, kTermGrace, report)) return *status;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return -1;
}

void copy_program(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to);
    std::filesystem::permissions(to, std::filesystem::perms::owner_all);
}

}  // namespace

std::string file_uri(const std::filesystem::path& path) {
    std::string uri = "file://";
    for (const char ch : path.string()) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) ||
            std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
            uri += ch;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri;
}

void AgentDriver::drop_files(std::string_view window, const std::vector<std::string>& paths) {
    nlohmann::json uris = nlohmann::json::array();
    nlohmann::json names = nlohmann::json::array();
    for (const std::string& path : paths) {
        uris.push_back(file_uri(path));
        names.push_back(std::filesystem::path(path).filename().string());
    }
    request({{"op", "drop_files"}, {"window", window}, {"uris", uris}});
    script(window,
           "const files = new DataTransfer();"
           "for (const name of " +
               names.dump() +
               ")"
               "  files.items.add(new File(['x'], name));"
               "for (const type of ['dragenter', 'dragover', 'drop'])"
               "  window.dispatchEvent(new DragEvent(type,"
               "    {dataTransfer: files, bubbles: true, cancelable: true}));"
               "return true;");
}

void launch_agent_again(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& folder) {
    std::vector<std::string> all;
    if (!folder.empty()) all = {"/usr/bin/env", "--chdir=" + folder};
    all.push_back(program);
    all.insert(all.end(), arguments.begin(), arguments.end());
    // A later launch hands its arguments to the running agent and ends; both are sanitized
    // builds, and under a full parallel run that took longer than a tool's usual 15 s.
    const ToolRun run = run_tool(all, {}, std::chrono::seconds(90));
    if (run.status != 0) {
        throw std::runtime_error("the later launch ended with status " +
                                 std::to_string(run.status));
    }
}

std::string agent_driver_program() {
    return VELMIR_AGENT_DRIVER_PROGRAM;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string text_of_b64url(const std::string& encoded) {
    const auto bytes = crypto_base64url_decode(encoded);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<not base64url>";
}

AgentDriver::AgentDriver(const TestGateway& gateway, Options options) {
    try {
        start_both(gateway, options);
    } catch (...) {
        end_both();
        throw;
    }
}

void AgentDriver::start_both(const TestGateway& gateway, const Options& options) {
    TestGateway::trust_through_environment();
    const std::string engine = folder_.path() + "/" + kEngineName;
    const std::string agent = folder_.path() + "/" + kAgentName;
    copy_program(VELMIR_ENGINE_PROGRAM, engine);
    copy_program(VELMIR_AGENT_DRIVER_PROGRAM, agent);
    if (options.engine) {
        // No TPM (an unreachable simulator): the identity is kept by the account's key store.
        std::vector<std::string> settings = sanitizer_settings(folder(), kEngineName, false);
        settings.push_back("VELMIR_API_BASE_URL=" + gateway.url());
        settings.push_back("TPM2TOOLS_TCTI=swtpm:host=127.0.0.1,port=1");
        engine_pid_ = spawn(engine, {"--data-dir", folder_.path() + "/identity", "serve", "--dev"},
                            environment_with(settings), false, folder_.path() + "/engine.log")
                          .pid;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (engine_log().find("info 6000 engine started") == std::string::npos) {
            int status = 0;
            if (::waitpid(engine_pid_, &status, WNOHANG) == engine_pid_) engine_pid_ = -1;
            if (engine_pid_ < 0 || std::chrono::steady_clock::now() >= deadline) {
                throw std::runtime_error("the engine did not start: " + engine_log());
            }
            std::this_thread::sleep_for(50ms);
        }
        if (options.engine_held) ::kill(engine_pid_, SIGSTOP);
    }
    std::vector<std::string> environment = sanitizer_settings(folder(), kAgentName, true);
    environment.push_back("VELMIR_DASHBOARD_URL=" + gateway.dashboard_url());
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    if (options.before_agent) options.before_agent();
    const Spawned spawned = spawn(agent, options.arguments, environment_with(environment), true);
    agent_pid_ = spawned.pid;
    to_agent_ = spawned.to_child;
    from_agent_ = spawned.from_child;
    auto ready = ready_.get_future();
    reader_ = std::thread([this] { read_answers(); });
    if (ready.wait_for(60s) != std::future_status::ready) {
        throw std::runtime_error("the agent did not start its event loop");
    }
    ready.get();
    wait_window(options.first_window);
}

AgentDriver::~AgentDriver() {
    end_both();
}

void AgentDriver::end_both() {
    quit();
    stop_engine();
    // A report of a fault fails the test that ran the program, even when every check of the test
    // held: a fault the test did not look for is still a fault.
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("asan.")) continue;
        std::string report = read_file(entry.path().string());
        if (name.starts_with(std::string("asan.") + kEngineName + ".")) report = symbolized(report);
        std::fprintf(stderr, "--- %s ---\n%s\n", name.c_str(), report.c_str());
        // Leaks found at exit are the program's exit code's to tell, as they were before: the
        // tests that ask for a clean exit see them there.
        const bool leaks_only = report.find("ERROR: LeakSanitizer") != std::string::npos &&
                                report.find("ERROR: AddressSanitizer") == std::string::npos &&
                                report.find("runtime error") == std::string::npos;
        if (leaks_only) continue;
        ADD_FAILURE() << "a sanitizer reported a fault in " << name << ":\n" << report;
    }
}

void AgentDriver::read_answers() {
    std::string pending;
    bool started = false;
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        const auto got = read_some(from_agent_, buffer);
        if (!got || *got == 0) break;
        pending.append(reinterpret_cast<const char*>(buffer.data()), *got);
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const auto line = nlohmann::ordered_json::parse(pending.substr(0, end), nullptr, false);
            pending.erase(0, end + 1);
            if (!started) {
                started = true;
                ready_.set_value();
                continue;
            }
            if (!line.is_object() || !line.contains("id") || !line["id"].is_number_unsigned()) {
                continue;
            }
            std::lock_guard lock(mutex_);
            const auto waiting = waiting_.find(line["id"].get<std::uint64_t>());
            if (waiting == waiting_.end()) continue;
            nlohmann::ordered_json answer = line;
            answer.erase("id");
            waiting->second.set_value(std::move(answer));
            waiting_.erase(waiting);
        }
    }
    // The agent ended: nothing waiting is answered any more.
    std::lock_guard lock(mutex_);
    if (!started) {
        ready_.set_exception(
            std::make_exception_ptr(std::runtime_error("the agent ended before it started")));
    }
    for (auto& [id, waiting] : waiting_) {
        waiting.set_exception(std::make_exception_ptr(std::runtime_error("the agent ended")));
    }
    waiting_.clear();
}

std::future<nlohmann::ordered_json> AgentDriver::send(nlohmann::json request) {
    std::lock_guard lock(mutex_);
    if (to_agent_ < 0) throw std::runtime_error("the agent has ended");
    const std::uint64_t id = next_id_++;
    request["id"] = id;
    auto answer = waiting_[id].get_future();
    const std::string line = request.dump() + "\n";
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = ::write(to_agent_, line.data() + done, line.size() - done);
        if (n <= 0) throw std::runtime_error("the agent's standard input is closed");
        done += static_cast<std::size_t>(n);
    }
    return answer;
}

nlohmann::ordered_json AgentDriver::request(nlohmann::json request) {
    // The driver keeps each request's own time limit; this one only ends a test that would hang.
    const auto limit = std::chrono::milliseconds(request.value("timeoutMs", 60'000)) + 60s;
    auto answer = send(std::move(request));
    if (answer.wait_for(limit) != std::future_status::ready) {
        throw std::runtime_error("the driver did not answer");
    }
    nlohmann::ordered_json got = answer.get();
    if (got.contains("driver_error")) {
        throw std::runtime_error("driver: " + got["driver_error"].get<std::string>());
    }
    return got;
}

std::future<nlohmann::ordered_json> AgentDriver::start(std::string_view command,
                                                       const nlohmann::json& args,
                                                       std::string_view window,
                                                       std::chrono::milliseconds timeout) {
    return std::async(std::launch::async,
                      [this, request = nlohmann::json{{"op", "run"},
                                                      {"command", command},
                                                      {"args", args},
                                                      {"window", window},
                                                      {"timeoutMs", timeout.count()}}]() mutable {
                          return this->request(std::move(request));
                      });
}

nlohmann::ordered_json AgentDriver::run(std::string_view command, const nlohmann::json& args,
                                        std::string_view window,
                                        std::chrono::milliseconds timeout) {
    return request({{"op", "run"},
                    {"command", command},
                    {"args", args},
                    {"window", window},
                    {"timeoutMs", timeout.count()}});
}

nlohmann::ordered_json AgentDriver::value(std::string_view command, const nlohmann::json& args,
                                          std::string_view window) {
    nlohmann::ordered_json answer = run(command, args, window);
    if (answer.value("ok", false) != true) {
        throw std::runtime_error(std::string(command) + " failed: " + answer.dump());
    }
    return answer["value"];
}

void AgentDriver::wait_window(std::string_view window) {
    request({{"op", "wait_window"}, {"window", window}});
}

void AgentDriver::wait_for(std::string_view window, const std::string& condition) {
    request({{"op", "wait_for"}, {"window", window}, {"condition", condition}});
}

void AgentDriver::open_window(std::string_view window) {
    request({{"op", "open_window"}, {"window", window}});
}

nlohmann::json AgentDriver::windows() {
    return nlohmann::json::parse(request({{"op", "windows"}})["windows"].dump());
}

void AgentDriver::capture(std::string_view window, const std::string& png_path) {
    request({{"op", "capture"}, {"window", window}, {"path", png_path}});
}

nlohmann::json AgentDriver::script(std::string_view window, const std::string& body) {
    return nlohmann::json::parse(
        request({{"op", "script"}, {"window", window}, {"body", body}})["value"].dump());
}

std::string AgentDriver::sign_in(std::string_view email, std::string_view password) {
    const auto answer = request({{"op", "sign_in"}, {"email", email}, {"password", password}});
    if (answer.value("ok", false) != true) {
        throw std::runtime_error("sign-in failed: " + answer.dump());
    }
    return answer["user_id"].get<std::string>();
}

std::size_t AgentDriver::kill_web_processes() {
    return request({{"op", "kill_web_processes"}})["killed"].get<std::size_t>();
}

nlohmann::ordered_json AgentDriver::session() {
    return request({{"op", "session"}})["value"];
}

std::string AgentDriver::engine_log() const {
    return read_file(folder_.path() + "/engine.log");
}

int AgentDriver::quit() {
    if (exit_code_) return *exit_code_;
    {
        std::lock_guard lock(mutex_);
        if (to_agent_ >= 0) ::close(std::exchange(to_agent_, -1));
    }
    exit_code_ =
        agent_pid_ > 0 ? end_process(agent_pid_, 30s, report_prefix(folder(), kAgentName)) : -1;
    if (reader_.joinable()) reader_.join();
    if (from_agent_ >= 0) ::close(std::exchange(from_agent_, -1));
    return *exit_code_;
}

void AgentDriver::resume_engine() {
    if (engine_pid_ > 0) ::kill(engine_pid_, SIGCONT);
}

void AgentDriver::stop_engine() {
    if (engine_pid_ <= 0) return;
    // A held engine hears Ctrl+C only once it goes on.
    resume_engine();
    ::kill(engine_pid_, SIGINT);
    end_process(std::exchange(engine_pid_, -1), 30s, report_prefix(folder(), kEngineName));
}

}  // namespace velmir::test
