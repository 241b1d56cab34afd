/*
 * Feeds reply texts to parse_engine_reply and holds what comes back to fixed expectations. A
 * success yields the JSON text of the result as a view, which the tests parse again to compare; a
 * failure yields a code, the agent's message for it and an optional retry time. The replies come
 * from literal tables and from a builder that is run over the whole code table. Replies are passed
 * as views, so their text has to outlive the parsed value.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine_client/engine_calls.hpp"

namespace velmir::agent::engine_client {
namespace {

using nlohmann::json;

// The span takes its length from the view and not from a terminating NUL, so a NUL inside or
// behind the JSON reaches the parser. The reply is not copied here.
Result<std::string_view, CommandError> parse(std::string_view text) {
    return parse_engine_reply(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A success without a result has to yield the text null: an empty view would make json::parse
// throw below, so callers can parse the result without asking first if there was one.
TEST(ParseEngineReply, SuccessGivesTheResultOrNull) {
    struct Row {
        std::string_view reply;
        // Compared as a parsed value, so spacing inside the result does not matter; nullptr stands
        // for JSON null.
        json result;
    };
    // JSON whitespace is accepted on both sides of the object; the failure table shows that other
    // bytes there are not.
    const std::vector<Row> rows{
        {R"({"v":1,"id":"x","ok":true})", nullptr},
        {R"({"ok":true,"result":5})", 5},
        {R"({"ok":true,"result":{"token":"VEL:1:abc"}})", json{{"token", "VEL:1:abc"}}},
        {" \t\r\n{\"ok\":true,\"result\":[1,2]}\n ", json::array({1, 2})},
        // An error beside ok true is not looked at.
        {R"({"ok":true,"result":"r","error":{"code":"denied"}})", "r"},
        {R"({"ok":true,"result":null})", nullptr},
    };
    for (const Row& row : rows) {
        auto parsed = parse(row.reply);
        // ASSERT leaves the test at the first bad row, because the next line dereferences the
        // result.
        ASSERT_TRUE(parsed) << row.reply;
        EXPECT_EQ(json::parse(*parsed), row.result) << row.reply;
    }
}

// Two kinds of failure are kept apart. Text that is valid JSON but no usable reply gives internal,
// while text that is not valid JSON gives engine_unavailable.
TEST(ParseEngineReply, FailuresGiveTheAgentsOwnErrors) {
    // A fault at the end of a long run without escapes, past where a wide scan starts.
    const std::string run = R"({"ok":true,"result":{"plaintext":")" + std::string(64, 't');
    // These bytes are U+D800 in UTF-8 form, which UTF-8 forbids. The opening text is 34 bytes and
    // the run 64, so the fault sits at offset 98.
    const std::string surrogate = run + "\xed\xa0\x80\"}}";
    // JSON allows bytes below 0x20 in a string only as escapes.
    const std::string control = run + "\x1f\"}}";
    // The text ends right after the backslash, so a parser must not read on for the escaped
    // character.
    const std::string cut_escape = run + "\\";
    // JSON has no \x escape, even though the object is closed properly here.
    const std::string bad_escape = run + "\\x\"}}";
    struct Row {
        // A view: the four faulty strings above must live as long as the rows.
        std::string_view reply;
        CommandErrorCode code;
        // No retry time and a retry time of 0 are different results.
        std::optional<std::uint64_t> retry;
    };
    const std::vector<Row> rows{
        {R"({"ok":false,"error":{"code":"rate_limited","message":"anything","retry_after_seconds":7}})",
         ipc_proto::ErrorCode::rate_limited, 7},
        {R"({"ok":false,"error":{"code":"rate_limited","retry_after_seconds":-1}})",
         ipc_proto::ErrorCode::rate_limited, std::nullopt},
        {R"({"ok":false,"error":{"code":"rate_limited","retry_after_seconds":7.5}})",
         ipc_proto::ErrorCode::rate_limited, std::nullopt},
        {R"({"ok":false,"error":{"code":"rate_limited","retry_after_seconds":"7"}})",
         ipc_proto::ErrorCode::rate_limited, std::nullopt},
        {R"({"ok":false,"error":{"code":"rate_limited","retry_after_seconds":18446744073709551615}})",
         ipc_proto::ErrorCode::rate_limited, UINT64_MAX},
        {R"({"ok":false,"error":{"code":"rate_limited","retry_after_seconds":18446744073709551616}})",
         ipc_proto::ErrorCode::rate_limited, std::nullopt},
        {R"({"ok":false,"error":{"code":"rate_limited","retry_after_seconds":0}})",
         ipc_proto::ErrorCode::rate_limited, 0},
        {R"({"ok":false,"error":{"code":"denied","message":"the engine's text"}})",
         ipc_proto::ErrorCode::denied, std::nullopt},
        // Any code of the agent's table, the agent's own included, written with escapes or not.
        {R"({"ok":false,"error":{"code":"not_signed_in"}})", AgentErrorCode::not_signed_in,
         std::nullopt},
        {R"({"ok":false,"error":{"code":"cancelled","retry_after_seconds":2}})",
         AgentErrorCode::cancelled, 2},
        {R"({"ok":false,"error":{"code":"rate\u005flimited","retry_after_seconds":9}})",
         ipc_proto::ErrorCode::rate_limited, 9},
        {R"({"ok":false,"error":{"code":"\u0062ad_input"}})", AgentErrorCode::bad_input,
         std::nullopt},
        // A code the table does not hold, or no usable code at all.
        {R"({"ok":false,"error":{"code":"brand_new_code"}})", ipc_proto::ErrorCode::internal,
         std::nullopt},
        {R"({"ok":false,"error":{"code":"brand_new_code","retry_after_seconds":4}})",
         ipc_proto::ErrorCode::internal, 4},
        {R"({"ok":false,"error":{"code":"Denied"}})", ipc_proto::ErrorCode::internal, std::nullopt},
        {R"({"ok":false,"error":{"code":"denied\u0000"}})", ipc_proto::ErrorCode::internal,
         std::nullopt},
        {R"({"ok":false,"error":{"code":""}})", ipc_proto::ErrorCode::internal, std::nullopt},
        {R"({"ok":false,"error":{"code":7,"retry_after_seconds":3}})",
         ipc_proto::ErrorCode::internal, 3},
        {R"({"ok":false,"error":{"code":["denied"]}})", ipc_proto::ErrorCode::internal,
         std::nullopt},
        {R"({"ok":false,"error":{"code":null,"retry_after_seconds":1}})",
         ipc_proto::ErrorCode::internal, 1},
        {R"({"ok":false,"error":"denied"})", ipc_proto::ErrorCode::internal, std::nullopt},
        {R"({"ok":false})", ipc_proto::ErrorCode::internal, std::nullopt},
        {R"({"ok":"true"})", ipc_proto::ErrorCode::internal, std::nullopt},
        {R"({"ok":1,"result":5})", ipc_proto::ErrorCode::internal, std::nullopt},
        {R"({"result":5})", ipc_proto::ErrorCode::internal, std::nullopt},
        // Not a non-empty object.
        {"[]", ipc_proto::ErrorCode::internal, std::nullopt},
        {"{}", ipc_proto::ErrorCode::internal, std::nullopt},
        {"true", ipc_proto::ErrorCode::internal, std::nullopt},
        {R"("ok")", ipc_proto::ErrorCode::internal, std::nullopt},
        // Not JSON at all.
        {"", ipc_proto::ErrorCode::engine_unavailable, std::nullopt},
        {"{", ipc_proto::ErrorCode::engine_unavailable, std::nullopt},
        {R"({"ok":true} x)", ipc_proto::ErrorCode::engine_unavailable, std::nullopt},
        {R"({"ok":true}{})", ipc_proto::ErrorCode::engine_unavailable, std::nullopt},
        {"{'ok':true}", ipc_proto::ErrorCode::engine_unavailable, std::nullopt},
        {"\xef\xbb\xbf{\"ok\":true}", ipc_proto::ErrorCode::engine_unavailable, std::nullopt},
        {"{\"ok\":true,\"result\":\"\xc3\x28\"}", ipc_proto::ErrorCode::engine_unavailable,
         std::nullopt},
        {std::string_view("{\"ok\":true}\0", 12), ipc_proto::ErrorCode::engine_unavailable,
         std::nullopt},
        {std::string_view("{\"ok\":true}\0junk", 16), ipc_proto::ErrorCode::engine_unavailable,
         std::nullopt},
        {surrogate, ipc_proto::ErrorCode::engine_unavailable, std::nullopt},
        {control, ipc_proto::ErrorCode::engine_unavailable, std::nullopt},
        {cut_escape, ipc_proto::ErrorCode::engine_unavailable, std::nullopt},
        {bad_escape, ipc_proto::ErrorCode::engine_unavailable, std::nullopt},
    };
    for (const Row& row : rows) {
        auto parsed = parse(row.reply);
        // error() may be read only after this check, so a row that parses ends the test.
        ASSERT_FALSE(parsed) << row.reply;
        EXPECT_EQ(parsed.error().code, row.code) << row.reply;
        // The message follows from the code alone; rows whose reply carries a message of its own
        // show that the engine's words are not passed on.
        EXPECT_EQ(parsed.error().message(), command_error_message(row.code));
        EXPECT_EQ(parsed.error().retry_after_seconds, row.retry) << row.reply;
    }
}

// The reply of a failure naming this code, as the engine writes one: with or without a retry time.
std::string failure_reply(std::string_view code, std::optional<std::uint64_t> retry) {
    std::string reply = R"({"v":1,"id":"agent-000000000001","ok":false,"error":{"code":")" +
                        std::string(code) + R"(","message":"the engine's own words")";
    // The member goes inside the still open error object; the two braces added last close it and
    // the reply.
    if (retry) reply += R"(,"retry_after_seconds":)" + std::to_string(*retry);
    return reply + "}}";
}

// The code's text with every character written as a \u escape.
std::string escaped_whole(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        constexpr std::string_view hex = "0123456789abcdef";
        escaped += "\\u00";
        // Without the cast a negative char would give an index outside the digits.
        escaped += hex[static_cast<unsigned char>(c) >> 4];
        escaped += hex[static_cast<unsigned char>(c) & 0xF];
    }
    return escaped;
}

// Every code of the table, the engine's and the agent's own, comes back as itself with the agent's
// message, however its text is written; the retry time comes with it when there is one.
TEST(ParseEngineReply, EveryCodeOfTheTableComesBackWithTheAgentsMessage) {
    // Walking the table by index means a code added to it is tested without a change here.
    for (std::size_t index = 0; index < kCommandErrorCodeCount; ++index) {
        const CommandErrorCode code = CommandErrorCode::at(index).value();
        const std::string_view text = command_error_text(code);
        // The escaped form shares no plain character with the code's text, so a lookup on the raw
        // bytes would miss it.
        for (const std::string& written : {std::string(text), escaped_whole(text)}) {
            for (const std::optional<std::uint64_t> retry :
                 {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(30)}) {
                const std::string reply = failure_reply(written, retry);
                auto parsed = parse(reply);
                ASSERT_FALSE(parsed) << reply;
                // One comparison covers the code and the retry time, including its absence.
                EXPECT_EQ(parsed.error(), (CommandError{code, retry})) << reply;
                EXPECT_EQ(parsed.error().message(), command_error_message(code)) << reply;
            }
        }
    }
}

// The nesting is 100,000 arrays deep, so a parser that recursed once per level could run out of
// stack.
TEST(ParseEngineReply, ADeeplyNestedResultIsHandedOverWithoutCopying) {
    std::string deep = R"({"ok":true,"result":)";
    deep.append(100'000, '[');
    deep.append(100'000, ']');
    deep.push_back('}');
    auto parsed = parse(deep);
    ASSERT_TRUE(parsed);
    // Parsing the view again proves that it spans the whole balanced array: a view cut short would
    // throw.
    EXPECT_TRUE(json::parse(*parsed).is_array());
}

}  // namespace
}  // namespace velmir::agent::engine_client
