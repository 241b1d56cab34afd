/*
 * Lays out a folder with an engine copy, its data and its callers, and starts those programs as
 * ChildProcess objects, if asked under another account through setpriv. The engine's standard
 * error goes to engine.log, and the log methods read that file afresh on each call, so a test
 * learns of the engine's progress by polling it. Callers are put in place with put_caller before
 * connect runs them. The free functions build request frames and turn reply frames back into text
 * for comparison.
 */
#include "engine_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "ipc-proto/frame.hpp"
#include "ipc-proto/reply.hpp"

namespace velmir::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_program(const std::string& path, const Bytes& bytes) {
    {
        // The inner block closes the file before anyone runs it, since Linux refuses to execute a
        // file that is still open for writing.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    ::chmod(path.c_str(), 0755);
}

// The start of a command line that runs the rest as the account `uid` (its group alike), with no
// other groups and no capabilities.
std::vector<std::string> as_account(unsigned uid) {
    const std::string id = std::to_string(uid);
    return {"/usr/bin/setpriv", "--reuid", id, "--regid", id, "--clear-groups"};
}

}  // namespace

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes frame_of(std::string_view body) {
    Bytes frame(4);
    ipc_proto::store_frame_length(frame.data(), static_cast<std::uint32_t>(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

Bytes request(std::string_view op, std::string_view id, std::string_view args) {
    // The parts are pasted in without escaping, so args must itself be JSON. For the op get_status
    // the defaults give {"v":1,"id":"req-0001","op":"get_status","args":{}}.
    return frame_of(R"({"v":1,"id":")" + std::string(id) + R"(","op":")" + std::string(op) +
                    R"(","args":)" + std::string(args) + "}");
}

std::string text_of(const std::optional<Bytes>& frame) {
    if (!frame) return "(none)";
    // Skips the length bytes. The minimum keeps a frame shorter than 4 bytes from being read past
    // its end and gives an empty text.
    return std::string(frame->begin() + std::min<std::ptrdiff_t>(4, std::ssize(*frame)),
                       frame->end());
}

std::string error_text(std::optional<std::string_view> id, ipc_proto::ErrorCode code) {
    auto reply =
        ipc_proto::build_error_reply(id, code, ipc_proto::error_code_message(code), std::nullopt);
    const auto& frame = reply.value();
    return std::string(frame.payload().begin(), frame.payload().end());
}

EngineFolder::EngineFolder() {
    // Callers of other accounts must reach their programs and the socket.
    ::chmod(folder_.path().c_str(), 0755);
    fs::copy_file(kTestEngine, folder_.join("velmir-pipe-test-engine"));
    fs::create_directory(data_folder());
    ::chmod(data_folder().c_str(), 0700);
}

void EngineFolder::put_caller(const std::string& name, const std::optional<Bytes>& bytes,
                              const std::string& program) {
    // The name may hold folders of its own, which are made here first.
    fs::create_directories(fs::path(path(name)).parent_path());
    write_program(path(name), bytes ? *bytes : read_file(program));
}

std::unique_ptr<ChildProcess> EngineFolder::start_engine(std::vector<std::string> options,
                                                         std::optional<unsigned> uid) {
    std::vector<std::string> argv;
    if (uid) {
        // The engine makes its socket and lock in its own folder and keeps its data in the other.
        EXPECT_EQ(::chown(folder_.path().c_str(), *uid, *uid), 0);
        EXPECT_EQ(::chown(data_folder().c_str(), *uid, *uid), 0);
        argv = as_account(*uid);
    }
    // With an account, these follow the setpriv words, which run them as their command. Without
    // one, the engine's path is itself the program to start.
    argv.insert(argv.end(), {path("velmir-pipe-test-engine"), "--data-dir", data_folder()});
    argv.insert(argv.end(), options.begin(), options.end());
    auto engine = ChildProcess::start(argv, path("engine.log"));
    EXPECT_TRUE(engine);
    if (engine && !log_shows("info 6000 engine started", 10s)) {
        // This records a failure but does not return, so the caller still gets the process and
        // must expect a failed test to go on.
        ADD_FAILURE() << "the engine did not start: " << log();
    }
    return engine;
}

std::unique_ptr<ChildProcess> EngineFolder::connect(const std::string& caller,
                                                    std::vector<std::string> options,
                                                    std::optional<unsigned> uid) {
    std::vector<std::string> argv;
    if (uid) argv = as_account(*uid);
    argv.push_back(path(caller));
    argv.insert(argv.end(), options.begin(), options.end());
    // Each account has its own log, such as caller-1001.log for 1001. The empty name drops the
    // standard error of a caller under the test's own account.
    auto client = ChildProcess::start(
        argv, uid ? path("caller-" + std::to_string(*uid) + ".log") : std::string());
    EXPECT_TRUE(client);
    return client;
}

std::string EngineFolder::log() const {
    const Bytes bytes = read_file(path("engine.log"));
    return {bytes.begin(), bytes.end()};
}

bool EngineFolder::log_shows(std::string_view line, Milliseconds within) const {
    const auto deadline = std::chrono::steady_clock::now() + within;
    // The added line feed keeps a half-written line from matching. Nothing ties the match to a
    // line's start, so the end of a longer line is enough.
    while (log().find(std::string(line) + "\n") == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::size_t EngineFolder::log_count(std::string_view line) const {
    const std::string text = log();
    std::size_t count = 0;
    // Counts places in the text rather than lines, so two on one line count twice.
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace velmir::test
