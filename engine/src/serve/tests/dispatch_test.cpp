// Every request the pipe server answers, checked where the connection loop hands it over: the
// checks of a JSON request in their order, admission, the status cache around an operation, the
// inline answers and chunk batches, with the events each writes and what each charges the caller.

#include "serve/dispatch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/aes_gcm.hpp"
#include "base/base64url.hpp"
#include "capturing_log.hpp"
#include "chunk_batch_frames.hpp"
#include "ipc-proto/chunk_batch.hpp"
#include "ipc-proto/limits.hpp"
#include "key-provider/custody.hpp"
#include "key-provider/locked_buffer.hpp"
#include "serve/connection_loop.hpp"
#include "serve/request_read.hpp"
#include "sessions/file_sessions.hpp"
#include "state/engine_state.hpp"
#include "temp_folder.hpp"

namespace velmir::engine {
namespace {

using namespace std::chrono_literals;
using ipc_proto::ErrorCode;
using velmir::test::CapturingLog;
using velmir::test::TempFolder;

const CallerKey kAgent{1000, true};
const CallerKey kHost{1000, false};

// The payload framed and sent through a real socket, read off its other end as a connection of
// this caller reads it, a batch placed by the direction `session_direction` gives.
Result<RequestRead, ipc_pipe::FrameReadError> read_through_socket(
    const CallerKey& caller, std::span<const std::uint8_t> payload,
    ipc_pipe::FrameBuffer& request_space, ipc_pipe::FrameBuffer& batch_space,
    const BatchSessionLookup& session_direction) {
    std::array<int, 2> fds{};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()), 0);
    std::thread sender([&] {
        std::vector<std::uint8_t> frame(4 + payload.size());
        ipc_proto::store_frame_length(frame.data(), static_cast<std::uint32_t>(payload.size()));
        std::copy(payload.begin(), payload.end(), frame.begin() + 4);
        for (std::size_t at = 0; at < frame.size();) {
            const ssize_t n = ::send(fds[0], frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::close(fds[0]);
    });
    ipc_pipe::PipeIo io(fds[1], std::nullopt, 15s, 15s);
    auto read = read_request(io, ipc_proto::frame_read_limit(caller.is_agent), request_space,
                             batch_space, session_direction);
    sender.join();
    ::close(fds[1]);
    return read;
}

// The reply's payload as the client receives it: its frame, or its batch pieces one after the
// other, less the length field. Empty for none.
std::vector<std::uint8_t> reply_payload(const Answer& answer) {
    std::vector<std::uint8_t> bytes = answer.joined();
    if (bytes.size() < 4) return {};
    EXPECT_EQ(ipc_proto::load_frame_length(bytes.data()), bytes.size() - 4);
    bytes.erase(bytes.begin(), bytes.begin() + 4);
    return bytes;
}

// An engine state on a data folder of its own, with a clock the test moves.
class Engine {
  public:
    explicit Engine(bool file_batch = true) : state_(settings(file_batch)) {
        state_.monotonic_now = [this] { return now; };
    }

    EngineState& state() { return state_; }
    // The events written since the last look.
    std::vector<std::uint32_t> events() {
        auto all = log_->event_ids();
        std::vector<std::uint32_t> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_),
                                         all.end());
        seen_ = all.size();
        return fresh;
    }
    std::string data_folder() const { return folder_.path().string(); }

    // The reply's JSON text, or "(none)".
    std::string answer(const CallerKey& caller, std::string_view payload) {
        return text(answer_bytes(
            caller, {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}));
    }
    // The reply's payload; empty for none.
    std::vector<std::uint8_t> answer_bytes(const CallerKey& caller,
                                           std::span<const std::uint8_t> payload) {
        const Answer answer = answer_request(state_, caller, payload, batch_space_);
        return reply_payload(answer);
    }

    // The same payload sent through a real socket and read as a connection reads it: a long batch
    // that fits its session's chunks goes straight into its reply frame. The buffers are kept
    // from one call to the next, and wiped afterwards as the connection wipes them.
    std::vector<std::uint8_t> answer_read(const CallerKey& caller,
                                          std::span<const std::uint8_t> payload) {
        const BatchSessionLookup session_direction = [&](const ipc_proto::ChunkBatchRequest& b) {
            const std::lock_guard lock(state_.file_sessions.mutex);
            return batch_session_direction(state_.file_sessions, caller, b, now);
        };
        auto read =
            read_through_socket(caller, payload, request_space_, batch_space_, session_direction);
        if (!read.ok()) {
            ADD_FAILURE() << "the frame was not read";
            return {};
        }
        placed_frame = read->placed ? read->placed->frame : std::span<std::uint8_t>{};
        const Answer answer =
            read->placed ? answer_placed_request(state_, caller, *read->placed, batch_space_)
                         : answer_request(state_, caller, read->body, batch_space_);
        // What the connection loop would send it beside: nothing of the batch when it failed.
        placed_zero_before_reply =
            std::all_of(placed_frame.begin(), placed_frame.end(), [](auto b) { return b == 0; });
        request_space_.wipe();
        auto reply = reply_payload(answer);
        if (!answer.sealed_only) batch_space_.wipe();
        return reply;
    }
    // The reply frame the last answer_read placed its batch in; empty when it read it whole.
    std::span<std::uint8_t> placed_frame;
    // Whether that frame was all zero once the answer was made, before the reply went out.
    bool placed_zero_before_reply = false;

    std::uint32_t failures(const CallerKey& caller) {
        const std::lock_guard lock(state_.callers.mutex);
        return state_.callers.records[caller].consecutive_failures;
    }
    std::size_t counted(const CallerKey& caller) {
        const std::lock_guard lock(state_.callers.mutex);
        return state_.callers.records[caller].recent_requests.size();
    }

    static std::string text(const std::vector<std::uint8_t>& payload) {
        if (payload.empty()) return "(none)";
        return {payload.begin(), payload.end()};
    }
    static std::string text(const std::optional<ipc_proto::Frame>& frame) {
        if (!frame) return "(none)";
        return {frame->payload().begin(), frame->payload().end()};
    }

    SteadyTime now = SteadyTime{} + 1000h;

  private:
    EngineSettings settings(bool file_batch) {
        EngineSettings s;
        s.data_folder = folder_.path().string();
        s.file_batch = file_batch;
        s.log = log_;
        return s;
    }

    TempFolder folder_;
    std::shared_ptr<CapturingLog> log_ = std::make_shared<CapturingLog>();
    std::size_t seen_ = 0;
    ipc_pipe::FrameBuffer request_space_;
    ipc_pipe::FrameBuffer batch_space_;
    EngineState state_;
};

std::string json(std::string_view id, std::string_view op, std::string_view args = "{}") {
    return R"({"v":1,"id":")" + std::string(id) + R"(","op":")" + std::string(op) + R"(","args":)" +
           std::string(args) + "}";
}

std::string error(std::optional<std::string_view> id, ErrorCode code,
                  std::optional<std::uint32_t> retry = std::nullopt) {
    std::string text = R"({"v":1,"id":)" + (id ? "\"" + std::string(*id) + "\"" : "null") +
                       R"(,"ok":false,"error":{"code":")" +
                       std::string(ipc_proto::error_code_name(code)) + R"(","message":")" +
                       std::string(ipc_proto::error_code_message(code)) + "\"";
    if (retry) text += R"(,"retry_after_seconds":)" + std::to_string(*retry);
    return text + "}}";
}

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.rfind(prefix, 0) == 0;
}

TEST(Dispatch, RefusedRequestsCarryTheirCodeAndTheIdOnlyOnceItIsKnownGood) {
    struct Case {
        const char* name;
        std::string payload;
        ErrorCode code;
        std::optional<std::string_view> id;
    };
    const Case cases[] = {
        {"a backslash, even in a valid request", json("req-0001", "get_status", R"({"a":"\n"})"),
         ErrorCode::bad_request, std::nullopt},
        {"a fifth member", R"({"v":1,"id":"req-0001","op":"get_status","args":{},"x":1})",
         ErrorCode::bad_request, "req-0001"},
        {"an id of 7 bytes, and version 2", R"({"v":2,"id":"req-001","op":"get_status","args":{}})",
         ErrorCode::bad_request, std::nullopt},
        {"version 2", R"({"v":2,"id":"req-0001","op":"get_status","args":{}})",
         ErrorCode::unsupported_version, "req-0001"},
        {"an unknown operation", json("req-0001", "get_state"), ErrorCode::bad_request, "req-0001"},
        {"args not an object", json("req-0001", "get_status", "[]"), ErrorCode::bad_request,
         "req-0001"},
        {"the array form", R"([1,"req-0001","get_status",{}])", ErrorCode::bad_request,
         std::nullopt},
        {"not JSON", "hello", ErrorCode::bad_request, std::nullopt},
    };
    for (const Case& c : cases) {
        Engine engine;
        EXPECT_EQ(engine.answer(kHost, c.payload), error(c.id, c.code)) << c.name;
        EXPECT_EQ(engine.events(), std::vector<std::uint32_t>{6010}) << c.name;
        EXPECT_EQ(engine.failures(kHost), 1U) << c.name << ": every refusal counts as a failure";
        EXPECT_EQ(engine.counted(kHost), 1U) << c.name << ": and in the window";
    }
}

TEST(Dispatch, TheSixtyFirstRequestIsRateLimitedWhateverItIsButChunkWorkPasses) {
    Engine engine;
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(starts_with(engine.answer(kAgent, json("req-0001", "get_status")),
                                R"({"v":1,"id":"req-0001","ok":true)"));
        engine.now += 100ms;
    }
    engine.events();
    EXPECT_EQ(engine.answer(kAgent, json("req-0002", "get_status")),
              error("req-0002", ErrorCode::rate_limited, 54));
    EXPECT_EQ(engine.answer(kAgent, json("req-0002", "get_state")),
              error("req-0002", ErrorCode::rate_limited, 54))
        << "an invalid request too, with its id";
    EXPECT_EQ(engine.answer(kAgent, "nonsense"), error(std::nullopt, ErrorCode::rate_limited, 54));
    EXPECT_EQ(engine.events(), (std::vector<std::uint32_t>{6012, 6012, 6012}));
    EXPECT_EQ(engine.failures(kAgent), 0U) << "a full window is no failure";

    const std::string unknown_session(22, 'A');
    EXPECT_EQ(engine.answer(kAgent, json("req-0003", "file_close",
                                         R"({"session":")" + unknown_session + R"("})")),
              R"({"v":1,"id":"req-0003","ok":true,"result":{"closed":true}})");
    EXPECT_EQ(engine.answer(kAgent, json("req-0004", "file_chunk",
                                         R"({"session":")" + unknown_session +
                                             R"(","index":0,"data":"AAAA"})")),
              error("req-0004", ErrorCode::bad_request));
    EXPECT_EQ(engine.answer(kHost, json("req-0005", "get_status")).substr(0, 30),
              R"({"v":1,"id":"req-0005","ok":tr)")
        << "the host has a window of its own";
}

TEST(Dispatch, TenRefusalsBlockEveryKindOfRequestForAMinute) {
    Engine engine;
    for (int i = 0; i < 10; ++i) engine.answer(kAgent, "nonsense");
    engine.events();
    engine.now += 1500ms;
    const std::string session(22, 'A');
    const ipc_proto::SessionId id{};
    const std::vector<std::uint8_t> chunk(10);
    const std::span<const std::uint8_t> inputs[] = {chunk};
    const auto batch = ipc_proto::encode_chunk_batch_request(id, 0, inputs);
    ASSERT_TRUE(batch);
    EXPECT_EQ(engine.answer(kAgent, json("req-0001", "get_status")),
              error("req-0001", ErrorCode::rate_limited, 59));
    EXPECT_EQ(engine.answer(kAgent,
                            json("req-0002", "file_close", R"({"session":")" + session + R"("})")),
              error("req-0002", ErrorCode::rate_limited, 59));
    EXPECT_EQ(Engine::text(engine.answer_bytes(kAgent, batch->payload())),
              error(std::nullopt, ErrorCode::rate_limited, 59));
    EXPECT_EQ(engine.events(), (std::vector<std::uint32_t>{6012, 6012, 6012}));

    engine.now += 59s;
    EXPECT_TRUE(starts_with(engine.answer(kAgent, json("req-0003", "get_status")),
                            R"({"v":1,"id":"req-0003","ok":true)"));
    engine.answer(kAgent, "nonsense");
    EXPECT_EQ(engine.failures(kAgent), 1U) << "the count starts again after the block";
}

TEST(Dispatch, AgentOnlyOperationsRefuseTheHostAndCountAgainstIt) {
    Engine engine;
    for (const char* op : {"diagnose", "create_identity"}) {
        EXPECT_EQ(engine.answer(kHost, json("req-0001", op)),
                  error("req-0001", ErrorCode::unauthorized_caller))
            << op;
    }
    EXPECT_EQ(engine.events(), (std::vector<std::uint32_t>{6011, 6011}))
        << "logged once each, not again as an operation failure";
    EXPECT_EQ(engine.failures(kHost), 2U);
    EXPECT_EQ(engine.counted(kHost), 2U);
    const std::lock_guard lock(engine.state().operation_status.mutex);
    EXPECT_TRUE(engine.state().operation_status.entries.empty());
}

TEST(Dispatch, AnOperationRunsWithAPlaceAndLeavesItsOutcomeForItsCaller) {
    Engine engine;
    const std::string created = engine.answer(kAgent, json("req-0001", "create_identity"));
    EXPECT_TRUE(starts_with(
        created,
        R"({"v":1,"id":"req-0001","ok":true,"result":{"state":"unregistered","device_id":"dvc_)"))
        << created;
    EXPECT_EQ(engine.events(), std::vector<std::uint32_t>{6022});
    EXPECT_EQ(engine.state().callers.in_flight_total, 0U) << "the place is given back";

    // A second one fails: the identity exists.
    EXPECT_EQ(engine.answer(kAgent, json("req-0002", "create_identity")),
              error("req-0002", ErrorCode::bad_request));
    EXPECT_EQ(engine.events(), std::vector<std::uint32_t>{6100});
    EXPECT_EQ(engine.failures(kAgent), 1U);

    const std::string status = engine.answer(kAgent, json("req-0003", "get_status"));
    EXPECT_NE(status.find(R"("state":"unregistered","device_id":"dvc_)"), std::string::npos)
        << status;
    EXPECT_NE(status.find(R"("suite":"ML-KEM-1024","custody":"os_store","key_fingerprint":")"),
              std::string::npos)
        << status;
    EXPECT_EQ(engine.failures(kAgent), 0U) << "a success ends the run of failures";

    EXPECT_EQ(engine.answer(
                  kAgent, json("req-0004", "get_operation_status", R"({"request_id":"req-0001"})")),
              R"({"v":1,"id":"req-0004","ok":true,"result":{"status":"done","category":null}})");
    EXPECT_EQ(
        engine.answer(kAgent,
                      json("req-0005", "get_operation_status", R"({"request_id":"req-0002"})")),
        R"({"v":1,"id":"req-0005","ok":true,"result":{"status":"failed","category":"bad_request"}})");
    EXPECT_EQ(engine.answer(
                  kHost, json("req-0006", "get_operation_status", R"({"request_id":"req-0001"})")),
              error("req-0006", ErrorCode::bad_request))
        << "another caller's outcome is not there";
    EXPECT_EQ(engine.events(), std::vector<std::uint32_t>{6100});
    EXPECT_EQ(engine.failures(kHost), 1U);

    EXPECT_TRUE(starts_with(
        engine.answer(kAgent, json("req-0007", "reset_identity", R"({"confirm":true})")),
        R"({"v":1,"id":"req-0007","ok":true)"));
    EXPECT_EQ(engine.events(), std::vector<std::uint32_t>{6021});
    engine.now += 300s;
    EXPECT_EQ(engine.answer(
                  kAgent, json("req-0008", "get_operation_status", R"({"request_id":"req-0001"})")),
              error("req-0008", ErrorCode::bad_request));
}

TEST(Dispatch, NoFreePlaceIsRateLimitedForOneSecondAndNotCounted) {
    Engine engine;
    engine.state().callers.in_flight_total = 4;
    EXPECT_EQ(engine.answer(kAgent, json("req-0001", "diagnose")),
              error("req-0001", ErrorCode::rate_limited, 1));
    EXPECT_EQ(engine.events(), std::vector<std::uint32_t>{6013});
    EXPECT_EQ(engine.failures(kAgent), 0U);
    EXPECT_EQ(engine.state().callers.in_flight_total, 4U);
}

TEST(Dispatch, ARunningRequestIdIsRefusedAndItsPlaceGivenBack) {
    Engine engine;
    {
        const std::lock_guard lock(engine.state().operation_status.mutex);
        ASSERT_EQ(reserve_operation_status(engine.state().operation_status, kAgent, "req-0001",
                                           engine.now),
                  Reservation::Reserved);
    }
    EXPECT_EQ(engine.answer(kAgent, json("req-0001", "diagnose")),
              error("req-0001", ErrorCode::bad_request));
    EXPECT_TRUE(engine.events().empty());
    EXPECT_EQ(engine.failures(kAgent), 1U);
    EXPECT_EQ(engine.state().callers.in_flight_total, 0U);
    EXPECT_EQ(engine.state().callers.records[kAgent].in_flight, 0U);
}

TEST(Dispatch, ACacheFullOfRunningRequestsIsRateLimitedAndCountsAsASuccess) {
    Engine engine;
    {
        const std::lock_guard lock(engine.state().operation_status.mutex);
        for (int i = 0; i < 1024; ++i) {
            ASSERT_EQ(reserve_operation_status(engine.state().operation_status, kHost,
                                               "running-" + std::to_string(i), engine.now),
                      Reservation::Reserved);
        }
    }
    engine.answer(kAgent, "nonsense");
    engine.events();
    EXPECT_EQ(engine.answer(kAgent, json("req-0001", "diagnose")),
              error("req-0001", ErrorCode::rate_limited, 1));
    EXPECT_TRUE(engine.events().empty());
    EXPECT_EQ(engine.failures(kAgent), 0U);
    EXPECT_EQ(engine.state().callers.in_flight_total, 0U);
}

TEST(Dispatch, StatusWithoutAnIdentityOrWithADamagedOne) {
    struct Case {
        const char* name;
        bool damaged;
        bool file_batch;
        CallerKey caller;
        const char* expected;
    };
    const Case cases[] = {
        {"no identity, the agent", false, true, kAgent,
         R"({"engine_version":"0.3.2","state":"no_identity","device_id":null,"suite":null,"custody":null,"key_fingerprint":null,"certificate_not_after":null,"protocol_versions":[1],"file_encryption":true,"file_batch":true,"file_decrypt_mime_type":true})"},
        {"no identity, the host", false, true, kHost,
         R"({"engine_version":"0.3.2","state":"no_identity","device_id":null,"suite":null,"custody":null,"key_fingerprint":null,"certificate_not_after":null,"protocol_versions":[1],"file_encryption":true,"file_batch":false,"file_decrypt_mime_type":true})"},
        {"batches off", false, false, kAgent,
         R"({"engine_version":"0.3.2","state":"no_identity","device_id":null,"suite":null,"custody":null,"key_fingerprint":null,"certificate_not_after":null,"protocol_versions":[1],"file_encryption":true,"file_batch":false,"file_decrypt_mime_type":true})"},
        {"a damaged identity", true, true, kAgent,
         R"({"engine_version":"0.3.2","state":"degraded","device_id":null,"suite":null,"custody":null,"key_fingerprint":null,"certificate_not_after":null,"protocol_versions":[1],"file_encryption":true,"file_batch":true,"file_decrypt_mime_type":true})"},
    };
    for (const Case& c : cases) {
        Engine engine(c.file_batch);
        if (c.damaged) {
            const std::string file = engine.data_folder() + "/identity.sealed";
            std::ofstream(file) << "not an identity";
            ::chmod(file.c_str(), 0600);
        }
        EXPECT_EQ(engine.answer(c.caller, json("req-0001", "get_status")),
                  R"({"v":1,"id":"req-0001","ok":true,"result":)" + std::string(c.expected) + "}")
            << c.name;
        EXPECT_TRUE(engine.events().empty()) << c.name;
    }
}

TEST(Dispatch, StatusWithACustodyThatCannotBeMadeAnswersItsMappedCode) {
    struct Case {
        const char* name;
        key_provider::KeyProviderError failure;
        ErrorCode code;
        bool counted;
    };
    const Case cases[] = {
        {"no secure storage", key_provider::KeyProviderErrorKind::NoSecureStorage,
         ErrorCode::identity_unavailable, false},
        {"the key protector", key_provider::KeyProviderErrorKind::KeyProtector,
         ErrorCode::identity_unavailable, false},
        {"storage", key_provider::KeyProviderErrorKind::Storage, ErrorCode::internal, false},
        {"no locked memory", key_provider::KeyProviderErrorKind::NoLockedMemory,
         ErrorCode::internal, false},
        {"random source", CryptoError::RandomFailed, ErrorCode::internal, false},
        {"bad input", CryptoError::InvalidInput, ErrorCode::bad_request, true},
        {"authentication", CryptoError::AeadFailed, ErrorCode::auth_failed, true},
        {"envelope", CryptoError::EnvelopeInvalid, ErrorCode::envelope_invalid, false},
    };
    for (const Case& c : cases) {
        Engine engine;
        engine.state().custody_factory = [failure = c.failure]()
            -> key_provider::KeyResult<std::unique_ptr<key_provider::CustodyProvider>> {
            return failure;
        };
        EXPECT_EQ(engine.answer(kAgent, json("req-0001", "get_status")), error("req-0001", c.code))
            << c.name;
        EXPECT_EQ(engine.events(),
                  std::vector<std::uint32_t>{6100 + static_cast<std::uint32_t>(c.code)})
            << c.name;
        EXPECT_EQ(engine.failures(kAgent), c.counted ? 1U : 0U) << c.name;
    }
}

TEST(Dispatch, ASuccessTooLargeForTheCallerIsTooLargeYetCountsAsASuccess) {
    Engine engine;
    // 800,000 bytes of plaintext: about 1.07 MB of reply, above the host's 1 MiB and within the
    // agent's 1.5 MiB.
    const std::vector<std::uint8_t> plaintext(800'000, 0x78);
    const auto outcome = [&] {
        return OpOutcome(ipc_proto::OpResult{
            ipc_proto::DecryptionResult{plaintext, "0d9c7f8e-1b2a-4c3d-8e4f-5a6b7c8d9e0f",
                                        "00010203-0405-0607-0809-0a0b0c0d0e0f", 1}});
    };
    engine.answer(kHost, "nonsense");
    engine.events();
    EXPECT_EQ(
        Engine::text(finish_request(engine.state(), kHost, "req-0001", outcome(), engine.now)),
        error("req-0001", ErrorCode::too_large));
    EXPECT_TRUE(engine.events().empty()) << "the operation itself succeeded";
    EXPECT_EQ(engine.failures(kHost), 0U);
    EXPECT_TRUE(starts_with(
        Engine::text(finish_request(engine.state(), kAgent, "req-0001", outcome(), engine.now)),
        R"({"v":1,"id":"req-0001","ok":true,"result":{"plaintext":")"));
}

// A file session of the agent in the engine's table, on a key the test also holds.
struct TestSession {
    std::string id;
    ipc_proto::SessionId bytes{};
};

TestSession open_session(Engine& engine, FileDirection direction, std::uint64_t size,
                         std::span<const std::uint8_t> key, const CallerKey& owner = kAgent) {
    auto locked = key_provider::alloc_locked(key.size());
    EXPECT_TRUE(locked.ok());
    std::copy(key.begin(), key.end(), locked.value().data());
    FileHeaderFields header;
    header.size = size;
    const std::lock_guard lock(engine.state().file_sessions.mutex);
    auto id = create_file_session(engine.state().file_sessions, owner, direction, header,
                                  std::move(locked).value(), engine.now);
    EXPECT_TRUE(id.ok());
    const ipc_proto::SessionId bytes = id.ok() ? id.value() : ipc_proto::SessionId{};
    const auto text = ipc_proto::session_id_text(bytes);
    return TestSession{std::string(text.begin(), text.end()), bytes};
}

bool session_open(Engine& engine, const TestSession& session) {
    const std::lock_guard lock(engine.state().file_sessions.mutex);
    return engine.state().file_sessions.sessions.count(session.bytes) == 1;
}

std::optional<ipc_proto::Frame> batch_of(const TestSession& session, std::uint64_t first,
                                         const std::vector<std::vector<std::uint8_t>>& chunks) {
    std::vector<std::span<const std::uint8_t>> inputs(chunks.begin(), chunks.end());
    return ipc_proto::encode_chunk_batch_request(session.bytes, first, inputs);
}

// Two and a half chunks: 2 full chunks and a last one of half the size.
constexpr std::uint64_t kTwoAndAHalfChunks =
    2 * ipc_proto::kFileChunkSize + ipc_proto::kFileChunkSize / 2;

// The plaintext chunks of a file of `size` bytes, chunk i filled with i + 1.
std::vector<std::vector<std::uint8_t>> file_chunks(std::uint64_t size) {
    std::vector<std::vector<std::uint8_t>> plain;
    for (std::uint64_t i = 0; chunk_plaintext_length(size, i) > 0; ++i) {
        plain.emplace_back(chunk_plaintext_length(size, i), static_cast<std::uint8_t>(i + 1));
    }
    return plain;
}

// The sealed chunks of a whole file sent back in one batch to a new decryption session, read
// whole or off a socket, must give the plaintext and the last flag.
void expect_opened(Engine& engine, std::span<const std::uint8_t> key, std::uint64_t size,
                   const std::vector<std::vector<std::uint8_t>>& sealed,
                   const std::vector<std::vector<std::uint8_t>>& plain, bool off_socket) {
    const auto decrypting = open_session(engine, FileDirection::Decrypt, size, key);
    const auto batch = batch_of(decrypting, 0, sealed);
    ASSERT_TRUE(batch);
    const auto opened = off_socket ? engine.answer_read(kAgent, batch->payload())
                                   : engine.answer_bytes(kAgent, batch->payload());
    const auto opened_reply = ipc_proto::decode_chunk_batch_reply(opened);
    ASSERT_TRUE(opened_reply) << Engine::text(opened);
    std::vector<std::uint8_t> all;
    for (const auto& p : plain) all.insert(all.end(), p.begin(), p.end());
    EXPECT_TRUE(std::equal(all.begin(), all.end(), opened_reply->outputs.begin(),
                           opened_reply->outputs.end()));
    EXPECT_TRUE(opened_reply->last);
}

TEST(Dispatch, ABatchTurnsChunksTheWayTheSessionTurnsThemOneByOne) {
    const std::vector<std::uint8_t> key(32, 0x17);
    constexpr std::uint64_t size = kTwoAndAHalfChunks;
    const auto plain = file_chunks(size);
    struct Case {
        const char* name;
        bool off_socket;  // read as a connection reads it: long batches go into their reply frame
        std::vector<std::size_t> batches;  // the chunk count of each batch
    };
    const Case cases[] = {
        {"read whole, one chunk then two", false, {1, 2}},
        // The shorter batch reuses the longer one's reply frame and must carry none of its bytes.
        {"off a socket, two chunks then the short last one", true, {2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine;
        const auto encrypting = open_session(engine, FileDirection::Encrypt, size, key);
        std::vector<std::vector<std::uint8_t>> sealed;
        std::size_t next = 0;
        for (const std::size_t count : c.batches) {
            const std::vector<std::vector<std::uint8_t>> inputs(
                plain.begin() + static_cast<std::ptrdiff_t>(next),
                plain.begin() + static_cast<std::ptrdiff_t>(next + count));
            const auto batch = batch_of(encrypting, next, inputs);
            const auto reply = c.off_socket ? engine.answer_read(kAgent, batch->payload())
                                            : engine.answer_bytes(kAgent, batch->payload());
            EXPECT_EQ(engine.placed_frame.empty(), !c.off_socket);
            const auto decoded = ipc_proto::decode_chunk_batch_reply(reply);
            ASSERT_TRUE(decoded) << Engine::text(reply);
            EXPECT_EQ(decoded->count, count);
            EXPECT_EQ(decoded->last, next + count == plain.size());
            auto output = decoded->outputs.begin();
            for (const auto& input : inputs) {
                const auto length =
                    static_cast<std::ptrdiff_t>(input.size() + ipc_proto::kChunkSealOverhead);
                ASSERT_LE(length, decoded->outputs.end() - output);
                sealed.emplace_back(output, output + length);
                EXPECT_FALSE(std::equal(
                    input.begin(), input.end(),
                    sealed.back().begin() + static_cast<std::ptrdiff_t>(kAesGcmNonceSize)))
                    << "a chunk left as it came";
                output += length;
            }
            EXPECT_EQ(output, decoded->outputs.end()) << "the reply is exactly the outputs";
            next += count;
        }
        EXPECT_FALSE(session_open(engine, encrypting)) << "the last chunk ends the session";
        EXPECT_TRUE(engine.events().empty());
        // Back through a decryption session in one batch: off a socket it is placed too, and its
        // chunks are opened where they lie.
        expect_opened(engine, key, size, sealed, plain, c.off_socket);
        EXPECT_EQ(engine.placed_frame.empty(), !c.off_socket);
    }
}

TEST(RequestRead, ALongBatchThatFitsItsSessionsChunksIsPlacedAndEveryOtherFrameReadWhole) {
    const ipc_proto::SessionId id{};
    const std::vector<std::uint8_t> chunk(ipc_proto::kFileChunkSize, 0x5a);
    const std::vector<std::uint8_t> half(ipc_proto::kFileChunkSize / 2, 0xa5);
    const std::vector<std::uint8_t> sealed(
        ipc_proto::kFileChunkSize + ipc_proto::kChunkSealOverhead, 0x3c);
    const auto batch = [&](std::vector<std::vector<std::uint8_t>> inputs) {
        std::vector<std::span<const std::uint8_t>> spans(inputs.begin(), inputs.end());
        const auto frame = ipc_proto::encode_chunk_batch_request(id, 0, spans);
        return std::vector<std::uint8_t>(frame->payload().begin(), frame->payload().end());
    };
    const auto with_count = [](std::vector<std::uint8_t> payload, std::uint8_t count) {
        payload[26] = count;
        return payload;
    };
    std::vector<std::uint8_t> long_json(100'000, ' ');
    long_json.front() = '{';
    constexpr auto kEncrypt = FileDirection::Encrypt;
    constexpr auto kDecrypt = FileDirection::Decrypt;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> payload;
        std::optional<FileDirection> session;  // of the caller's session the head names
        bool placed;
    };
    const Case cases[] = {
        {"a short JSON request", {'{', '}'}, kEncrypt, false},
        {"a long JSON request", long_json, kEncrypt, false},
        {"a batch below the placing length", batch({std::vector<std::uint8_t>(1000, 1)}), kEncrypt,
         false},
        {"one whole chunk", batch({chunk}), kEncrypt, true},
        {"whole chunks and a short last one", batch({chunk, chunk, half}), kEncrypt, true},
        {"eight whole chunks", batch(std::vector(8, chunk)), kEncrypt, true},
        {"a short chunk before a whole one", batch({half, chunk}), kEncrypt, true},
        {"no more than the count's chunks less one", batch({chunk, half, half}), kEncrypt, false},
        {"inputs longer than the count allows", with_count(batch({chunk, half}), 1), kEncrypt,
         false},
        {"inputs too short for the count", with_count(batch({chunk, half}), 3), kEncrypt, false},
        {"a count of 0", with_count(batch({chunk}), 0), kEncrypt, false},
        {"sealed chunks for an encryption session", batch({sealed}), kEncrypt, false},
        {"a whole chunk for no session of the caller's", batch({chunk}), std::nullopt, false},
        {"one sealed chunk", batch({sealed}), kDecrypt, true},
        {"eight sealed chunks", batch(std::vector(8, sealed)), kDecrypt, true},
        {"sealed chunks and a short last one", batch({sealed, sealed, half}), kDecrypt, true},
        {"sealed inputs longer than the count allows", with_count(batch({sealed, half}), 1),
         kDecrypt, false},
        {"sealed inputs too short for the count", with_count(batch({sealed, sealed}), 3), kDecrypt,
         false},
    };
    ipc_pipe::FrameBuffer request_space;
    ipc_pipe::FrameBuffer batch_space;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read =
            read_through_socket(kAgent, c.payload, request_space, batch_space,
                                [&](const ipc_proto::ChunkBatchRequest&) { return c.session; });
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(read->placed.has_value(), c.placed);
        std::vector<std::uint8_t> got;
        if (read->placed) {
            const PlacedBatch& placed = *read->placed;
            EXPECT_EQ(placed.opening, c.session == kDecrypt);
            // The head as the decoded one writes it again.
            std::array<std::uint8_t, ipc_proto::kChunkBatchRequestInputsOffset> head{};
            ipc_proto::write_chunk_batch_request_head(
                head, placed.head.session_id, placed.head.first_index, placed.head.count,
                static_cast<std::uint32_t>(placed.input_length));
            got.assign(head.begin() + ipc_proto::kFrameLengthSize, head.end());
            const std::uint8_t* slot_end =
                placed.frame.data() + ipc_proto::kChunkBatchReplyOutputsOffset;
            for (std::size_t i = 0; i < placed.count(); ++i) {
                const auto input = placed.input(i);
                const auto output = placed.output(i);
                got.insert(got.end(), input.begin(), input.end());
                // The sealed form is the larger: a plaintext's nonce goes before it, a sealed
                // chunk's plaintext lies after its nonce.
                const auto plain = placed.opening ? output : input;
                const auto whole = placed.opening ? input : output;
                EXPECT_EQ(whole.size(), plain.size() + ipc_proto::kChunkSealOverhead);
                EXPECT_EQ(plain.data(), whole.data() + kAesGcmNonceSize);
                EXPECT_EQ(whole.data(), slot_end) << "slots follow each other in the frame";
                slot_end = whole.data() + whole.size();
            }
            EXPECT_EQ(slot_end, placed.frame.data() + placed.frame.size());
        } else {
            got.assign(read->body.begin(), read->body.end());
        }
        EXPECT_EQ(got, c.payload) << "every byte of the frame, in order";
        request_space.wipe();
        batch_space.wipe();
    }
}

TEST(Dispatch, BatchRefusalsAndWhatTheyLeaveOfTheSession) {
    const std::vector<std::uint8_t> key(32, 0x17);
    constexpr std::uint64_t size = 3 * ipc_proto::kFileChunkSize;
    const std::vector<std::uint8_t> chunk(ipc_proto::kFileChunkSize, 7);
    struct Case {
        const char* name;
        CallerKey caller;
        bool file_batch;
        std::uint64_t first;
        std::vector<std::vector<std::uint8_t>> chunks;
        CallerKey owner;
        std::string reply;
        std::vector<std::uint32_t> events;
        std::uint32_t failures;
        bool session_kept;
    };
    const Case cases[] = {
        {"from the host",
         kHost,
         true,
         0,
         {chunk},
         kHost,
         error(std::nullopt, ErrorCode::unauthorized_caller),
         {6011},
         1,
         true},
        {"batches off",
         kAgent,
         false,
         0,
         {chunk},
         kAgent,
         error(std::nullopt, ErrorCode::denied),
         {},
         0,
         true},
        {"another caller's session",
         kAgent,
         true,
         0,
         {chunk},
         CallerKey{1001, true},
         error(std::nullopt, ErrorCode::bad_request),
         {6100},
         1,
         true},
        {"not the next index",
         kAgent,
         true,
         1,
         {chunk},
         kAgent,
         error(std::nullopt, ErrorCode::bad_request),
         {6100},
         1,
         false},
        {"past the last chunk",
         kAgent,
         true,
         0,
         {chunk, chunk, chunk, chunk},
         kAgent,
         error(std::nullopt, ErrorCode::bad_request),
         {6100},
         1,
         false},
        {"a chunk one byte short",
         kAgent,
         true,
         0,
         {std::vector<std::uint8_t>(ipc_proto::kFileChunkSize - 1)},
         kAgent,
         error(std::nullopt, ErrorCode::bad_request),
         {6100},
         1,
         false},
    };
    // Each batch read whole, and read off a socket straight into its reply frame.
    for (const bool placed : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (placed ? ", placed" : ", read whole"));
            Engine engine(c.file_batch);
            const auto session = open_session(engine, FileDirection::Encrypt, size, key, c.owner);
            const auto batch = batch_of(session, c.first, c.chunks);
            ASSERT_TRUE(batch);
            const auto reply = placed ? engine.answer_read(c.caller, batch->payload())
                                      : engine.answer_bytes(c.caller, batch->payload());
            EXPECT_EQ(Engine::text(reply), c.reply);
            EXPECT_EQ(engine.events(), c.events);
            EXPECT_EQ(engine.failures(c.caller), c.failures);
            EXPECT_EQ(engine.counted(c.caller), 0U) << "batches stay out of the window";
            EXPECT_EQ(session_open(engine, session), c.session_kept);
            if (placed) {
                // Only a batch for one of the caller's own sessions is placed.
                ASSERT_EQ(engine.placed_frame.empty(), !(c.owner == c.caller));
                EXPECT_TRUE(engine.placed_zero_before_reply)
                    << "the plaintext read into the reply frame is wiped before the reply";
            }
        }
    }
}

TEST(Dispatch, AMalformedBatchOrAnUnknownSessionLeavesTheSessionsAlone) {
    Engine engine;
    const std::vector<std::uint8_t> key(32, 0x17);
    const auto session = open_session(engine, FileDirection::Encrypt, 100, key);
    auto batch = batch_of(session, 0, {std::vector<std::uint8_t>(100)});
    std::vector<std::uint8_t> malformed(batch->payload().begin(), batch->payload().end());
    malformed[27] = 1;  // the reserved byte
    EXPECT_EQ(Engine::text(engine.answer_bytes(kAgent, malformed)),
              error(std::nullopt, ErrorCode::bad_request));
    std::vector<std::uint8_t> unknown(batch->payload().begin(), batch->payload().end());
    unknown[2] ^= 1;  // another session id
    EXPECT_EQ(Engine::text(engine.answer_bytes(kAgent, unknown)),
              error(std::nullopt, ErrorCode::bad_request));
    EXPECT_EQ(engine.events(), (std::vector<std::uint32_t>{6100, 6100}));
    EXPECT_TRUE(session_open(engine, session));
}

TEST(Dispatch, ABatchWithABadTagFailsWithoutSendingWhatCameBefore) {
    Engine engine;
    const std::vector<std::uint8_t> key(32, 0x17);
    constexpr std::uint64_t size = 3 * ipc_proto::kFileChunkSize;
    const std::vector<std::uint8_t> chunk(ipc_proto::kFileChunkSize, 7);
    const auto encrypting = open_session(engine, FileDirection::Encrypt, size, key);
    const auto sealed_frame =
        engine.answer_bytes(kAgent, batch_of(encrypting, 0, {chunk, chunk, chunk})->payload());
    const auto sealed = ipc_proto::decode_chunk_batch_reply(sealed_frame);
    ASSERT_TRUE(sealed);
    std::vector<std::uint8_t> outputs(sealed->outputs.begin(), sealed->outputs.end());
    outputs.back() ^= 1;  // the third chunk's tag
    const std::ptrdiff_t each = ipc_proto::kFileChunkSize + ipc_proto::kChunkSealOverhead;
    const std::vector<std::vector<std::uint8_t>> inputs{
        {outputs.begin(), outputs.begin() + each},
        {outputs.begin() + each, outputs.begin() + 2 * each},
        {outputs.begin() + 2 * each, outputs.end()}};
    // Read whole, and off a socket: placed and opened in place, where the plaintext of the
    // chunks before the bad one must not outlive the refusal.
    for (const bool placed : {false, true}) {
        SCOPED_TRACE(placed ? "placed" : "read whole");
        const auto decrypting = open_session(engine, FileDirection::Decrypt, size, key);
        const auto batch = batch_of(decrypting, 0, inputs);
        ASSERT_TRUE(batch);
        const auto reply = placed ? engine.answer_read(kAgent, batch->payload())
                                  : engine.answer_bytes(kAgent, batch->payload());
        EXPECT_EQ(Engine::text(reply), error(std::nullopt, ErrorCode::auth_failed));
        EXPECT_EQ(engine.events(), std::vector<std::uint32_t>{6118});
        EXPECT_EQ(engine.failures(kAgent), placed ? 2U : 1U);
        EXPECT_FALSE(session_open(engine, decrypting));
        if (placed) {
            ASSERT_FALSE(engine.placed_frame.empty());
            EXPECT_TRUE(engine.placed_zero_before_reply);
        }
    }
}

// Whole connections over a socket pair: the client sends every batch before it reads a reply, so
// the engine has each batch waiting while the last reply is still going out.
class PipelinedConnection {
  public:
    // `completion`: how long one of the engine's sends (or the rest of a frame) may wait.
    explicit PipelinedConnection(Engine& engine, ReplyWipeWatch* watch = nullptr,
                                 std::chrono::milliseconds completion = 15s) {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_.data()), 0);
        server_ = std::thread([this, &engine, watch, completion] {
            ipc_pipe::PipeIo io(fds_[1], std::nullopt, 15s, completion);
            serve_connection(engine.state(), io, kAgent, watch);
            ::close(fds_[1]);
        });
    }
    ~PipelinedConnection() {
        if (fds_[0] >= 0) ::close(fds_[0]);
        if (server_.joinable()) server_.join();
    }

    // Sends the bytes whole; whether they all went.
    bool send(std::span<const std::uint8_t> bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::send(fds_[0], bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The next `size` bytes from the engine; none when it ended the connection first.
    std::optional<std::vector<std::uint8_t>> read(std::size_t size) {
        std::vector<std::uint8_t> bytes(size);
        if (!read_exactly(bytes)) return std::nullopt;
        return bytes;
    }

    // The next reply's payload; none when the engine ended the connection first.
    std::optional<std::vector<std::uint8_t>> reply() {
        std::array<std::uint8_t, 4> head{};
        if (!read_exactly(head)) return std::nullopt;
        return read(ipc_proto::load_frame_length(head.data()));
    }

    // Sends every payload, then reads replies until the engine ends the connection.
    std::vector<std::vector<std::uint8_t>> exchange(const std::vector<ipc_proto::Frame>& frames) {
        std::thread writer([&] {
            for (const auto& frame : frames) {
                if (!send(frame.bytes())) return;
            }
            ::shutdown(fds_[0], SHUT_WR);
        });
        std::vector<std::vector<std::uint8_t>> replies;
        while (auto payload = reply()) replies.push_back(std::move(*payload));
        writer.join();
        return replies;
    }

    // Waits until the engine has ended the connection of its own accord.
    void wait_ended() { server_.join(); }

    // Reply bytes that have left the engine: read by the client, or waiting in its socket.
    std::size_t delivered() const {
        // Under the read lock no read is half done: bytes the kernel handed over are counted.
        const std::lock_guard lock(read_mutex_);
        int waiting = 0;
        EXPECT_EQ(::ioctl(fds_[0], FIONREAD, &waiting), 0);
        return received_ + static_cast<std::size_t>(waiting);
    }

  private:
    // Waits outside the lock and reads without blocking inside it, so the engine's thread that
    // asks `delivered` is never held up by a read waiting for that same thread's next reply.
    bool read_exactly(std::span<std::uint8_t> bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            pollfd ready{fds_[0], POLLIN, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
            const std::lock_guard lock(read_mutex_);
            const ssize_t n = ::recv(fds_[0], bytes.data() + at, bytes.size() - at, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
            received_ += static_cast<std::size_t>(n);
        }
        return true;
    }

    std::array<int, 2> fds_{-1, -1};
    mutable std::mutex read_mutex_;
    std::size_t received_ = 0;  // guarded by read_mutex_
    std::thread server_;
};

// A file's chunks in batches of 8.
std::vector<ipc_proto::Frame> batches_of(const TestSession& session,
                                         const std::vector<std::vector<std::uint8_t>>& chunks) {
    std::vector<ipc_proto::Frame> frames;
    for (std::size_t first = 0; first < chunks.size(); first += 8) {
        const std::size_t end = std::min(chunks.size(), first + 8);
        frames.push_back(*batch_of(session, first,
                                   {chunks.begin() + static_cast<std::ptrdiff_t>(first),
                                    chunks.begin() + static_cast<std::ptrdiff_t>(end)}));
    }
    return frames;
}

// The outputs of batch replies, cut at each chunk's length (the plaintext's, plus the seal's when
// encrypting).
std::vector<std::vector<std::uint8_t>> chunk_outputs(
    const std::vector<std::vector<std::uint8_t>>& replies,
    const std::vector<std::vector<std::uint8_t>>& plain, FileDirection direction) {
    const std::size_t overhead =
        direction == FileDirection::Encrypt ? ipc_proto::kChunkSealOverhead : 0;
    std::vector<std::vector<std::uint8_t>> outputs;
    for (const auto& reply : replies) {
        const auto decoded = ipc_proto::decode_chunk_batch_reply(reply);
        EXPECT_TRUE(decoded) << Engine::text(reply);
        if (!decoded) break;
        auto at = decoded->outputs.begin();
        for (std::size_t i = 0; i < decoded->count && outputs.size() < plain.size(); ++i) {
            const auto length =
                static_cast<std::ptrdiff_t>(plain[outputs.size()].size() + overhead);
            outputs.emplace_back(at, at + length);
            at += length;
        }
    }
    return outputs;
}

TEST(Connection, BatchesSentAheadComeBackInOrderAndAFailedOneSendsNothingOfItsOwn) {
    Engine engine;
    const std::vector<std::uint8_t> key(32, 0x29);
    // Three batches: 8 chunks, 8 chunks, then 2 with a short last one.
    constexpr std::uint64_t size = 17 * ipc_proto::kFileChunkSize + 1234;
    const auto plain = file_chunks(size);
    // Every chunk of a whole file run through one connection.
    const auto run_file = [&](FileDirection direction,
                              const std::vector<std::vector<std::uint8_t>>& inputs) {
        PipelinedConnection connection(engine);
        const auto replies =
            connection.exchange(batches_of(open_session(engine, direction, size, key), inputs));
        EXPECT_EQ(replies.size(), 3U);
        return chunk_outputs(replies, plain, direction);
    };
    const auto sealed = run_file(FileDirection::Encrypt, plain);
    ASSERT_EQ(sealed.size(), plain.size());
    // Opened the same way, the chunks give the file back in order.
    EXPECT_EQ(run_file(FileDirection::Decrypt, sealed), plain);
    // A changed chunk in the middle batch: it is refused with none of its outputs, the session
    // is gone, and the batch sent after it finds no session.
    auto altered = sealed;
    altered[11][30] ^= 1;
    const auto decrypting = open_session(engine, FileDirection::Decrypt, size, key);
    PipelinedConnection connection(engine);
    const auto replies = connection.exchange(batches_of(decrypting, altered));
    ASSERT_EQ(replies.size(), 3U);
    EXPECT_TRUE(ipc_proto::decode_chunk_batch_reply(replies[0]));
    EXPECT_EQ(Engine::text(replies[1]), error(std::nullopt, ErrorCode::auth_failed));
    EXPECT_EQ(Engine::text(replies[2]), error(std::nullopt, ErrorCode::bad_request));
    EXPECT_FALSE(session_open(engine, decrypting));
}

// A JSON request's frame, as a client sends it.
ipc_proto::Frame frame_of(std::string_view payload) {
    ipc_proto::Frame frame(ipc_proto::kFrameLengthSize + payload.size());
    ipc_proto::store_frame_length(frame.data(), static_cast<std::uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), frame.data() + ipc_proto::kFrameLengthSize);
    return frame;
}

TEST(Connection, ARequestBehindBatchesSentAheadIsAnsweredOnlyOnceTheyAre) {
    Engine engine;
    const std::vector<std::uint8_t> key(32, 0x4d);
    constexpr std::uint64_t size = 17 * ipc_proto::kFileChunkSize + 1234;
    const auto session = open_session(engine, FileDirection::Encrypt, size, key);
    auto frames = batches_of(session, file_chunks(size));
    ASSERT_EQ(frames.size(), 3U);
    // The close arrives while the second batch's reply may still be going out: it is answered
    // after that reply, and the batch behind the close finds no session.
    frames.insert(frames.begin() + 2, frame_of(json("req-0001", "file_close",
                                                    R"({"session":")" + session.id + R"("})")));
    PipelinedConnection connection(engine);
    const auto replies = connection.exchange(frames);
    ASSERT_EQ(replies.size(), 4U);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto batch = ipc_proto::decode_chunk_batch_reply(replies[i]);
        ASSERT_TRUE(batch) << i << ": " << Engine::text(replies[i]);
        EXPECT_EQ(batch->count, 8U) << i;
    }
    EXPECT_EQ(Engine::text(replies[2]),
              R"({"v":1,"id":"req-0001","ok":true,"result":{"closed":true}})");
    EXPECT_EQ(Engine::text(replies[3]), error(std::nullopt, ErrorCode::bad_request));
}

// The next chunk index of the session, or none once it has left the table.
std::optional<std::uint64_t> next_index(Engine& engine, const TestSession& session) {
    const std::lock_guard lock(engine.state().file_sessions.mutex);
    const auto& sessions = engine.state().file_sessions.sessions;
    const auto found = sessions.find(session.bytes);
    if (found == sessions.end()) return std::nullopt;
    return found->second.next_index;
}

// A client that has not taken a batch's reply: the request it sent behind the batch waits unread,
// and the session stays as the batch left it. Taken late, the reply comes whole and the request
// behind it is answered after it; never taken, the reply's time-out ends the connection, and the
// request behind it never takes effect.
TEST(Connection, ARequestBehindABatchTakesEffectOnlyOnceTheBatchsReplyIsWritten) {
    const std::vector<std::uint8_t> key(32, 0x61);
    constexpr std::uint64_t size = 16 * ipc_proto::kFileChunkSize;
    const auto chunks = file_chunks(size);
    constexpr std::size_t kReply =
        ipc_proto::kChunkBatchReplyOutputsOffset + 8 * (ipc_proto::kFileChunkSize + 28);
    for (const bool taken_late : {true, false}) {
        SCOPED_TRACE(taken_late ? "the reply taken late" : "the reply never taken");
        Engine engine;
        const auto session = open_session(engine, FileDirection::Encrypt, size, key);
        const auto batch = batch_of(session, 0, {chunks.begin(), chunks.begin() + 8});
        const auto close =
            frame_of(json("req-0001", "file_close", R"({"session":")" + session.id + R"("})"));
        // A send of the engine that makes no progress gives up after this long.
        PipelinedConnection connection(engine, nullptr, taken_late ? 15s : 300ms);
        ASSERT_TRUE(connection.send(batch->bytes()));
        ASSERT_TRUE(connection.send(close.bytes()));
        // The reply has begun: the batch has been turned. Megabytes of it are still to go.
        const auto head = connection.read(ipc_proto::kChunkBatchReplyOutputsOffset);
        ASSERT_TRUE(head);
        ASSERT_EQ(ipc_proto::load_frame_length(head->data()), kReply - 4);
        EXPECT_EQ(next_index(engine, session), 8U) << "the close ran before the reply was out";
        if (taken_late) {
            ASSERT_TRUE(connection.read(kReply - head->size()));
            EXPECT_EQ(Engine::text(connection.reply().value_or(std::vector<std::uint8_t>{})),
                      R"({"v":1,"id":"req-0001","ok":true,"result":{"closed":true}})");
            EXPECT_EQ(next_index(engine, session), std::nullopt);
        } else {
            connection.wait_ended();
            EXPECT_EQ(next_index(engine, session), 8U)
                << "the close ran though the reply before it never went out";
        }
    }
}

// The session table is held across all of a batch's chunks: a chunk that another connection of
// the same caller sends while a batch runs lands before the whole batch or after it. Here the
// batch's last chunk does not open, which ends the session: no chunk after it may open, however
// the two connections meet.
TEST(Connection, AChunkFromAnotherConnectionLandsBeforeOrAfterABatchNeverInside) {
    Engine engine;
    const std::vector<std::uint8_t> key(32, 0x73);
    constexpr std::uint64_t size = 8 * ipc_proto::kFileChunkSize + 1;  // then a 1-byte chunk
    const auto plain = file_chunks(size);
    std::vector<std::vector<std::uint8_t>> sealed;
    {
        PipelinedConnection connection(engine);
        sealed = chunk_outputs(connection.exchange(batches_of(
                                   open_session(engine, FileDirection::Encrypt, size, key), plain)),
                               plain, FileDirection::Encrypt);
    }
    ASSERT_EQ(sealed.size(), 9U);
    std::vector<std::vector<std::uint8_t>> batch_inputs(sealed.begin(), sealed.begin() + 8);
    batch_inputs[7].back() ^= 1;  // the tag of the batch's last chunk
    // The other connection's chunk is let go the moment the session moves on from where the batch
    // found it; tried a number of times, since the two connections' threads meet as they are
    // scheduled.
    for (int attempt = 0; attempt < 20; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        {
            // Each attempt's two refusals count against the agent: they must not add up to a block.
            const std::lock_guard lock(engine.state().callers.mutex);
            engine.state().callers.records.clear();
        }
        const auto session = open_session(engine, FileDirection::Decrypt, size, key);
        const auto chunk =
            frame_of(json("req-0001", "file_chunk",
                          R"({"session":")" + session.id + R"(","index":8,"data":")" +
                              crypto_base64url_encode(sealed[8]) + R"("})"));
        const auto batch = batch_of(session, 0, batch_inputs);
        PipelinedConnection batch_side(engine);
        PipelinedConnection chunk_side(engine);
        ASSERT_TRUE(chunk_side.send(std::span(chunk.bytes()).first(chunk.bytes().size() - 1)));
        std::thread release([&] {
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (next_index(engine, session) == 0U && std::chrono::steady_clock::now() < until) {
                std::this_thread::yield();
            }
            chunk_side.send(std::span(chunk.bytes()).last(1));
        });
        ASSERT_TRUE(batch_side.send(batch->bytes()));
        const auto batch_reply = batch_side.reply();
        const auto chunk_reply = chunk_side.reply();
        release.join();
        ASSERT_TRUE(batch_reply && chunk_reply);
        EXPECT_EQ(Engine::text(*chunk_reply), error("req-0001", ErrorCode::bad_request))
            << "chunk 8 opened, though chunk 7 before it did not";
        EXPECT_EQ(Engine::text(*batch_reply), error(std::nullopt, ErrorCode::auth_failed));
        EXPECT_EQ(next_index(engine, session), std::nullopt);
    }
}

TEST(Connection, AReplyThatCannotGoOutEndsTheConnectionWithoutWaitingForMore) {
    Engine engine;
    const std::vector<std::uint8_t> key(32, 0x5e);
    constexpr std::uint64_t size = 8 * ipc_proto::kFileChunkSize;
    const auto batch =
        batch_of(open_session(engine, FileDirection::Encrypt, size, key), 0, file_chunks(size));
    ASSERT_TRUE(batch);
    std::array<int, 2> fds{-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()), 0);
    // The client takes no reply, yet stays connected and sends nothing more: the batch's reply
    // fails, and that alone must end the connection, whose deadlines are far away.
    ASSERT_EQ(::shutdown(fds[0], SHUT_RD), 0);
    std::thread server([&] {
        ipc_pipe::PipeIo io(fds[1], std::nullopt, 3600s, 3600s);
        serve_connection(engine.state(), io, kAgent);
    });
    const auto bytes = batch->bytes();
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::send(fds[0], bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        EXPECT_GT(n, 0);
        if (n <= 0) {
            ::shutdown(fds[0], SHUT_WR);  // the engine then ends the connection on its own
            break;
        }
        at += static_cast<std::size_t>(n);
    }
    server.join();
    ::close(fds[0]);
    ::close(fds[1]);
}

// What the loop's watch saw of each reply room it wiped.
class WipeRecord : public ReplyWipeWatch {
  public:
    explicit WipeRecord(const PipelinedConnection*& connection) : connection_(connection) {}
    WipeRecord(const WipeRecord&) = delete;
    WipeRecord& operator=(const WipeRecord&) = delete;

    struct Seen {
        std::size_t size;
        bool zero;              // every byte the reply had in its room
        std::size_t delivered;  // reply bytes out of the engine by then
    };
    void wiped(std::span<const std::span<const std::uint8_t>> reply) override {
        std::size_t size = 0;
        bool zero = true;
        for (const auto piece : reply) {
            size += piece.size();
            zero = zero && std::all_of(piece.begin(), piece.end(), [](auto b) { return b == 0; });
        }
        const std::size_t delivered = connection_ != nullptr ? connection_->delivered() : 0;
        const std::lock_guard lock(mutex_);
        seen_.push_back({size, zero, delivered});
    }
    std::vector<Seen> seen() {
        const std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    const PipelinedConnection*& connection_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

TEST(Connection, APlaintextReplyIsWipedFromItsRoomOnlyAfterItsSendReturned) {
    Engine engine;
    const std::vector<std::uint8_t> key(32, 0x3b);
    // Three batches of several megabytes of replies, far more than a socket holds: each reply
    // leaves in many sends as the client reads, and its room may go only once the last returned.
    constexpr std::uint64_t size = 17 * ipc_proto::kFileChunkSize + 1234;
    const auto plain = file_chunks(size);
    const PipelinedConnection* watched = nullptr;
    WipeRecord record(watched);
    std::vector<std::vector<std::uint8_t>> sealed;
    {
        PipelinedConnection connection(engine, &record);
        sealed = chunk_outputs(connection.exchange(batches_of(
                                   open_session(engine, FileDirection::Encrypt, size, key), plain)),
                               plain, FileDirection::Encrypt);
    }
    ASSERT_EQ(sealed.size(), plain.size());
    ASSERT_TRUE(record.seen().empty()) << "sealed replies were never secret: no wipe";

    PipelinedConnection connection(engine, &record);
    watched = &connection;
    const auto replies = connection.exchange(
        batches_of(open_session(engine, FileDirection::Decrypt, size, key), sealed));
    EXPECT_EQ(chunk_outputs(replies, plain, FileDirection::Decrypt), plain)
        << "no reply lost a byte to a wipe while it was being sent";
    const auto seen = record.seen();
    ASSERT_EQ(seen.size(), replies.size()) << "each plaintext reply's room is wiped";
    std::size_t end = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE("reply " + std::to_string(i));
        end += ipc_proto::kFrameLengthSize + replies[i].size();
        EXPECT_EQ(seen[i].size, ipc_proto::kFrameLengthSize + replies[i].size());
        EXPECT_TRUE(seen[i].zero);
        EXPECT_GE(seen[i].delivered, end) << "wiped before its last byte left the engine";
    }
}

TEST(Dispatch, AChunkAsJsonGoesThroughItsSessionAndCloseAlwaysAnswersClosed) {
    Engine engine;
    const std::vector<std::uint8_t> key(32, 0x17);
    const auto session = open_session(engine, FileDirection::Encrypt, 3, key);
    const std::string args = R"({"session":")" + session.id + R"(","index":0,"data":"AQID"})";
    const std::string reply = engine.answer(kHost, json("req-0001", "file_chunk", args));
    EXPECT_EQ(reply, error("req-0001", ErrorCode::bad_request)) << "the agent's session";
    const std::string own = engine.answer(kAgent, json("req-0002", "file_chunk", args));
    EXPECT_TRUE(starts_with(own, R"({"v":1,"id":"req-0002","ok":true,"result":{"data":")")) << own;
    EXPECT_NE(own.find(R"("last":true)"), std::string::npos) << own;
    EXPECT_FALSE(session_open(engine, session));
    const std::string close = R"({"session":")" + session.id + R"("})";
    EXPECT_EQ(engine.answer(kAgent, json("req-0003", "file_close", close)),
              R"({"v":1,"id":"req-0003","ok":true,"result":{"closed":true}})");
}

}  // namespace
}  // namespace velmir::engine
