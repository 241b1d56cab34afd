#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_client/engine_calls.hpp"

namespace velmir::agent::engine_client {
namespace {

using nlohmann::json;

std::string text_of(const SecureBytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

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
    const std::uint64_t first = request_counter.load();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&taken, t] {
            for (int i = 0; i < each; ++i) {
                taken[static_cast<std::size_t>(t)].push_back(take_request_id());
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    std::set<std::string> all;
    for (const auto& ids : taken) {
        all.insert(ids.begin(), ids.end());
    }
    EXPECT_EQ(all.size(), std::size_t{threads * each});
    EXPECT_EQ(request_counter.load(), first + threads * each);
}

TEST(RequestText, GetStatusIsExactly61Bytes) {
    auto text = write_request_text("agent-000000000001", "get_status", json::object());
    ASSERT_TRUE(text);
    EXPECT_EQ(text_of(*text), R"({"v":1,"id":"agent-000000000001","op":"get_status","args":{}})");
    EXPECT_EQ(text->size(), 61U);
    EXPECT_EQ(text->capacity(), text->size());  // measured, never grown
}

TEST(RequestText, ArgsKeysGoInAscendingByteOrder) {
    json args;
    args["user_id"] = "u";
    args["bearer"] = "b";
    args["plaintext"] = "p";
    args["group_id"] = "g";
    args["\xc3\xa9t\xc3\xa9"] = 1;  // a non-ASCII key sorts after every ASCII one
    args["Z"] = 2;
    auto text = write_request_text("agent-000000000002", "encrypt", args);
    ASSERT_TRUE(text);
    EXPECT_EQ(text_of(*text),
              "{\"v\":1,\"id\":\"agent-000000000002\",\"op\":\"encrypt\",\"args\":{\"Z\":2,"
              "\"bearer\":\"b\",\"group_id\":\"g\",\"plaintext\":\"p\",\"user_id\":\"u\","
              "\"\xc3\xa9t\xc3\xa9\":1}}");
}

TEST(RequestText, NestedValuesAreCompact) {
    json args = json::parse(R"({"list":[1,-2,null,true,false,[],{}],"big":18446744073709551615,
        "half":0.5,"name":"caf\u00e9 \u2603","deep":{"b":{"a":"x"}}})");
    auto text = write_request_text("agent-000000000003", "register_device", args);
    ASSERT_TRUE(text);
    EXPECT_EQ(text_of(*text),
              "{\"v\":1,\"id\":\"agent-000000000003\",\"op\":\"register_device\",\"args\":{"
              "\"big\":18446744073709551615,\"deep\":{\"b\":{\"a\":\"x\"}},\"half\":0.5,"
              "\"list\":[1,-2,null,true,false,[],{}],\"name\":\"caf\xc3\xa9 \xe2\x98\x83\"}}");
}

TEST(RequestText, AnythingThatWouldNeedAnEscapeIsBadInput) {
    struct Row {
        const char* name;
        std::string op;
        json args;
    };
    const std::vector<Row> rows{
        {"quote in a value", "encrypt", json{{"plaintext", "say \"hi\""}}},
        {"backslash in a value", "encrypt", json{{"plaintext", "a\\b"}}},
        {"newline in a value", "encrypt", json{{"plaintext", "a\nb"}}},
        {"tab in a value", "encrypt", json{{"plaintext", "a\tb"}}},
        {"control byte in a value", "encrypt", json{{"plaintext", std::string("a\x01")}}},
        {"quote in a key", "encrypt", json{{"pl\"aintext", "x"}}},
        {"escape deep in an array", "encrypt", json{{"list", json::array({"ok", "n\no"})}}},
        {"quote in the op", "get\"status", json::object()},
        {"invalid UTF-8", "encrypt", json{{"plaintext", std::string("\xc3\x28")}}},
        {"a number that is not finite", "encrypt",
         json{{"n", std::numeric_limits<double>::infinity()}}},
    };
    for (const Row& row : rows) {
        auto text = write_request_text("agent-000000000004", row.op, row.args);
        ASSERT_FALSE(text) << row.name;
        EXPECT_EQ(text.error().code, engine_client::AgentErrorCode::bad_input) << row.name;
    }
    // Text outside ASCII needs no escape.
    EXPECT_TRUE(
        write_request_text("agent-000000000005", "encrypt",
                           json{{"plaintext", "gr\xc3\xbc\xc3\x9f dich \xf0\x9f\x98\x80"}}));
    // Nor does DEL.
    EXPECT_TRUE(write_request_text("agent-000000000005", "encrypt", json{{"plaintext", "\x7f"}}));
}

TEST(RequestText, FileChunkCarriesItsBytesAsBase64url) {
    const std::vector<std::uint8_t> data{0xFB, 0xFF, 0x00, 0x41};
    auto text = write_chunk_request_text("agent-000000000006", "AAAAAAAAAAAAAAAAAAAAAA", 7, data);
    ASSERT_TRUE(text);
    EXPECT_EQ(text_of(*text), R"({"v":1,"id":"agent-000000000006","op":"file_chunk","args":{)"
                              R"("session":"AAAAAAAAAAAAAAAAAAAAAA","index":7,"data":"-_8AQQ"}})");
    EXPECT_EQ(text->capacity(), text->size());  // measured, never grown
    auto refused = write_chunk_request_text("agent-000000000007", "AAAA\"AAAA", 0, data);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, engine_client::AgentErrorCode::bad_input);
}

}  // namespace
}  // namespace velmir::agent::engine_client
