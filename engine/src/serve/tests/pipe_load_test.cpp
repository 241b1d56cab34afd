// The load and fault run: many signed callers at once for a bounded time, within the engine's
// limits, mixing text and file operations against the test gateway with connections that end
// abruptly. Every reply must answer its own request, the engine's memory must stay flat, and
// what it keeps in its data folder must come through whole.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_folder.hpp"
#include "test_gateway.hpp"

namespace velmir::engine {
namespace {

using namespace std::chrono_literals;
using namespace velmir::test;
namespace fs = std::filesystem;

constexpr const char* kBearer = "test-bearer-token";
constexpr const char* kGroup = "0d9c7f8e-1b2a-4c3d-8e4f-5a6b7c8d9e0f";
constexpr const char* kUser = "00010203-0405-0607-0809-0a0b0c0d0e0f";

// Resident memory of a process, in KiB.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

nlohmann::json result_of(const std::optional<Bytes>& frame) {
    const auto reply = nlohmann::json::parse(text_of(frame));
    EXPECT_EQ(reply.at("ok"), true) << reply.dump();
    return reply.value("result", nlohmann::json());
}

TEST(PipeLoad, ManyCallersAtOnceLoseNothing) {
    velmir::test::TestGateway gateway;
    EngineFolder folder;
    folder.put_caller("velmir-agent");
    // Each caller's memory checker keeps less in quarantine, so that the engine's resident size
    // follows what it holds.
    ::setenv("ASAN_OPTIONS", "quarantine_size_mb=16", 1);
    const auto engine = folder.start_engine({"--gateway", gateway.url()});
    ::unsetenv("ASAN_OPTIONS");
    ASSERT_TRUE(engine);

    // The device: an identity, registered, approved for the group, and one text through it.
    std::string device_id;
    {
        const auto agent = folder.connect("velmir-agent");
        ASSERT_TRUE(agent->write(request("create_identity", "setup-0001")));
        device_id = result_of(agent->read_frame(30s)).at("device_id");
        ASSERT_TRUE(agent->write(request("register_device", "setup-0002",
                                         R"({"bearer":")" + std::string(kBearer) + R"("})")));
        result_of(agent->read_frame(30s));
        gateway.call({{"op", "group"}, {"groupId", kGroup}, {"projectId", "prj_load"}});
        gateway.call({{"op", "approve"}, {"groupId", kGroup}, {"deviceId", device_id}});
        ASSERT_TRUE(agent->write(request("encrypt", "setup-0003",
                                         R"({"bearer":")" + std::string(kBearer) +
                                             R"(","group_id":")" + kGroup + R"(","user_id":")" +
                                             kUser + R"(","plaintext":"aGVsbG8"})")));
        result_of(agent->read_frame(30s));
    }
    const auto files_before = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.data_folder())) {
            names.insert(entry.path().filename());
        }
        return names;
    }();

    // Six agents and two hosts; as root each runs under an account of its own, so each has a
    // request window of its own.
    folder.put_caller("velmir-agent", std::nullopt, kLoadClient);
    folder.put_caller("velmir-host", std::nullopt, kLoadClient);
    const bool root = ::geteuid() == 0;
    constexpr double kSeconds = 8;
    std::vector<std::unique_ptr<ChildProcess>> callers;
    for (unsigned i = 0; i < 8; ++i) {
        callers.push_back(
            folder.connect(i < 6 ? "velmir-agent" : "velmir-host",
                           {"--seconds", std::to_string(kSeconds), "--seed", std::to_string(i + 1),
                            "--group", kGroup, "--user", kUser, "--bearer", kBearer},
                           root ? std::optional<unsigned>(61000 + i) : std::nullopt));
    }
    std::this_thread::sleep_for(2s);
    const long warm = resident_kib(engine->pid());
    long peak = warm;
    while (std::any_of(callers.begin(), callers.end(),
                       [](const auto& c) { return !c->wait_exit(0ms); })) {
        peak = std::max(peak, resident_kib(engine->pid()));
        std::this_thread::sleep_for(200ms);
        ASSERT_FALSE(engine->wait_exit(0ms)) << folder.log();
    }
    const long after = resident_kib(engine->pid());

    unsigned texts = 0;
    unsigned files = 0;
    for (unsigned i = 0; i < callers.size(); ++i) {
        EXPECT_EQ(callers[i]->wait_exit(0ms), 0)
            << "caller " << i << ": "
            << (root ? [&] {
                   const Bytes said =
                       read_file(folder.path("caller-" + std::to_string(61000 + i) + ".log"));
                   return std::string(said.begin(), said.end());
               }()
                     : std::string());
        const auto counts = callers[i]->read_line(1s).value_or("");
        std::printf("caller %u (%s): %s\n", i, i < 6 ? "agent" : "host", counts.c_str());
        unsigned requests = 0, text = 0, file = 0;
        std::sscanf(counts.c_str(), "requests %u texts %u files %u", &requests, &text, &file);
        texts += text;
        files += file;
    }
    std::printf("engine resident memory: %ld KiB warm, %ld KiB peak, %ld KiB after\n", warm, peak,
                after);
    EXPECT_GT(texts, 0U);
    EXPECT_GT(files, 0U);
    // Flat: what the engine holds after the run is what it held once warm, give or take the
    // allocator's caches (four batch frames of 4 MiB at most are in use at any moment).
    EXPECT_LT(after - warm, 64 * 1024) << "KiB";

    // Nothing of the data folder was damaged: the same files, and the same registered device.
    std::set<std::string> files_after;
    for (const auto& entry : fs::directory_iterator(folder.data_folder())) {
        files_after.insert(entry.path().filename());
    }
    EXPECT_EQ(files_after, files_before);
    folder.put_caller("velmir-agent");
    const auto agent = folder.connect("velmir-agent");
    ASSERT_TRUE(agent->write(request("get_status", "after-0001")));
    const auto status = result_of(agent->read_frame(30s));
    EXPECT_EQ(status.at("device_id"), device_id);
    EXPECT_EQ(status.at("state"), "ready");
}

// Many callers asking at once what the engine answers itself, each connecting anew for a few
// questions as the clients do, some leaving halfway through a frame: not one reply may be lost,
// answer another request, or reach another connection.
TEST(PipeLoad, ManyCallersAskingAtOnceEachGetTheirOwnReplies) {
    EngineFolder folder;
    folder.put_caller("velmir-agent", std::nullopt, kLoadClient);
    folder.put_caller("velmir-host", std::nullopt, kLoadClient);
    // Nothing may be refused here: the window is raised out of the way.
    const auto engine = folder.start_engine({"--window-limit", "1000000"});
    ASSERT_TRUE(engine);
    constexpr unsigned kProcesses = 4;
    constexpr unsigned kThreadsEach = 8;
    std::vector<std::unique_ptr<ChildProcess>> callers;
    for (unsigned i = 0; i < kProcesses; ++i) {
        callers.push_back(folder.connect(i % 2 == 0 ? "velmir-agent" : "velmir-host",
                                         {"--seconds", "3", "--seed", std::to_string(i + 1),
                                          "--burst", std::to_string(kThreadsEach)}));
    }
    unsigned replies = 0;
    for (unsigned i = 0; i < kProcesses; ++i) {
        EXPECT_EQ(callers[i]->wait_exit(60s), 0) << "caller " << i << " saw a reply go wrong";
        unsigned got = 0;
        std::sscanf(callers[i]->read_line(1s).value_or("").c_str(), "replies %u", &got);
        EXPECT_GT(got, 0U) << "caller " << i;
        replies += got;
    }
    std::printf("%u replies to %u callers\n", replies, kProcesses * kThreadsEach);
    EXPECT_EQ(folder.log_count(" 6010 "), 0U) << folder.log();
    ASSERT_FALSE(engine->wait_exit(0ms)) << folder.log();
}

}  // namespace
}  // namespace velmir::engine
