/*
 * Holds request texts to their exact bytes, and the ids they carry to their format and uniqueness.
 * The ids come from one counter shared by the whole process, so the threaded test measures from
 * the counter's current value. The writers either return a complete text in a buffer of exactly
 * its size or refuse with bad_input when a string would need a JSON escape.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_client/ids.hpp"
#include "engine_client/request_text.hpp"

namespace velmir::agent::engine_client {
namespace {

// Copies into an ordinary string, so that a mismatch is printed as readable text.
std::string text_of(const SecureBytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Twelve digits are a minimum and not a limit: 0xFFFFFFFFFFFF just fills them, the next value
// takes 13 and UINT64_MAX takes 16. Nothing is cut off, so different values keep different ids.
TEST(RequestId, AgentAndAtLeastTwelveLowercaseHexDigits) {
    struct Row {
        std::uint64_t value;
        std::string_view id;
    };
    for (const Row& row :
         {Row{1, "agent-000000000001"}, Row{10, "agent-00000000000a"},
          Row{16, "agent-000000000010"}, Row{0xABCDEF, "agent-000000abcdef"},
          Row{0xFFFFFFFFFFFF, "agent-ffffffffffff"}, Row{0x1000000000000, "agent-1000000000000"},
          Row{UINT64_MAX, "agent-ffffffffffffffff"}}) {
        EXPECT_EQ(format_request_id(row.value), row.id);
    }
}

TEST(RequestId, ThreadsTakeDistinctConsecutiveIds) {
    constexpr int threads = 8;
    constexpr int each = 200;
    std::vector<std::vector<std::string>> taken(threads);
    // Read before any worker starts; other tests in the process may already have taken ids.
    const std::uint64_t first = request_counter.load();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop goes on changing it.
        workers.emplace_back([&taken, t] {
            for (int i = 0; i < each; ++i) {
                // Each thread appends only to its own vector, and the outer vector has its full
                // size already, so no lock is needed.
                taken[static_cast<std::size_t>(t)].push_back(take_request_id());
            }
        });
    }
    for (auto& worker : workers) {
        // All the vectors are read below, which is free of races only once every thread has ended.
        worker.join();
    }
    std::set<std::string> all;
    for (const auto& ids : taken) {
        all.insert(ids.begin(), ids.end());
    }
    // The set drops duplicates, so 8 times 200 ids must leave 1600.
    EXPECT_EQ(all.size(), std::size_t{threads * each});
    // Together with the distinct ids, an advance of exactly 1600 shows that no number was skipped.
    EXPECT_EQ(request_counter.load(), first + threads * each);
}

TEST(RequestText, GetStatusIsExactly61Bytes) {
    auto text = write_request_text("agent-000000000001",
                                   {ipc_proto::EngineOp::get_status, ipc_proto::NoArgs{}});
    ASSERT_TRUE(text);
    EXPECT_EQ(text_of(*text), R"({"v":1,"id":"agent-000000000001","op":"get_status","args":{}})");
    // The quoted id takes 20 of these bytes, so an id of more than twelve digits would make the
    // text longer.
    EXPECT_EQ(text->size(), 61U);
    EXPECT_EQ(text->capacity(), text->size());  // measured, never grown
}

TEST(RequestText, ArgsKeysGoInAscendingByteOrder) {
    // The fields are set in another order than the expected text has them, so the order of
    // assignment cannot pass for the sorted one.
    ipc_proto::EncryptArgs args;
    args.user_id = "u";
    args.bearer = "b";
    args.plaintext = "p";
    args.group_id = "g";
    auto text = write_request_text("agent-000000000002", {ipc_proto::EngineOp::encrypt, args});
    ASSERT_TRUE(text);
    EXPECT_EQ(text_of(*text),
              "{\"v\":1,\"id\":\"agent-000000000002\",\"op\":\"encrypt\",\"args\":{"
              "\"bearer\":\"b\",\"group_id\":\"g\",\"plaintext\":\"p\",\"user_id\":\"u\"}}");
}

// Such text is refused and not escaped, and the rule covers the id as well as the argument values.
// Bytes that are not valid UTF-8 are refused with the same code.
TEST(RequestText, AnythingThatWouldNeedAnEscapeIsBadInput) {
    const auto encrypt = [](std::string_view plaintext) {
        ipc_proto::EncryptArgs args;
        args.plaintext = plaintext;
        return ipc_proto::EngineRequest{ipc_proto::EngineOp::encrypt, args};
    };
    struct Row {
        const char* name;
        std::string id;
        ipc_proto::EngineRequest request;
    };
    const std::vector<Row> rows{
        {"quote in a value", "agent-000000000004", encrypt("say \"hi\"")},
        {"backslash in a value", "agent-000000000004", encrypt("a\\b")},
        {"newline in a value", "agent-000000000004", encrypt("a\nb")},
        {"tab in a value", "agent-000000000004", encrypt("a\tb")},
        {"control byte in a value", "agent-000000000004", encrypt("a\x01")},
        {"quote in the id", "agent-\"00004", encrypt("x")},
        {"invalid UTF-8", "agent-000000000004", encrypt("\xc3\x28")},
    };
    for (const Row& row : rows) {
        auto text = write_request_text(row.id, row.request);
        // Ends the test if a text was written, since there is no error to read then.
        ASSERT_FALSE(text) << row.name;
        EXPECT_EQ(text.error().code, engine_client::AgentErrorCode::bad_input) << row.name;
    }
    // Text outside ASCII needs no escape.
    EXPECT_TRUE(write_request_text("agent-000000000005",
                                   encrypt("gr\xc3\xbc\xc3\x9f dich \xf0\x9f\x98\x80")));
    // Nor does DEL.
    EXPECT_TRUE(write_request_text("agent-000000000005", encrypt("\x7f")));
}

// The args here go out as session, index, data, not in ascending key order. The four bytes FB FF
// 00 41 become -_8AQQ: six characters without padding, with - and _ where plain base64 has + and
// /.
TEST(RequestText, FileChunkCarriesItsBytesAsBase64url) {
    const std::vector<std::uint8_t> data{0xFB, 0xFF, 0x00, 0x41};
    auto text = write_chunk_request_text("agent-000000000006", "AAAAAAAAAAAAAAAAAAAAAA", 7, data);
    ASSERT_TRUE(text);
    EXPECT_EQ(text_of(*text), R"({"v":1,"id":"agent-000000000006","op":"file_chunk","args":{)"
                              R"("session":"AAAAAAAAAAAAAAAAAAAAAA","index":7,"data":"-_8AQQ"}})");
    EXPECT_EQ(text->capacity(), text->size());  // measured, never grown
    // A quote in the session id is refused too, although the chunk's own bytes can hold anything
    // once encoded.
    auto refused = write_chunk_request_text("agent-000000000007", "AAAA\"AAAA", 0, data);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, engine_client::AgentErrorCode::bad_input);
}

}  // namespace
}  // namespace velmir::agent::engine_client
