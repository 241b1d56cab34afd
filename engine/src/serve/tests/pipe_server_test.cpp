// The pipe server as its callers meet it: real engines, each in a folder of its own with copies of
// the signed test caller as velmir-agent and velmir-host, talking over the real socket.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "child_process.hpp"
#include "chunk_batch_frames.hpp"
#include "engine_folder.hpp"
#include "ipc-proto/chunk_batch.hpp"
#include "ipc-proto/error_code.hpp"
#include "ipc-proto/frame.hpp"
#include "ipc-proto/limits.hpp"
#include "ipc-proto/reply.hpp"
#include "platform/code_signature.hpp"

namespace velmir::engine {
namespace {

using namespace std::chrono_literals;
using ipc_proto::ErrorCode;
using namespace velmir::test;
namespace fs = std::filesystem;

// The test caller's bytes with its changeable text altered, signature and all left in place.
Bytes changed_after_signing() {
    Bytes program = read_file(kTestClient);
    const std::string_view text = "velmir test client: bytes a test may change";
    const auto at = std::search(program.begin(), program.end(), text.begin(), text.end());
    EXPECT_NE(at, program.end());
    if (at != program.end()) *at = 'V';
    return program;
}

Bytes unsigned_copy() {
    const Bytes program = read_file(kTestClient);
    const auto parts = platform::split_signed_program(program);
    EXPECT_TRUE(parts.has_value());
    return parts ? Bytes(parts->program.begin(), parts->program.end()) : program;
}

void sign_with(const std::string& pair, const std::string& program) {
    const std::string pki = kBuild + "/pki/";
    auto signer = ChildProcess::start(
        {kSignTool, "--key", pki + pair + ".key", "--cert", pki + pair + ".crt", program});
    ASSERT_TRUE(signer);
    ASSERT_EQ(signer->wait_exit(20s), 0);
}

TEST(PipeServer, OnlyThePublishersProgramsBesideTheEngineGetIn) {
    EngineFolder folder;
    folder.put_caller("velmir-host");
    const auto engine = folder.start_engine();
    ASSERT_TRUE(engine);

    struct Case {
        const char* name;
        std::string caller;  // relative to the engine's folder
        std::function<void(EngineFolder&, const std::string&)> make;
        int refusal;  // -1: let in
    };
    const auto signed_copy = [](EngineFolder& f, const std::string& n) { f.put_caller(n); };
    const auto with_bytes = [](Bytes (*bytes)()) {
        return [bytes](EngineFolder& f, const std::string& n) { f.put_caller(n, bytes()); };
    };
    const auto signed_by = [](const std::string& pair) {
        return [pair](EngineFolder& f, const std::string& n) {
            f.put_caller(n, unsigned_copy());
            sign_with(pair, f.path(n));
        };
    };
    const Case cases[] = {
        {"the agent", "velmir-agent", signed_copy, -1},
        {"the host", "velmir-host", nullptr, -1},
        {"unsigned", "velmir-agent", with_bytes(unsigned_copy), 3},
        {"signed, bytes changed after", "velmir-agent", with_bytes(changed_after_signing), 3},
        {"another key with the publisher's name", "velmir-agent",
         signed_by("code-signing-other-key"), 4},
        {"another publisher", "velmir-host", signed_by("code-signing-other-name"), 4},
        {"signed, in another folder", "elsewhere/velmir-agent", signed_copy, 2},
        {"signed, under another name", "velmir-agent-2", signed_copy, 2},
        {"signed, the name in capitals", "VELMIR-AGENT", signed_copy, 2},
        {"the agent again", "velmir-agent", signed_copy, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.make) c.make(folder, c.caller);
        // Every caller names the socket itself: some lie outside the engine's folder.
        const auto client = folder.connect(c.caller, {"--socket", folder.socket()});
        ASSERT_TRUE(client);
        if (c.refusal < 0) {
            ASSERT_TRUE(client->write(request("get_status")));
            const std::string reply = text_of(client->read_frame(10s));
            EXPECT_EQ(reply.rfind(R"({"v":1,"id":"req-0001","ok":true,"result":{)", 0), 0U)
                << reply;
            const bool agent = c.caller == "velmir-agent";
            EXPECT_NE(reply.find(agent ? R"("file_batch":true)" : R"("file_batch":false)"),
                      std::string::npos)
                << reply;
        } else {
            EXPECT_EQ(text_of(client->read_frame(10s)),
                      error_text(std::nullopt, ErrorCode::unauthorized_caller));
            EXPECT_TRUE(client->output_ends_within(5s)) << "the engine drops a refused caller";
            EXPECT_TRUE(
                folder.log_shows("warn " + std::to_string(6030 + c.refusal) + kRefusalLine, 5s))
                << folder.log();
        }
    }
    EXPECT_EQ(folder.log_count(kRefusalLine), 7U) << folder.log();
}

TEST(PipeServer, ALinkToTheAgentIsTheProgramItPointsTo) {
    EngineFolder folder;
    folder.put_caller("elsewhere/velmir-agent");
    fs::create_symlink(folder.path("elsewhere/velmir-agent"), folder.path("velmir-agent"));
    const auto engine = folder.start_engine();
    const auto client = folder.connect("velmir-agent", {"--socket", folder.socket()});
    EXPECT_EQ(text_of(client->read_frame(10s)),
              error_text(std::nullopt, ErrorCode::unauthorized_caller));
    EXPECT_TRUE(folder.log_shows("warn 6032" + kRefusalLine, 5s)) << folder.log();
}

// An engine that may not look into another account's processes (one without the capability the
// service unit grants, as in a development build run by a user) cannot check their programs, and
// so lets none of them in.
TEST(PipeServer, ACallerOfAnotherAccountIsRefusedByAnEngineThatCannotCheckIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "processes of two accounts need root to start";
    constexpr unsigned kEngineAccount = 61100;
    constexpr unsigned kOtherAccount = 61101;
    EngineFolder folder;
    folder.put_caller("velmir-agent");
    const auto engine = folder.start_engine({}, kEngineAccount);
    ASSERT_TRUE(engine);

    const auto same = folder.connect("velmir-agent", {}, kEngineAccount);
    ASSERT_TRUE(same->write(request("get_status")));
    EXPECT_EQ(text_of(same->read_frame(10s)).rfind(R"({"v":1,"id":"req-0001","ok":true)", 0), 0U);
    same->close_input();

    const auto other = folder.connect("velmir-agent", {}, kOtherAccount);
    ASSERT_TRUE(other->write(request("get_status")));
    EXPECT_EQ(text_of(other->read_frame(10s)),
              error_text(std::nullopt, ErrorCode::unauthorized_caller));
    EXPECT_TRUE(other->output_ends_within(5s));
    EXPECT_TRUE(folder.log_shows("warn 6030" + kRefusalLine, 5s)) << folder.log();
    EXPECT_EQ(folder.log_count(kRefusalLine), 1U) << folder.log();
}

TEST(PipeServer, ACallerThatEndedBeforeItsCheckIsRefused) {
    EngineFolder folder;
    folder.put_caller("velmir-agent");
    const auto engine = folder.start_engine({"--instances", "1"});
    // The one worker serves this caller while the next one connects and ends.
    const auto first = folder.connect("velmir-agent");
    ASSERT_TRUE(first->write(request("get_status")));
    ASSERT_NE(text_of(first->read_frame(10s)), "(none)");
    const auto gone = folder.connect("velmir-agent", {"--exit-at-once"});
    ASSERT_EQ(gone->wait_exit(10s), 0);
    first->close_input();  // the worker is free: it takes the connection of the ended caller
    ASSERT_TRUE(first->output_ends_within(10s));
    EXPECT_TRUE(folder.log_shows("warn 6031" + kRefusalLine, 10s)) << folder.log();

    const auto next = folder.connect("velmir-agent");
    ASSERT_TRUE(next->write(request("get_status")));
    EXPECT_NE(text_of(next->read_frame(10s)), "(none)") << "the engine serves on";
}

TEST(PipeServer, FramesAreCutAtTheirDeadlines) {
    EngineFolder folder;
    folder.put_caller("velmir-agent");
    const auto engine = folder.start_engine({"--first-byte-ms", "800", "--frame-ms", "800"});
    const Bytes whole = request("get_status");

    // Sent slowly but whole within the frame's time: served.
    const auto patient = folder.connect("velmir-agent");
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(patient->write(std::span(whole).subspan(i, 1)));
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(patient->write(std::span(whole).subspan(4)));
    EXPECT_NE(text_of(patient->read_frame(5s)), "(none)");
    // Then idle past the first-byte time: dropped without a reply.
    const auto idle_from = std::chrono::steady_clock::now();
    EXPECT_TRUE(patient->output_ends_within(5s));
    EXPECT_GE(std::chrono::steady_clock::now() - idle_from, 700ms);

    // One byte every 300 ms: the frame is not whole 800 ms after its first byte.
    const auto slow = folder.connect("velmir-agent");
    const auto first_byte = std::chrono::steady_clock::now();
    bool ended = false;
    for (std::size_t i = 0; i < whole.size() && !ended; ++i) {
        slow->write(std::span(whole).subspan(i, 1));
        ended = slow->output_ends_within(300ms);
    }
    const auto cut_after = std::chrono::steady_clock::now() - first_byte;
    EXPECT_TRUE(ended);
    EXPECT_GE(cut_after, 700ms);
    EXPECT_LT(cut_after, 3s);
    EXPECT_EQ(folder.log_count("6010"), 0U) << "a cut frame is no request";
}

TEST(PipeServer, LengthsOfZeroAndAboveTheLimitEndTheConnection) {
    EngineFolder folder;
    folder.put_caller("velmir-agent");
    folder.put_caller("velmir-host");
    const auto engine = folder.start_engine();
    const auto frame_announcing = [](std::uint32_t length) {
        Bytes head(4);
        ipc_proto::store_frame_length(head.data(), length);
        return head;
    };

    const auto zero = folder.connect("velmir-agent");
    ASSERT_TRUE(zero->write(frame_announcing(0)));
    EXPECT_TRUE(zero->output_ends_within(5s)) << "no reply, just the end";

    // The host's limit is the request limit; its body is never read.
    const auto host = folder.connect("velmir-host");
    ASSERT_TRUE(host->write(frame_announcing(ipc_proto::kRequestLimit + 1)));
    EXPECT_EQ(text_of(host->read_frame(5s)), error_text(std::nullopt, ErrorCode::too_large));
    EXPECT_TRUE(host->output_ends_within(5s));

    // The agent's larger limit is for chunk batches alone: a JSON body that long is read, then
    // refused.
    const auto agent = folder.connect("velmir-agent");
    Bytes long_json = frame_announcing(ipc_proto::kRequestLimit + 1);
    long_json.resize(long_json.size() + ipc_proto::kRequestLimit + 1, ' ');
    long_json[4] = '{';
    ASSERT_TRUE(agent->write(long_json));
    EXPECT_EQ(text_of(agent->read_frame(5s)), error_text(std::nullopt, ErrorCode::too_large));
    EXPECT_TRUE(agent->output_ends_within(5s));

    const auto agent_over = folder.connect("velmir-agent");
    ASSERT_TRUE(agent_over->write(frame_announcing(ipc_proto::kBatchFrameLimit + 1)));
    EXPECT_EQ(text_of(agent_over->read_frame(5s)), error_text(std::nullopt, ErrorCode::too_large));
    EXPECT_EQ(folder.log_count("6010"), 0U) << folder.log();
}

// However deep a request nests, its refusal carries its id, and the connection serves on.
TEST(PipeServer, ADeeplyNestedRequestIsRefusedWithItsIdAndTheConnectionServesOn) {
    EngineFolder folder;
    folder.put_caller("velmir-host");
    const auto engine = folder.start_engine();
    const auto host = folder.connect("velmir-host");
    const std::string before = R"({"v":1,"id":"req-0001","op":"get_status","args":{"x":)";
    const std::string after = "}}";
    const std::size_t deepest = (ipc_proto::kRequestLimit - before.size() - after.size()) / 2;
    for (const std::size_t depth : {std::size_t{10}, std::size_t{1100}, deepest}) {
        const Bytes frame =
            frame_of(before + std::string(depth, '[') + std::string(depth, ']') + after);
        ASSERT_TRUE(host->write(frame));
        EXPECT_EQ(text_of(host->read_frame(10s)), error_text("req-0001", ErrorCode::bad_request))
            << depth << " levels";
    }
    ASSERT_TRUE(host->write(request("get_status", "req-0002")));
    EXPECT_TRUE(text_of(host->read_frame(10s)).starts_with(R"({"v":1,"id":"req-0002","ok":true,)"));
}

TEST(PipeServer, EightClientsAtOnceAndANinthOnceOneLeaves) {
    EngineFolder folder;
    folder.put_caller("velmir-agent");
    const auto engine = folder.start_engine();
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(folder.connect("velmir-agent"));
        ASSERT_TRUE(clients.back()->write(request("get_status")));
    }
    for (auto& client : clients) EXPECT_NE(text_of(client->read_frame(10s)), "(none)");

    const auto ninth = folder.connect("velmir-agent");
    ASSERT_TRUE(ninth->write(request("get_status")));
    EXPECT_FALSE(ninth->read_frame(500ms)) << "every worker is busy";
    clients.front()->close_input();
    EXPECT_NE(text_of(ninth->read_frame(10s)), "(none)");
    for (std::size_t i = 1; i < clients.size(); ++i) {
        ASSERT_TRUE(clients[i]->write(request("get_status", "req-0002")));
        EXPECT_NE(text_of(clients[i]->read_frame(10s)), "(none)") << "client " << i;
    }
}

TEST(PipeServer, ACallerThatVanishesMidReplyLeavesTheEngineServing) {
    EngineFolder folder;
    folder.put_caller("velmir-agent");
    constexpr std::uint64_t size = 8 * ipc_proto::kFileChunkSize;
    const auto engine = folder.start_engine({"--file-session", std::to_string(size)});
    const auto session_text = engine->read_line(5s);
    ASSERT_TRUE(session_text);
    // The 16 session id bytes back from their 22 characters.
    ipc_proto::SessionId session{};
    {
        static constexpr std::string_view alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        std::uint32_t bits = 0;
        int count = 0;
        std::size_t at = 0;
        for (const char c : *session_text) {
            bits = bits << 6U | static_cast<std::uint32_t>(alphabet.find(c));
            count += 6;
            if (count >= 8) {
                count -= 8;
                session.bytes[at++] = static_cast<std::uint8_t>(bits >> count);
            }
        }
        ASSERT_EQ(at, session.bytes.size());
    }
    const Bytes chunk(ipc_proto::kFileChunkSize, 0x42);
    std::vector<std::span<const std::uint8_t>> inputs(8, std::span<const std::uint8_t>(chunk));
    const auto batch = ipc_proto::encode_chunk_batch_request(session, 0, inputs);
    ASSERT_TRUE(batch);

    // The caller sends the batch and never reads its 4 MiB reply, then ends.
    const auto vanishing = folder.connect("velmir-agent");
    ASSERT_TRUE(vanishing->write(batch->bytes()));
    std::this_thread::sleep_for(500ms);
    vanishing->signal(SIGKILL);
    ASSERT_TRUE(vanishing->wait_exit(5s));

    const auto next = folder.connect("velmir-agent");
    ASSERT_TRUE(next->write(request("get_status")));
    EXPECT_NE(text_of(next->read_frame(10s)), "(none)");
    EXPECT_FALSE(engine->wait_exit(0ms)) << "the engine runs on";
}

TEST(PipeServer, TerminationEndsEveryWorkerWithConnectionsOpen) {
    EngineFolder folder;
    folder.put_caller("velmir-agent");
    const auto engine = folder.start_engine();
    // Eight are served and waiting for their next request, a ninth waits for a worker, and
    // one of the eight is halfway through a frame.
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (std::size_t i = 0; i < 8; ++i) {
        clients.push_back(folder.connect("velmir-agent"));
        ASSERT_TRUE(clients[i]->write(request("get_status")));
        ASSERT_NE(text_of(clients[i]->read_frame(10s)), "(none)");
    }
    clients.push_back(folder.connect("velmir-agent"));
    const Bytes half = request("get_status");
    ASSERT_TRUE(clients[0]->write(std::span(half).first(6)));

    const auto asked = std::chrono::steady_clock::now();
    engine->signal(SIGTERM);
    EXPECT_EQ(engine->wait_exit(5s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
    EXPECT_TRUE(folder.log_shows("info 6001 engine stopped", 1s)) << folder.log();
    for (auto& client : clients) EXPECT_TRUE(client->output_ends_within(5s));
    EXPECT_FALSE(fs::exists(folder.socket())) << "the socket goes with the engine";
}

TEST(PipeServer, TerminationEndsAConnectionWhoseNextRequestIsAlwaysWaiting) {
    EngineFolder folder;
    folder.put_caller("velmir-agent");
    // Every request is answered, so the engine never waits for a window to open.
    const auto engine = folder.start_engine({"--window-limit", "1000000"});
    const auto client = folder.connect("velmir-agent");
    // Far more requests back to back than the engine answers in a few seconds: the next one is
    // always there before the engine looks for it, and every reply is read at once.
    Bytes requests;
    for (int i = 0; i < 20'000; ++i) {
        const Bytes one = request("get_status", "req-" + std::to_string(100'000 + i));
        requests.insert(requests.end(), one.begin(), one.end());
    }
    std::thread writer([&] { client->write(requests); });  // fails once the client has gone
    for (int i = 0; i < 3; ++i) ASSERT_NE(text_of(client->read_frame(10s)), "(none)");

    const auto asked = std::chrono::steady_clock::now();
    engine->signal(SIGTERM);
    std::size_t after_stop = 0;
    while (client->read_frame(10s)) ++after_stop;
    EXPECT_EQ(engine->wait_exit(10s), 0);
    // Replies already on their way when the stop came are read too: only the time tells.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s)
        << after_stop << " replies read after the stop";
    client->close_input();
    writer.join();
}

TEST(PipeServer, ASecondEngineFindsTheNameTakenAndAStaleSocketIsReplaced) {
    EngineFolder folder;
    folder.put_caller("velmir-agent");
    auto first = folder.start_engine();
    auto second = ChildProcess::start(
        {folder.path("velmir-pipe-test-engine"), "--data-dir", folder.data_folder()},
        folder.path("second.log"));
    EXPECT_EQ(second->wait_exit(10s), 5);
    const Bytes second_log = read_file(folder.path("second.log"));
    EXPECT_NE(std::string(second_log.begin(), second_log.end())
                  .find("error 6004 the engine's pipe already exists"),
              std::string::npos);

    // An engine killed outright leaves its socket behind, but not its lock.
    first->signal(SIGKILL);
    ASSERT_TRUE(first->wait_exit(5s));
    ASSERT_TRUE(fs::exists(folder.socket()));
    fs::remove(folder.path("engine.log"));
    const auto third = folder.start_engine();
    const auto client = folder.connect("velmir-agent");
    ASSERT_TRUE(client->write(request("get_status")));
    EXPECT_NE(text_of(client->read_frame(10s)), "(none)");
}

}  // namespace
}  // namespace velmir::engine
