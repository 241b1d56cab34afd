// The client against engine doubles of the test's own: real AF_UNIX sockets, scripted answers.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "engine_client/engine_calls.hpp"
#include "engine_client/ids.hpp"
#include "foreign_engine.hpp"
#include "full_queue.hpp"
#include "limits.hpp"
#include "scripted_engine.hpp"
#include "temp_folder.hpp"

namespace velmir::agent::engine_client {
namespace {

using namespace std::chrono_literals;
using ipc_pipe::MonotonicClock;
using ipc_pipe::open_engine_connection;
using ipc_pipe::PipeClientErrorKind;
using ipc_pipe::send_and_receive;
using nlohmann::json;
using test::EngineAction;
using test::ScriptedEngine;

// Measured on the client's own monotonic clock, so a change of the system time cannot disturb the
// bounds.
double seconds_since(MonotonicClock::time_point start) {
    return std::chrono::duration<double>(MonotonicClock::now() - start).count();
}

// Gives each test its own folder, socket path and config. Tests change config_ in place, and
// sessions hold a pointer to it, so it has to outlive them.
class EngineClient : public ::testing::Test {
  protected:
    // The owner is set to this process's own uid, which lets a double run by the same user pass
    // the owner check. The 400 ms limits keep the tests that wait for a time-out short; tests that
    // need more time raise them.
    EngineClient() {
        config_.socket_path = folder_.join("engine.sock");
        config_.owner_uid = ::geteuid();
        config_.connect_timeout = 400ms;
        config_.io_timeout = 400ms;
    }

    // A file session as the file protection holds it, on a connection of its own.
    EngineFileSession open_session(std::string id, bool open) const {
        EngineFileSession session;
        session.session_id = std::move(id);
        session.client_config = &config_;
        session.open = open;
        // When the connect fails the session keeps an unopened connection, which is why the tests
        // assert is_open before they go on.
        if (auto connection = connect_engine(config_)) {
            session.connection = std::move(*connection);
        }
        return session;
    }

    velmir::test::TempFolder folder_;
    EngineClientConfig config_;
};

TEST_F(EngineClient, CallEngineWritesTheExactRequestAndReadsTheResult) {
    ScriptedEngine engine(config_.socket_path);
    // The reply's id "x" is not the id that was sent, and the call still succeeds: the client does
    // not compare the two.
    engine.script(
        {EngineAction::reply(R"({"v":1,"id":"x","ok":true,"result":{"token":"VEL:1"}})")});
    // Read before the call, because taking an id returns the counter's value before the increment:
    // this is the number the request will carry.
    const std::uint64_t counter = request_counter.load();
    const ipc_proto::EncryptArgs args{"tok", "g-1", "u-1", "aGk", DataKind::text, std::nullopt};
    auto result = call_engine(config_, {ipc_proto::EngineOp::encrypt, args});
    ASSERT_TRUE(result) << result.error().code;
    EXPECT_EQ(result->document(), (json{{"token", "VEL:1"}}));
    ASSERT_EQ(engine.requests().size(), 1U);
    // Compared as exact text, so the order of the args is pinned as well: user_id comes after
    // plaintext although the struct is filled in another order. The kind text and the empty
    // optional add no member.
    EXPECT_EQ(
        engine.requests()[0],
        R"({"v":1,"id":")" + format_request_id(counter) +
            R"(","op":"encrypt","args":{"bearer":"tok","group_id":"g-1","plaintext":"aGk","user_id":"u-1"}})");
    EXPECT_EQ(engine.connections(), 1);
}

TEST_F(EngineClient, EngineErrorsComeBackWithTheAgentsMessage) {
    ScriptedEngine engine(config_.socket_path);
    engine.script({EngineAction::reply(
        R"({"v":1,"id":"x","ok":false,"error":{"code":"rate_limited","message":"engine text","retry_after_seconds":9}})")});
    // The engine's own message is dropped on the way; what remains is the code and the 9 seconds.
    auto result = call_engine(config_, ipc_proto::EngineOp::get_status);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (CommandError{ipc_proto::ErrorCode::rate_limited, 9}));
}

TEST_F(EngineClient, AnEngineThatIsNotRunningAnswersAtOnce) {
    // No socket file at all, and a stale one nobody listens on.
    auto missing = open_engine_connection(config_);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, PipeClientErrorKind::NotFound);
    { const test::FullQueue stale(config_.socket_path); }
    // With 30 s allowed, an answer in under 5 shows that a refused connect ends at once and is not
    // waited out like a busy engine.
    config_.connect_timeout = 30s;
    const auto start = MonotonicClock::now();
    auto refused = open_engine_connection(config_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, PipeClientErrorKind::NotFound);
    EXPECT_LT(seconds_since(start), 5.0);
    auto call = call_engine(config_, ipc_proto::EngineOp::get_status);
    ASSERT_FALSE(call);
    // The pipe's NotFound reaches the caller of call_engine as engine_unavailable.
    EXPECT_EQ(call.error().code, ipc_proto::ErrorCode::engine_unavailable);
    EXPECT_EQ(call.error().message(),
              "The Velmir service is not running. Start it, or reinstall Velmir.");
}

TEST_F(EngineClient, ABusyEngineIsWaitedForUntilTheConnectDeadline) {
    // A listener whose queue has no free place, so a connect has to wait.
    const test::FullQueue queue(config_.socket_path);

    const auto start = MonotonicClock::now();
    auto busy = open_engine_connection(config_);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind, PipeClientErrorKind::Busy);
    // The deadline is 400 ms; the bound sits 10 ms below it so that rounding in the clocks does
    // not fail the test.
    EXPECT_GE(seconds_since(start), 0.39);

    // A place that frees up within the deadline lets the connect through.
    config_.connect_timeout = 10s;
    // Accepting one queued connection after 200 ms frees a place, long before the 10 s deadline of
    // the connect that runs meanwhile.
    std::thread acceptor([&] {
        std::this_thread::sleep_for(200ms);
        const int taken = ::accept(queue.listener(), nullptr, nullptr);
        std::this_thread::sleep_for(100ms);
        ::close(taken);
    });
    auto waited = open_engine_connection(config_);
    // Joined before the check, so the thread is finished with the queue before the test ends.
    acceptor.join();
    EXPECT_TRUE(waited);
}

TEST_F(EngineClient, AServerOfAnotherOwnerIsRefused) {
    ScriptedEngine engine(config_.socket_path);
    // One above the real uid, so the running engine no longer matches the expected owner.
    config_.owner_uid = ::geteuid() + 1;
    auto refused = open_engine_connection(config_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, PipeClientErrorKind::OwnerMismatch);
    // The same refusal through call_engine, which reports a failed connect of any kind with one
    // code.
    auto call = call_engine(config_, ipc_proto::EngineOp::get_status);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().code, ipc_proto::ErrorCode::engine_unavailable);
    // Both attempts ended at the owner check, before a request was written.
    EXPECT_TRUE(engine.requests().empty());
}

TEST_F(EngineClient, AServerRunByAnotherAccountIsRefusedAndHearsNothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running a server under another uid needs root";
    }
    // The server under the other uid needs write permission on the folder to create its socket
    // there.
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0777), 0);
    test::ForeignEngine foreign(config_.socket_path);
    ASSERT_TRUE(foreign.listening());
    // The expected owner is this process's own uid, as in a development build.
    auto call = call_engine(config_, ipc_proto::EngineOp::get_status);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().code, ipc_proto::ErrorCode::engine_unavailable);
    // The same server passes when it is the expected owner.
    config_.owner_uid = test::foreign_uid;
    EXPECT_TRUE(call_engine(config_, ipc_proto::EngineOp::get_status));
    // Two calls were made but one is counted: the refused one left no trace at the server.
    EXPECT_EQ(foreign.finish(), 1);
}

TEST_F(EngineClient, TheOwnerAccountIsLookedUpAtEveryConnect) {
    ScriptedEngine engine(config_.socket_path);
    // Without a fixed uid the expected owner comes from the account name. The name changes between
    // connects on the same config, and each connect must follow the name of the moment.
    config_.owner_uid.reset();
    config_.owner_account = "velmir-no-such-account";
    auto missing = open_engine_connection(config_);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, PipeClientErrorKind::AccountLookup);
    // Run as root, the double belongs to the account root, so that name passes, while nobody is a
    // real account with another uid and gives a mismatch, not a failed lookup.
    if (::geteuid() == 0) {
        config_.owner_account = "root";
        EXPECT_TRUE(open_engine_connection(config_));
        config_.owner_account = "nobody";
        auto other = open_engine_connection(config_);
        ASSERT_FALSE(other);
        EXPECT_EQ(other.error().kind, PipeClientErrorKind::OwnerMismatch);
    }
}

// Each row is checked at two levels: the kind that send_and_receive reports on a raw connection,
// and the code call_engine makes of it.
TEST_F(EngineClient, ReplyFailuresMapToTheirCodes) {
    struct Row {
        const char* name;
        EngineAction action;
        PipeClientErrorKind kind;
        engine_client::CommandErrorCode code;
    };
    std::vector<Row> rows;
    rows.push_back({"no reply", EngineAction::silence(), PipeClientErrorKind::TimedOut,
                    ipc_proto::ErrorCode::timeout});
    rows.push_back({"length zero", EngineAction::announce(0, ""), PipeClientErrorKind::Closed,
                    ipc_proto::ErrorCode::engine_unavailable});
    // Two bytes are not yet a whole length, so the client is still reading it when the connection
    // ends.
    rows.push_back({"half a length then closed", EngineAction::raw({5, 0}).then_hang_up(),
                    PipeClientErrorKind::Closed, ipc_proto::ErrorCode::engine_unavailable});
    // Ten bytes are announced and two sent. With the hang-up this is Closed; the next row sends
    // the same and stays connected, which makes it a time-out.
    rows.push_back({"body cut short", EngineAction::announce(10, "{}").then_hang_up(),
                    PipeClientErrorKind::Closed, ipc_proto::ErrorCode::engine_unavailable});
    rows.push_back({"body stalls", EngineAction::announce(10, "{}"), PipeClientErrorKind::TimedOut,
                    ipc_proto::ErrorCode::timeout});
    rows.push_back({"closed without a reply", EngineAction::close(), PipeClientErrorKind::Closed,
                    ipc_proto::ErrorCode::engine_unavailable});
    // The announced length alone is enough to refuse the reply; no body is sent in this row or the
    // next.
    rows.push_back({"one byte above the limit",
                    EngineAction::announce(limits::kEngineJsonReply + 1, ""),
                    PipeClientErrorKind::TooLarge, ipc_proto::ErrorCode::too_large});
    rows.push_back({"largest length", EngineAction::announce(UINT32_MAX, ""),
                    PipeClientErrorKind::TooLarge, ipc_proto::ErrorCode::too_large});
    // 1500 ms is well past the 400 ms the client waits.
    rows.push_back({"first byte too late", EngineAction::reply("{}").delayed(1500ms),
                    PipeClientErrorKind::TimedOut, ipc_proto::ErrorCode::timeout});
    for (Row& row : rows) {
        // A new engine for each row on the same path; the previous one is gone by the end of its
        // turn of the loop.
        ScriptedEngine engine(config_.socket_path);
        // Scripted twice because the row makes two exchanges, one directly and one through
        // call_engine.
        engine.script({row.action, row.action});
        auto connection = open_engine_connection(config_);
        ASSERT_TRUE(connection) << row.name;
        const std::vector<std::uint8_t> request{'{', '}'};
        auto reply = send_and_receive(*connection, request, limits::kEngineJsonReply);
        ASSERT_FALSE(reply) << row.name;
        EXPECT_EQ(reply.error().kind, row.kind) << row.name;
        auto call = call_engine(config_, ipc_proto::EngineOp::get_status);
        ASSERT_FALSE(call) << row.name;
        EXPECT_EQ(call.error().code, row.code) << row.name;
    }
}

TEST_F(EngineClient, AReplyOfExactlyTheLimitIsTaken) {
    ScriptedEngine engine(config_.socket_path);
    // With the row one byte above the limit, this fixes the limit as inclusive.
    engine.script({test::padded_ok_reply(limits::kEngineJsonReply)});
    // A reply of this size may need longer than the usual 400 ms to arrive.
    config_.io_timeout = 10s;
    auto result = call_engine(config_, ipc_proto::EngineOp::get_status);
    ASSERT_TRUE(result) << result.error().code;
    EXPECT_EQ(result->document(), "x");
}

TEST_F(EngineClient, TheCompletionTimeOutRunsFromTheReplysFirstByte) {
    // The first byte after 1.2 s, the rest 1.2 s later: more than one time-out after the
    // request, but each wait within its own.
    ScriptedEngine engine(config_.socket_path);
    // Each wait of 1.2 s fits into 2 s, but the two together make 2.4 s, so a single deadline for
    // the whole reply would fail here.
    config_.io_timeout = 2000ms;
    engine.script({EngineAction::reply(R"({"ok":true,"result":1})").in_two(1, 1200ms, 1200ms)});
    auto result = call_engine(config_, ipc_proto::EngineOp::get_status);
    ASSERT_TRUE(result) << result.error().code;
    EXPECT_EQ(result->document(), 1);
}

TEST_F(EngineClient, ALateReplyToAFailedRequestIsNeverTakenForTheNextOne) {
    // The engine answers the first request only after the client gave up on it. The next request
    // of the same connection must get its own answer, on a fresh connection.
    ScriptedEngine engine(config_.socket_path);
    // The first answer leaves 1.5 s after its request, when the client's 400 ms are long over.
    engine.script({EngineAction::reply(R"({"ok":true,"result":"late"})").delayed(1500ms),
                   EngineAction::reply(R"({"ok":true,"result":"second"})")});
    auto connection = connect_engine(config_);
    ASSERT_TRUE(connection);
    // The exchange does not look into the request's bytes, so the shortest JSON object will do.
    const std::vector<std::uint8_t> request{'{', '}'};
    auto first = exchange_frame(*connection, request, limits::kEngineJsonReply);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().code, ipc_proto::ErrorCode::timeout);
    // The closed socket is what makes the next exchange connect again.
    EXPECT_FALSE(connection->is_open());
    // The late answer has gone out (or found the connection closed) before the next request.
    ASSERT_TRUE(engine.wait_for_actions(1, 30s));
    // Takes effect on the connection already held: the reconnect goes through its client_config
    // and copies the new time-out over.
    config_.io_timeout = 5s;
    auto second = exchange_frame(*connection, request, limits::kEngineJsonReply);
    ASSERT_TRUE(second) << second.error().code;
    auto parsed = parse_engine_reply(second->payload());
    ASSERT_TRUE(parsed);
    // "late" here would mean the second request had been given the first one's answer.
    EXPECT_EQ(json::parse(*parsed), "second");
    EXPECT_EQ(engine.connections(), 2);
}

TEST_F(EngineClient, AConnectionIdleFor5SecondsIsReplacedBeforeItsNextExchange) {
    ScriptedEngine engine(config_.socket_path);
    auto connection = connect_engine(config_);
    ASSERT_TRUE(connection);
    const std::vector<std::uint8_t> request{'{', '}'};

    // Moving last_used back stands in for waiting. 4.9 s leaves 100 ms for the exchange to reach
    // its own clock reading before the limit.
    connection->last_used = MonotonicClock::now() - 4900ms;
    ASSERT_TRUE(exchange_frame(*connection, request, limits::kEngineJsonReply));
    EXPECT_EQ(engine.connections(), 1);

    // Exactly the limit is enough, since the comparison includes it and the clock only moves on
    // before it is read.
    connection->last_used = MonotonicClock::now() - 5000ms;
    ASSERT_TRUE(exchange_frame(*connection, request, limits::kEngineJsonReply));
    EXPECT_EQ(engine.connections(), 2);
    // The exchange must also renew last_used, or the fresh connection would be replaced again at
    // the next one.
    EXPECT_GT(connection->last_used, MonotonicClock::now() - 1s);
}

TEST_F(EngineClient, AFailedReconnectLeavesTheOldConnectionAsItWas) {
    auto engine = std::make_unique<ScriptedEngine>(config_.socket_path);
    auto connection = connect_engine(config_);
    ASSERT_TRUE(connection);
    // The descriptor's number is kept to show at the end that the same socket is still held.
    const int socket = connection->socket.get();
    engine.reset();  // the engine is gone, and its socket file with it
    // Past the limit, so the exchange has to reconnect, which fails now that the engine is gone.
    // The old socket is replaced only after a successful connect.
    connection->last_used = MonotonicClock::now() - 6s;
    const std::vector<std::uint8_t> request{'{', '}'};
    auto reply = exchange_frame(*connection, request, limits::kEngineJsonReply);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, ipc_proto::ErrorCode::engine_unavailable);
    EXPECT_EQ(connection->socket.get(), socket);
}

TEST_F(EngineClient, AnEmptyRequestIsRefusedUnsent) {
    ScriptedEngine engine(config_.socket_path);
    auto connection = connect_engine(config_);
    ASSERT_TRUE(connection);
    auto reply = exchange_frame(*connection, {}, limits::kEngineJsonReply);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, ipc_proto::ErrorCode::engine_unavailable);
    // Sent, even as an empty frame, it would have cost the connection: the engine drops a
    // connection whose frame is empty, and the client drops one whose exchange failed.
    const std::vector<std::uint8_t> next{'{', '}'};
    ASSERT_TRUE(exchange_frame(*connection, next, limits::kEngineJsonReply));
    // One request on one connection: the empty one neither reached the engine nor cost the
    // connection.
    EXPECT_EQ(engine.requests(), std::vector<std::string>{"{}"});
    EXPECT_EQ(engine.connections(), 1);
}

TEST_F(EngineClient, ARequestNeedingAnEscapeIsBadInputOnlyOnceTheEngineIsReached) {
    // The line feed in the plaintext is a control character, which a JSON text can hold only as an
    // escape.
    const ipc_proto::EngineRequest args{
        ipc_proto::EngineOp::encrypt,
        ipc_proto::EncryptArgs{"tok", "g-1", "u-1", "line\nbreak", DataKind::text, std::nullopt}};
    // No engine is running yet, and connecting comes before writing the text, so the unusable text
    // is not noticed.
    auto stopped = call_engine(config_, args);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().code, ipc_proto::ErrorCode::engine_unavailable);

    ScriptedEngine engine(config_.socket_path);
    auto refused = call_engine(config_, args);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, engine_client::AgentErrorCode::bad_input);
    // A call answered after it shows what the engine had received by then.
    ASSERT_TRUE(call_engine(config_, ipc_proto::EngineOp::get_status));
    // Two connections but one request: the refused call did connect, then stopped before sending.
    EXPECT_EQ(engine.connections(), 2);
    ASSERT_EQ(engine.requests().size(), 1U);
    EXPECT_NE(engine.requests()[0].find(R"("op":"get_status")"), std::string::npos);
}

TEST_F(EngineClient, DroppingAnOpenFileSessionClosesItOnItsOwnConnection) {
    ScriptedEngine engine(config_.socket_path);
    EngineFileSession session = open_session("AAAAAAAAAAAAAAAAAAAAAA", true);
    ASSERT_TRUE(session.connection.is_open());
    // Taken after the session is set up, just before the drop, so it is the number of the close
    // request.
    const std::uint64_t counter = request_counter.load();
    drop_file_session(session);
    ASSERT_EQ(engine.requests().size(), 1U);
    EXPECT_EQ(engine.requests()[0],
              R"({"v":1,"id":")" + format_request_id(counter) +
                  R"(","op":"file_close","args":{"session":"AAAAAAAAAAAAAAAAAAAAAA"}})");
    // A single connection shows that the close went over the session's own and needed no second
    // attempt.
    EXPECT_EQ(engine.connections(), 1);
    EXPECT_FALSE(session.connection.is_open());
    EXPECT_TRUE(session.session_id.empty());
}

TEST_F(EngineClient, AFailedCloseIsTriedOnceMoreOnAFreshConnection) {
    ScriptedEngine engine(config_.socket_path);
    // One more failure is scripted than should be used: a third attempt would also be recorded and
    // make the count below 3.
    engine.script({EngineAction::close(), EngineAction::close(), EngineAction::close()});
    EngineFileSession session = open_session("BBBBBBBBBBBBBBBBBBBBBB", true);
    ASSERT_TRUE(session.connection.is_open());
    drop_file_session(session);
    EXPECT_EQ(engine.requests().size(), 2U);
    // The first attempt used the session's connection, the second one opened for it alone.
    EXPECT_EQ(engine.connections(), 2);
}

TEST_F(EngineClient, AFinishedFileSessionIsReleasedWithoutARequest) {
    ScriptedEngine engine(config_.socket_path);
    // With open false the drop goes straight to closing the socket.
    EngineFileSession session = open_session("CCCCCCCCCCCCCCCCCCCCCC", false);
    ASSERT_TRUE(session.connection.is_open());
    drop_file_session(session);
    EXPECT_FALSE(session.connection.is_open());
    // A close is a request with its reply awaited, so it would be recorded before this call's.
    ASSERT_TRUE(call_engine(config_, ipc_proto::EngineOp::get_status));
    ASSERT_EQ(engine.requests().size(), 1U);
    EXPECT_NE(engine.requests()[0].find(R"("op":"get_status")"), std::string::npos);
}

}  // namespace
}  // namespace velmir::agent::engine_client
