// Files end to end: begins through the runner against the test gateway, chunks through the
// session table as the pipe server hands them over, and the gateway's own decoder opening the
// engine's files (and making files the engine must open).
#include <gtest/gtest.h>

#include <numeric>

#include "engine_harness.hpp"
#include "ipc-proto/limits.hpp"
#include "sessions/file_sessions.hpp"
#include "state/registration_state.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;
using test::b64url;
using test::EngineHarness;
using test::kGroup;
using test::kUser;
using test::wait_for_requests;
using Json = nlohmann::json;
constexpr std::size_t kChunk = ipc_proto::kFileChunkSize;

// Bytes count up from the seed and wrap after 255: with seed 9, byte 246 is 255 and byte 247 is 0.
// The same size and seed give the same bytes, so a test can rebuild what it expects.
Bytes pattern(std::size_t size, std::uint8_t seed = 1) {
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), seed);
    return bytes;
}

struct Sessioned {
    std::string session;
    Bytes header;
    std::uint64_t chunks = 0;
};

// The helpers split the work as a real caller does: a begin goes through the engine's runner and
// yields a session, and each chunk is then handed to that session by its index. encrypt_file and
// decrypt_file join the two halves for whole files.
class FileOperations : public test::GatewayTestSuite {
  protected:
    void SetUp() override {
        GatewayTestSuite::SetUp();
        // The group is made anew at the gateway for each test, since the begins below name kGroup
        // and need a key for it.
        gateway().call({{"op", "group"}, {"groupId", kGroup}, {"projectId", "prj_7"}});
    }

    static OpOutcome begin_encrypt(EngineHarness& engine, std::uint64_t size,
                                   CallerKey caller = test::kAgent) {
        return engine.run({ipc_proto::EngineOp::file_encrypt_begin,
                           ipc_proto::FileEncryptArgs{test::kBearer, kGroup, kUser, size,
                                                      std::string_view("application/pdf")}},
                          caller);
    }

    static OpOutcome begin_decrypt(EngineHarness& engine, std::string_view header_b64,
                                   CallerKey caller = test::kAgent) {
        return engine.run({ipc_proto::EngineOp::file_decrypt_begin,
                           ipc_proto::FileDecryptArgs{test::kBearer, header_b64, std::nullopt}},
                          caller);
    }

    static velmir::Result<FileChunkOutput, ErrorCode> chunk(EngineHarness& engine,
                                                            const std::string& session,
                                                            std::uint64_t index, ByteView input,
                                                            CallerKey caller = test::kAgent) {
        // Named by its text, as the reply gave it: a text that is no id's names no session.
        const auto id = ipc_proto::parse_session_id(session);
        if (!id) return ErrorCode::bad_request;
        auto& table = engine.state().file_sessions;
        // process_file_chunk works on the shared table, so the lock is held for the whole call,
        // and the time is read from the engine's replaceable clock while it is held.
        std::lock_guard lock(table.mutex);
        return process_file_chunk(table, caller, *id, index, input, engine.state().monotonic_now());
    }

    // The whole protected file of `plaintext`, made by the engine.
    static Bytes encrypt_file(EngineHarness& engine, const Bytes& plaintext) {
        auto begun = begin_encrypt(engine, plaintext.size());
        // A fatal assertion cannot be used in a function that returns a value, so a failure is
        // recorded here and an empty file returned; callers that go on to use the bytes check the
        // size or emptiness first where it matters.
        EXPECT_TRUE(begun.ok()) << static_cast<int>(test::code_of(begun));
        if (!begun.ok()) return {};
        const auto& start = std::get<ipc_proto::FileEncryptStartResult>(begun.value());
        Bytes file(start.header.begin(), start.header.end());
        const std::string session(start.session);
        for (std::uint64_t i = 0; i < start.chunks; ++i) {
            const std::size_t from = i * kChunk;
            // An empty plaintext still has one chunk, for which both the offset and the length are
            // 0. Otherwise only the last chunk is shorter than kChunk.
            const std::size_t length = std::min(kChunk, plaintext.size() - from);
            auto out = chunk(engine, session, i, ByteView(plaintext).subspan(from, length));
            EXPECT_TRUE(out.ok()) << i;
            if (!out.ok()) return {};
            // The session must mark the final chunk and no earlier one: with three chunks, only
            // index 2 is last.
            EXPECT_EQ(out->last, i + 1 == start.chunks);
            file.insert(file.end(), out->data.begin(), out->data.end());
        }
        return file;
    }

    // The encrypted chunks of a protected file, split by the lengths its header names.
    static std::vector<Bytes> chunks_of(const Bytes& file, std::uint64_t size) {
        std::vector<Bytes> out;
        // The header takes the first 88 bytes of the file, and the sealed chunks follow it without
        // any lengths between them.
        std::size_t at = 88;
        for (std::uint64_t i = 0; at < file.size(); ++i) {
            // Each sealed chunk is 28 bytes longer than its plaintext. For a size of kChunk + 1
            // this gives kChunk + 28 and then 29. The size must be the one the file was made with,
            // or the cuts fall in the wrong places and the subtraction may wrap.
            const std::size_t length = std::min<std::uint64_t>(size - i * kChunk, kChunk) + 28;
            out.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                             file.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += length;
        }
        return out;
    }

    // Opens a protected file through a decryption session: the plaintext, or the first code.
    static velmir::Result<Bytes, ErrorCode> decrypt_file(EngineHarness& engine, const Bytes& header,
                                                         const std::vector<Bytes>& chunks) {
        auto begun = begin_decrypt(engine, b64url(header));
        // A refused begin and a refused chunk both come back as a bare code, so a caller can
        // compare them alike without knowing which step failed.
        if (!begun.ok()) return begun.error().code;
        const auto& start = std::get<ipc_proto::FileDecryptStartResult>(begun.value());
        const std::string session(start.session);
        Bytes plaintext;
        // The index is the chunk's place in the list, not the place it was sealed for. That is
        // what lets a test present moved or missing chunks just by rearranging the list. The first
        // failure ends the loop, so its code is the one returned.
        for (std::uint64_t i = 0; i < chunks.size(); ++i) {
            auto out = chunk(engine, session, i, chunks[i]);
            if (!out.ok()) return out.error();
            plaintext.insert(plaintext.end(), out->data.begin(), out->data.end());
        }
        return plaintext;
    }
};

TEST_F(FileOperations, FilesOfEverySizeRoundTripAndTheGatewayOpensThem) {
    EngineHarness engine(gateway());
    engine.set_up_device(gateway());
    // The sizes stand on both sides of the chunk boundary: nothing at all, a single byte, one byte
    // short of a chunk, exactly one, one byte over, and several chunks with a partial one at the
    // end.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, kChunk - 1, kChunk, kChunk + 1, 5 * kChunk + 777}) {
        const Bytes plaintext = pattern(size, static_cast<std::uint8_t>(size));
        const Bytes file = encrypt_file(engine, plaintext);
        // Rounds up, but never below one, as an empty file also has a sealed chunk: size 0 gives
        // 88 + 0 + 28 = 116 bytes, and size kChunk + 1 gives two chunks and so 56 bytes of
        // overhead.
        const std::size_t chunks = std::max<std::size_t>(1, (size + kChunk - 1) / kChunk);
        ASSERT_EQ(file.size(), 88 + size + 28 * chunks) << size;

        // The gateway's decoder is separate from the engine's, so an error made the same way in
        // the engine's sealing and opening would still show here.
        const Json opened = gateway().call({{"op", "open_file"}, {"file", b64url(file)}});
        EXPECT_EQ(test::unb64url(opened.at("plaintext").get<std::string>()), plaintext) << size;
        EXPECT_EQ(opened.at("groupId"), kGroup);
        EXPECT_EQ(opened.at("userId"), kUser);

        const Bytes header(file.begin(), file.begin() + 88);
        auto back = decrypt_file(engine, header, chunks_of(file, size));
        ASSERT_TRUE(back.ok()) << size;
        EXPECT_EQ(back.value(), plaintext) << size;
    }
    // The last chunk of each file ends its session. The loop makes twelve begins for one caller,
    // which may hold only two sessions, so sessions left behind would also have made a later begin
    // fail.
    EXPECT_TRUE(engine.state().file_sessions.sessions.empty());
}

TEST_F(FileOperations, TheEngineOpensFilesTheGatewaysEncoderMade) {
    EngineHarness engine(gateway());
    engine.set_up_device(gateway());
    const Bytes plaintext = pattern(2 * kChunk + 3, 9);
    const Bytes file = test::unb64url(gateway()
                                          .call({{"op", "make_file"},
                                                 {"groupId", kGroup},
                                                 {"userId", kUser},
                                                 {"version", 1},
                                                 {"plaintext", b64url(plaintext)}})
                                          .at("file")
                                          .get<std::string>());
    const Bytes header(file.begin(), file.begin() + 88);
    auto begun = begin_decrypt(engine, b64url(header));
    ASSERT_TRUE(begun.ok());
    const auto& start = std::get<ipc_proto::FileDecryptStartResult>(begun.value());
    EXPECT_EQ(start.group_id, kGroup);
    EXPECT_EQ(start.user_id, kUser);
    EXPECT_EQ(start.gdek_version, 1u);
    EXPECT_EQ(start.size, plaintext.size());
    // Two whole chunks and three bytes over make three chunks.
    EXPECT_EQ(start.chunks, 3u);
    // This begins a second session for the same caller while the one above stays open, which is
    // just within the two a caller may hold.
    auto back = decrypt_file(engine, header, chunks_of(file, plaintext.size()));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), plaintext);
}

TEST_F(FileOperations, ChangedChunksAndHeadersAreRefusedWithTheirCodes) {
    EngineHarness engine(gateway());
    engine.set_up_device(gateway());
    const std::size_t size = 3 * kChunk + 5;
    const Bytes file = encrypt_file(engine, pattern(size));
    const Bytes header(file.begin(), file.begin() + 88);
    const auto chunks = chunks_of(file, size);
    ASSERT_EQ(chunks.size(), 4u);

    auto swapped = chunks;
    // Chunks 1 and 2 are whole and intact but are now presented under each other's index. In the
    // dropped case below, chunk 2 likewise arrives as index 1.
    std::swap(swapped[1], swapped[2]);
    auto dropped = chunks;
    dropped.erase(dropped.begin() + 1);
    auto truncated = chunks;
    // The last chunk holds 5 bytes of plaintext, so its sealed form shrinks from 33 bytes to 32.
    // That is still longer than the overhead; it is refused because its length does not match the
    // size in the header, hence bad_token and not auth_failed.
    truncated.back().pop_back();
    auto altered = chunks;
    // Byte 100 lies past the nonce and well inside a whole chunk, so the length stays right and
    // only authentication can notice the change. Chunks 0 and 1 open before it.
    altered[2][100] ^= 0x40;
    // An XOR with a nonzero value is certain to change the byte whatever it held, and the captured
    // header stays as it was for the next case.
    const auto with_header_byte = [&](std::size_t at, std::uint8_t x) {
        Bytes changed = header;
        changed[at] ^= x;
        return changed;
    };
    // The codes tell the layers apart: a malformed header or length is bad_token, well-formed
    // bytes that do not authenticate are auth_failed, and a key version that the gateway does not
    // have is denied. With the size changed, the last chunk's length would no longer fit either,
    // but auth_failed is expected because the first chunk already fails.
    const struct {
        const char* what;
        Bytes header;
        std::vector<Bytes> chunks;
        ErrorCode code;
    } cases[] = {
        {"two chunks swapped", header, swapped, ErrorCode::auth_failed},
        {"a chunk dropped", header, dropped, ErrorCode::auth_failed},
        {"the last chunk cut short", header, truncated, ErrorCode::bad_token},
        {"a chunk byte changed", header, altered, ErrorCode::auth_failed},
        {"the salt changed", with_header_byte(70, 1), chunks, ErrorCode::auth_failed},
        {"the user id changed", with_header_byte(30, 1), chunks, ErrorCode::auth_failed},
        {"the size changed within the last chunk", with_header_byte(55, 1), chunks,
         ErrorCode::auth_failed},
        {"the magic changed", with_header_byte(0, 0x20), chunks, ErrorCode::bad_token},
        {"the format version changed", with_header_byte(7, 3), chunks, ErrorCode::bad_token},
        {"the chunk size changed", with_header_byte(45, 1), chunks, ErrorCode::bad_token},
        {"a key version the gateway does not have", with_header_byte(11, 4), chunks,
         ErrorCode::denied},
    };
    for (const auto& c : cases) {
        auto back = decrypt_file(engine, c.header, c.chunks);
        ASSERT_FALSE(back.ok()) << c.what;
        EXPECT_EQ(back.error(), c.code) << c.what;
    }
    EXPECT_TRUE(engine.state().file_sessions.sessions.empty()) << "every failure ended its session";
    // The file itself still opens.
    EXPECT_TRUE(decrypt_file(engine, header, chunks).ok());
}

TEST_F(FileOperations, BeginsRefuseWhatTheyMustBeforeAnyGatewayWork) {
    EngineHarness engine(gateway());  // no identity: passing every check ends at the identity
    const Bytes header(88, 0);
    // Each begin is wrapped in a function so that it runs inside the loop below, next to its own
    // message. The limits are tried at the last accepted size and one byte above it: 2,147,483,648
    // is 2 GiB, and 104,857,600 is kHostFileLimit. An 88-byte header takes 118 base64url
    // characters, whose 708 bits leave 4 over; these must be zero, and a final B, with the value
    // 1, sets one of them.
    const struct {
        const char* what;
        std::function<OpOutcome()> run;
        ErrorCode code;
    } cases[] = {
        {"agent at 2 GiB", [&] { return begin_encrypt(engine, 2'147'483'648); },
         ErrorCode::identity_unavailable},
        {"agent above 2 GiB", [&] { return begin_encrypt(engine, 2'147'483'649); },
         ErrorCode::too_large},
        {"host above 100 MiB", [&] { return begin_encrypt(engine, 104'857'601, test::kHost); },
         ErrorCode::too_large},
        {"host at 100 MiB", [&] { return begin_encrypt(engine, 104'857'600, test::kHost); },
         ErrorCode::identity_unavailable},
        {"a header with leftover bits",
         [&] { return begin_decrypt(engine, std::string(117, 'A') + "B"); },
         ErrorCode::bad_request},
        {"a header of 87 bytes", [&] { return begin_decrypt(engine, b64url(Bytes(87))); },
         ErrorCode::bad_token},
        {"a zero header", [&] { return begin_decrypt(engine, b64url(header)); },
         ErrorCode::bad_token},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test::code_of(c.run()), c.code) << c.what;
    }
    // With files switched off, the refusal comes before the arguments are looked at: a header that
    // is not base64url gets denied here and not bad_request.
    engine.state().file_encryption = false;
    EXPECT_EQ(test::code_of(begin_encrypt(engine, 1)), ErrorCode::denied);
    EXPECT_EQ(test::code_of(begin_decrypt(engine, "not even base64url!")), ErrorCode::denied);
    EXPECT_TRUE(gateway().requests().empty());
}

TEST_F(FileOperations, AtMostTwoSessionsPerCallerAndEightInAll) {
    EngineHarness engine(gateway());
    engine.set_up_device(gateway());
    ASSERT_TRUE(begin_encrypt(engine, 10).ok());
    ASSERT_TRUE(begin_encrypt(engine, 10).ok());
    // Counted after two full begins, so that an unchanged count shows the third never reached the
    // gateway.
    const std::size_t before = gateway().requests().size();
    auto third = begin_encrypt(engine, 10);
    ASSERT_FALSE(third.ok());
    EXPECT_EQ(third.error().code, ErrorCode::rate_limited);
    EXPECT_EQ(third.error().retry_after_seconds, 5u);
    EXPECT_EQ(gateway().requests().size(), before) << "refused before the gateway";
    // A caller at its limit does not hold up the others. The two sessions above, this one and five
    // more from the loop fill all eight places.
    ASSERT_TRUE(begin_encrypt(engine, 10, test::kHost).ok());
    for (std::uint32_t user = 1; user <= 5; ++user) {
        ASSERT_TRUE(begin_encrypt(engine, 10, {user, true}).ok()) << user;
    }
    // This caller holds no session yet, so only the limit on the whole table can refuse it.
    auto ninth = begin_encrypt(engine, 10, {77, false});
    EXPECT_EQ(test::code_of(ninth), ErrorCode::rate_limited);
    EXPECT_EQ(engine.state().file_sessions.sessions.size(), 8u);
}

TEST_F(FileOperations, SessionsExpireByTheInjectedClock) {
    EngineHarness engine(gateway());
    engine.set_up_device(gateway());
    SteadyTime now = std::chrono::steady_clock::now();
    // The lambda refers to the local variable, so moving it forward moves the engine's clock and
    // no test time is spent waiting.
    engine.state().monotonic_now = [&now] { return now; };
    auto begun = begin_encrypt(engine, 3 * kChunk);
    ASSERT_TRUE(begun.ok());
    const std::string session(std::get<ipc_proto::FileEncryptStartResult>(begun.value()).session);
    now += std::chrono::seconds{59};
    ASSERT_TRUE(chunk(engine, session, 0, pattern(kChunk)).ok());
    // The first chunk was accepted 59 seconds after the begin. The second comes 60 seconds after
    // the first, 119 after the begin, and finds the session gone; the code is the same as for an
    // id that names no session.
    now += std::chrono::seconds{60};
    EXPECT_EQ(chunk(engine, session, 1, pattern(kChunk)).error(), ErrorCode::bad_request);
}

// The table may fill while a begin's key envelope is on its way. The envelope was served and
// opened all the same: the begin is reported as the gateway saw it and the device is ready; only
// the session is refused.
TEST_F(FileOperations, ABeginTheTableRefusesAtInsertionIsReportedAndLeavesTheDeviceReady) {
    EngineHarness engine(gateway(), /*audit=*/true);
    engine.set_up_device(gateway());
    const Bytes file = encrypt_file(engine, pattern(10));  // the certificate is enrolled first
    ASSERT_FALSE(file.empty());
    const std::string header = b64url(ByteView(file).first(88));
    const struct {
        const char* what;
        const char* path;
        std::function<OpOutcome()> begin;
        bool names_item;
    } cases[] = {
        {"encryption", "/crypto/encrypt", [&] { return begin_encrypt(engine, 10); }, true},
        {"decryption", "/crypto/decrypt", [&] { return begin_decrypt(engine, header); }, false},
    };
    // The encryption above has already sent one report. Each case adds one more, so the encryption
    // case waits for the second and the decryption case for the third.
    std::size_t reports = 1;
    ASSERT_EQ(wait_for_requests(gateway(), "/result", reports).size(), reports);
    auto& table = engine.state().file_sessions;
    auto& registration = engine.state().registration_state;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // As the engine knew the device before it was ever served an envelope.
            const std::lock_guard lock(registration.mutex);
            // Set back for every case, so that finding the state ready afterwards can only come
            // from the begin under test.
            registration.state = RegistrationState::registered_pending;
        }
        // Earlier requests to this path are counted first, as the encryption path was already
        // asked once while the file above was made.
        const std::size_t asked = wait_for_requests(gateway(), c.path, 0).size();
        // The envelope answer is held back while the caller's two places fill up.
        gateway().script(Json::array({{{"route", true}, {"hold", true}}}));
        std::optional<OpOutcome> outcome;
        // The begin blocks until its held answer is released, so it needs its own thread while
        // this one fills the table.
        std::thread begin([&] { outcome.emplace(c.begin()); });
        // Once the request has arrived, the begin is past its first look at the table. Filling the
        // table earlier would bring the early refusal, with no request to the gateway at all.
        ASSERT_EQ(wait_for_requests(gateway(), c.path, asked + 1).size(), asked + 1);
        {
            // The lock covers only this block. It has to be free again before the answer is
            // released, as the begin then needs the table.
            const std::lock_guard lock(table.mutex);
            for (int i = 0; i < 2; ++i) {
                ASSERT_TRUE(create_file_session(table, test::kAgent, FileDirection::Encrypt, {},
                                                key_provider::alloc_locked(32).value(),
                                                engine.state().monotonic_now())
                                .ok());
            }
        }
        EXPECT_EQ(gateway().call({{"op", "release"}}).at("released"), 1);
        // The join also makes the outcome, written by the other thread, ready to be read here.
        begin.join();
        ASSERT_FALSE(outcome->ok());
        EXPECT_EQ(outcome->error().code, ErrorCode::rate_limited);
        // The refusal at insertion carries no waiting time, unlike the early one, which names 5
        // seconds.
        EXPECT_EQ(outcome->error().retry_after_seconds, std::nullopt);
        EXPECT_EQ(registration_state_for(registration, engine.device_id()),
                  RegistrationState::ready);
        const auto sent = wait_for_requests(gateway(), "/result", ++reports);
        ASSERT_EQ(sent.size(), reports);
        const Json report = Json::parse(sent.back().body);
        // The report tells of the key's use, which succeeded, and not of the rate_limited code
        // that the caller received.
        EXPECT_EQ(report.at("status"), "SUCCEEDED");
        EXPECT_FALSE(report.contains("errorCode"));
        EXPECT_EQ(report.contains("itemHash"), c.names_item);
        const std::lock_guard lock(table.mutex);
        EXPECT_EQ(table.sessions.size(), 2U) << "the begin's own session was not kept";
        // The two sessions must go, or the next case would be refused before it asked the gateway
        // for anything.
        table.sessions.clear();
    }
}

TEST_F(FileOperations, AnAuditedFileBeginReportsItsItemIdAndMediaType) {
    EngineHarness engine(gateway(), /*audit=*/true);
    engine.set_up_device(gateway());
    const Bytes file = encrypt_file(engine, pattern(1000));
    const Bytes header(file.begin(), file.begin() + 88);
    // The gateway works out the expected item id from the header alone, so the comparison does not
    // rest on the engine's own calculation.
    const std::string item =
        gateway().call({{"op", "item_id"}, {"header", b64url(header)}}).at("itemId");
    const auto reports = wait_for_requests(gateway(), "/result", 1);
    ASSERT_EQ(reports.size(), 1u);
    const Json report = Json::parse(reports[0].body);
    EXPECT_EQ(report.at("status"), "SUCCEEDED");
    EXPECT_EQ(report.at("itemHash"), item);
    const auto asked = wait_for_requests(gateway(), "/crypto/encrypt", 1);
    const Json body = Json::parse(asked.at(0).body);
    EXPECT_EQ(body.at("dataKind"), "FILE");
    EXPECT_EQ(body.at("mimeType"), "application/pdf");
    // The size reported is that of the plaintext, without the header or the chunks' overhead.
    EXPECT_EQ(body.at("sizeBytes"), 1000);

    ASSERT_TRUE(begin_decrypt(engine, b64url(header)).ok());
    const auto decrypt_asks = wait_for_requests(gateway(), "/crypto/decrypt", 1);
    // The decryption's request names the item although its report does not, so the two are checked
    // separately.
    EXPECT_EQ(Json::parse(decrypt_asks.at(0).body).at("itemHash"), item);
    const auto both = wait_for_requests(gateway(), "/result", 2);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_FALSE(Json::parse(both[1].body).contains("itemHash")) << "a decryption names no item";
}

}  // namespace
}  // namespace velmir::engine
