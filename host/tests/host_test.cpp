// velmir-host as a browser runs it: a copy of the program in a folder of the test's own, bytes on
// its standard input, its standard output and exit status read back; an engine double listens on
// the socket the host finds beside itself.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_program.hpp"
#include "foreign_engine.hpp"
#include "full_queue.hpp"
#include "ipc-proto/frame.hpp"
#include "scripted_engine.hpp"
#include "temp_folder.hpp"

namespace velmir::host {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::ChildOutcome;
using test::EngineAction;
using test::ScriptedEngine;

Bytes frame(std::string_view body, std::optional<std::uint32_t> announced = std::nullopt) {
    Bytes out(4);
    ipc_proto::store_frame_length(out.data(),
                                  announced.value_or(static_cast<std::uint32_t>(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// The host's own reply, written out by hand: {"v":1,"id":...,"ok":false,"error":{...}}.
Bytes host_error(std::string_view code, std::optional<std::string_view> id = std::nullopt) {
    static const std::map<std::string_view, std::string_view> messages{
        {"bad_request", "the request is not valid"},
        {"unsupported_version", "the protocol version is not supported"},
        {"too_large", "the request is too large"},
        {"unauthorized_caller", "the caller is not allowed to use the engine"},
        {"timeout", "the request timed out"},
        {"engine_unavailable", "the engine is not running"},
    };
    std::string json = R"({"v":1,"id":)";
    json += id ? "\"" + std::string(*id) + "\"" : std::string("null");
    json += R"(,"ok":false,"error":{"code":")" + std::string(code) + R"(","message":")" +
            std::string(messages.at(code)) + R"("}})";
    return frame(json);
}

std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

const std::string status_request = R"({"v":1,"id":"req-0001","op":"get_status","args":{}})";

class Host : public ::testing::Test {
  protected:
    Host() {
        program_ = folder_.join("velmir-host");
        std::filesystem::copy_file(VELMIR_BINARY_DIR "/host/velmir-host", program_);
        socket_ = folder_.join("velmir-engine-v1.sock");
    }

    ChildOutcome run(const Bytes& input, bool close_output = false) const {
        test::ChildOptions options;
        options.close_output = close_output;
        return run(input, options);
    }

    ChildOutcome run(const Bytes& input, const test::ChildOptions& options) const {
        ChildOutcome outcome = test::run_child(program_, input, options);
        EXPECT_TRUE(outcome.err.empty()) << "standard error: " << text(outcome.err);
        return outcome;
    }

    // One status request, answered no sooner than `at_least` (and not minutes later).
    void expect_reply_after(std::chrono::milliseconds at_least, const Bytes& reply) const {
        const auto start = std::chrono::steady_clock::now();
        const ChildOutcome outcome = run(frame(status_request));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, at_least);
        EXPECT_LT(took, at_least + 30s);
        EXPECT_EQ(text(outcome.out), text(reply));
    }

    velmir::test::TempFolder folder_;
    std::string program_;
    std::string socket_;
};

TEST_F(Host, RefusesWhatTheEngineWouldRefuseWithoutReachingIt) {
    struct Row {
        const char* name;
        std::string body;
        Bytes reply;
    };
    const std::string id64(64, 'i');
    const std::vector<Row> rows{
        {"backslash inside a string",
         R"({"v":1,"id":"req-0001","op":"get_status","args":{"a":"\n"}})",
         host_error("bad_request")},
        {"array form", R"([1,"req-0001","get_status",{}])", host_error("bad_request")},
        {"only spaces", "    ", host_error("bad_request")},
        {"form feed before the brace", "\f" + status_request, host_error("bad_request")},
        {"byte-order mark", "\xef\xbb\xbf" + status_request, host_error("bad_request")},
        {"a zero byte first", std::string(1, '\0') + status_request, host_error("bad_request")},
        {"id and op only", R"({"id":"abcdefgh","op":"get_status"})",
         host_error("bad_request", "abcdefgh")},
        {"an extra key", R"({"v":1,"id":"req-0001","op":"get_status","args":{},"x":0})",
         host_error("bad_request", "req-0001")},
        {"trailing byte", status_request + "x", host_error("bad_request")},
        {"id of 7 bytes", R"({"v":1,"id":"req-001","op":"get_status","args":{}})",
         host_error("bad_request")},
        {"id of 65 bytes", R"({"v":1,"id":")" + id64 + R"(i","op":"get_status","args":{}})",
         host_error("bad_request")},
        {"id with a space", R"({"v":1,"id":"req 0001","op":"get_status","args":{}})",
         host_error("bad_request")},
        {"version 2", R"({"v":2,"id":"abcdefgh","op":"get_status","args":{}})",
         host_error("unsupported_version", "abcdefgh")},
        {"operation in capitals", R"({"v":1,"id":"req-0001","op":"GET_STATUS","args":{}})",
         host_error("bad_request", "req-0001")},
        {"operation of the right length", R"({"v":1,"id":"req-0001","op":"get_statuz","args":{}})",
         host_error("bad_request", "req-0001")},
        {"args refused", R"({"v":1,"id":"req-0001","op":"get_status","args":{"x":1}})",
         host_error("bad_request", "req-0001")},
        {"reset_identity",
         R"({"v":1,"id":"req-0001","op":"reset_identity","args":{"confirm":true}})",
         host_error("unauthorized_caller", "req-0001")},
        {"reset_identity with bad args",
         R"({"v":1,"id":"req-0001","op":"reset_identity","args":{}})",
         host_error("bad_request", "req-0001")},
        {"create_identity", R"({"v":1,"id":"req-0001","op":"create_identity","args":{}})",
         host_error("unauthorized_caller", "req-0001")},
        {"diagnose", R"({"v":1,"id":")" + id64 + R"(","op":"diagnose","args":{}})",
         host_error("unauthorized_caller", id64)},
    };
    ScriptedEngine engine(socket_);
    for (const Row& row : rows) {
        const ChildOutcome outcome = run(frame(row.body));
        EXPECT_EQ(outcome.exit_status, 0) << row.name;
        EXPECT_EQ(text(outcome.out), text(row.reply)) << row.name;
    }
    EXPECT_EQ(engine.connections(), 0);
}

TEST_F(Host, ErrorRepliesAreSizedExactly) {
    EXPECT_EQ(host_error("too_large").size(), 4U + 94U);
    EXPECT_EQ(host_error("bad_request").size(), 4U + 96U);
    EXPECT_EQ(host_error("unsupported_version", "abcdefgh").size(), 4U + 123U);
    const ChildOutcome outcome =
        run(frame(R"({"v":2,"id":"abcdefgh","op":"get_status","args":{}})"));
    ASSERT_GE(outcome.out.size(), 4U);
    EXPECT_EQ(ipc_proto::load_frame_length(outcome.out.data()), 123U);
    EXPECT_EQ(outcome.out.size(), 4U + 123U);
}

TEST_F(Host, AnOversizedMessageIsRefusedAndEndsTheHost) {
    ScriptedEngine engine(socket_);
    // What follows the length is the announced body, a frame in it included.
    const Bytes input = join({frame("", 1'048'577), Bytes(64, '{'), frame(status_request)});
    const ChildOutcome outcome = run(input);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(text(outcome.out), text(host_error("too_large")));
    EXPECT_EQ(engine.connections(), 0);
}

// A browser writes the whole message whatever the host does, and drops the host's answer when its
// write breaks: the host reads the oversized body away before it answers, so the write never
// breaks and the answer arrives, every time.
TEST_F(Host, AnOversizedMessageIsReadAwayBeforeTheAnswer) {
    struct Row {
        const char* name;
        std::uint32_t announced;
        std::size_t piece;
        std::chrono::microseconds pause;
        int attempts;
    };
    const std::vector<Row> rows{
        {"64 MiB as fast as the pipe takes it", 64U << 20, 0, 0us, 4},
        {"1 MiB and 1 byte in small writes", 1'048'577, 4096, 0us, 4},
        {"4 MiB slowly", 4U << 20, 65536, 2ms, 4},
        // Longer in all than a writer may stall, as a browser writes a large message on a busy
        // machine.
        {"3 MiB over some six seconds", 3U << 20, 16384, 30ms, 1},
    };
    ScriptedEngine engine(socket_);
    for (const Row& row : rows) {
        const Bytes input = frame(std::string(row.announced, '{'));
        test::ChildOptions options;
        options.input_piece = row.piece;
        options.input_pause = row.pause;
        for (int attempt = 0; attempt < row.attempts; ++attempt) {
            const ChildOutcome outcome = run(input, options);
            EXPECT_FALSE(outcome.input_broken) << row.name;
            EXPECT_EQ(outcome.input_taken, input.size()) << row.name;
            EXPECT_EQ(outcome.exit_status, 0) << row.name;
            EXPECT_EQ(text(outcome.out), text(host_error("too_large"))) << row.name;
        }
    }
    EXPECT_EQ(engine.connections(), 0);
}

// A writer that stops in the middle of the body: when its input ends the host answers at once;
// when it stalls with its input open, the host stops waiting after five seconds and answers.
TEST_F(Host, AnOversizedMessageCutShortIsStillAnswered) {
    struct Row {
        const char* name;
        bool stalls;
        std::chrono::milliseconds at_least;
    };
    const std::vector<Row> rows{
        {"input ends after 2 MiB", false, 0ms},
        {"the writer stalls after 2 MiB", true, 4900ms},
    };
    const Bytes input = frame(std::string(2U << 20, '{'), 64U << 20);
    for (const Row& row : rows) {
        test::ChildOptions options;
        options.keep_input_open = row.stalls;
        const auto start = std::chrono::steady_clock::now();
        const ChildOutcome outcome = run(input, options);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, row.at_least) << row.name;
        EXPECT_LT(took, row.at_least + 30s) << row.name;
        EXPECT_EQ(outcome.input_taken, input.size()) << row.name;
        EXPECT_EQ(outcome.exit_status, 0) << row.name;
        EXPECT_EQ(text(outcome.out), text(host_error("too_large"))) << row.name;
    }
}

TEST_F(Host, AMessageOfExactlyTheLimitIsForwardedAsItCame) {
    ScriptedEngine engine(socket_);
    std::string body = status_request;
    body.resize(1'048'576, ' ');
    const ChildOutcome outcome = run(frame(body));
    EXPECT_EQ(outcome.exit_status, 0);
    ASSERT_EQ(engine.requests().size(), 1U);
    EXPECT_TRUE(engine.requests()[0] == body);
    EXPECT_EQ(text(outcome.out), text(frame(R"({"v":1,"id":null,"ok":true,"result":null})")));
}

TEST_F(Host, EngineRepliesAreRelayedByteForByteUpToTheLimit) {
    struct Row {
        const char* name;
        EngineAction action;
        Bytes expected;
    };
    const std::string limited =
        R"({"v":1,"id":"req-0001","ok":false,"error":{"code":"rate_limited","message":"too many requests","retry_after_seconds":42}})";
    const std::string odd = " {\"v\":1, \"id\":\"anything at all\", \"ok\":true}\n";
    std::vector<Row> rows{
        {"an engine error with its retry time", EngineAction::reply(limited), frame(limited)},
        {"spacing the host never looks at", EngineAction::reply(odd), frame(odd)},
        {"a reply of exactly 1 MiB", test::padded_ok_reply(1'048'576), {}},
        {"one byte more", EngineAction::announce(1'048'577, ""),
         host_error("too_large", "req-0001")},
        {"length 0", EngineAction::announce(0, ""), host_error("engine_unavailable", "req-0001")},
        {"closed without a reply", EngineAction::close(),
         host_error("engine_unavailable", "req-0001")},
        {"reply cut short", EngineAction::announce(100, "{}").then_hang_up(),
         host_error("engine_unavailable", "req-0001")},
    };
    rows[2].expected = rows[2].action.pieces.front().bytes;
    for (Row& row : rows) {
        ScriptedEngine engine(socket_);
        engine.script({row.action});
        const ChildOutcome outcome = run(frame(status_request));
        EXPECT_EQ(outcome.exit_status, 0) << row.name;
        EXPECT_TRUE(outcome.out == row.expected)
            << row.name << ": " << text(outcome.out).substr(0, 200);
    }
}

TEST_F(Host, TwoMessagesTakeTwoConnectionsAndTwoRepliesInOrder) {
    ScriptedEngine engine(socket_);
    engine.script({EngineAction::reply(R"({"n":1})"), EngineAction::reply(R"({"n":2})")});
    const std::string second = R"({"v":1,"id":"req-0002","op":"get_status","args":{}})";
    const ChildOutcome outcome = run(join({frame(status_request), frame("[]"), frame(second)}));
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(text(outcome.out),
              text(join({frame(R"({"n":1})"), host_error("bad_request"), frame(R"({"n":2})")})));
    EXPECT_EQ(engine.requests(), (std::vector<std::string>{status_request, second}));
    EXPECT_EQ(engine.connections(), 2);
}

TEST_F(Host, EndOfInputAnywhereEndsQuietly) {
    struct Row {
        const char* name;
        Bytes input;
        Bytes output;
    };
    const std::vector<Row> rows{
        {"nothing", {}, {}},
        {"two bytes of a length", {10, 0}, {}},
        {"length 0, then a frame", join({frame(""), frame(status_request)}), {}},
        {"100 announced, 50 sent", frame(std::string(50, ' '), 100), {}},
        {"a message, then half a length", join({frame("[]"), Bytes{3}}), host_error("bad_request")},
    };
    ScriptedEngine engine(socket_);
    for (const Row& row : rows) {
        const ChildOutcome outcome = run(row.input);
        EXPECT_EQ(outcome.exit_status, 0) << row.name;
        EXPECT_EQ(text(outcome.out), text(row.output)) << row.name;
    }
    EXPECT_EQ(engine.connections(), 0);
}

TEST_F(Host, AClosedOutputEndsTheHostWithStatus1) {
    ScriptedEngine engine(socket_);
    const ChildOutcome refused = run(frame("[]"), /*close_output=*/true);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.signal, 0);
    const ChildOutcome relayed = run(frame(status_request), /*close_output=*/true);
    EXPECT_EQ(relayed.exit_status, 1);
    EXPECT_EQ(engine.requests().size(), 1U);
    const ChildOutcome oversized = run(frame("", 2'000'000), /*close_output=*/true);
    EXPECT_EQ(oversized.exit_status, 1);
}

TEST_F(Host, AnEngineThatIsNotRunningIsEngineUnavailable) {
    const auto start = std::chrono::steady_clock::now();
    const ChildOutcome outcome = run(frame(status_request));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(text(outcome.out), text(host_error("engine_unavailable", "req-0001")));
}

TEST_F(Host, ABusyEngineIsGivenFiveSeconds) {
    const test::FullQueue queue(socket_);
    expect_reply_after(4900ms, host_error("engine_unavailable", "req-0001"));
}

TEST_F(Host, AnEngineThatNeverAnswersTimesOutAfter15Seconds) {
    ScriptedEngine engine(socket_);
    engine.script({EngineAction::silence()});
    expect_reply_after(14900ms, host_error("timeout", "req-0001"));
}

TEST_F(Host, AServerOfAnotherAccountHearsNothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running a server under another uid needs root";
    }
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0777), 0);
    test::ForeignEngine foreign(socket_);
    ASSERT_TRUE(foreign.listening());
    const ChildOutcome outcome = run(frame(status_request));
    EXPECT_EQ(text(outcome.out), text(host_error("engine_unavailable", "req-0001")));
    EXPECT_EQ(foreign.finish(), 0);
}

}  // namespace
}  // namespace velmir::host
