// The callers' reader of engine replies: what it takes of an envelope and of each result, against
// tables of well-formed and malformed replies, and the engine's own writing read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64url.hpp"
#include "ipc-proto/limits.hpp"
#include "ipc-proto/reply.hpp"
#include "ipc-proto/reply_read.hpp"
#include "json_reader.hpp"
#include "reply_bytes.hpp"

namespace velmir::ipc_proto {
namespace {

// Gives the same memory as bytes without copying, so the text has to stay alive as long as the
// span or anything read from it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Lets the tables hold plain text while the reader takes bytes. The view it returns points into
// the payload, so a caller that looks at the text must keep the payload in a named object.
Result<std::string_view, ReplyFault> read(std::string_view payload) {
    return read_reply(bytes_of(payload));
}

// The result comes back as it was written, with its inner blanks, escapes and number spelling
// untouched: [1, 2] keeps its space and 0.5E+3 is not turned into 500.
TEST(ReadReply, OkTrueGivesTheResultsExactText) {
    // The reply is an owned string because some are put together at run time and the result is a
    // view into it.
    struct Row {
        std::string reply;
        std::string_view result;
    };
    const std::vector<Row> rows{
        {R"({"v":1,"id":"x","ok":true})", "null"},
        {R"({"ok":true,"result":5})", "5"},
        {R"({"ok":true,"result":{"token":"VEL:1:abc"}})", R"({"token":"VEL:1:abc"})"},
        {" \t\r\n{\"ok\":true,\"result\":[1, 2]}\n ", "[1, 2]"},
        // An error beside ok true is not looked at; other members are passed over.
        {R"({"ok":true,"result":"r","error":{"code":"denied"}})", R"("r")"},
        {R"({"ok":true,"result":null})", "null"},
        {R"({"id":"a\"b\\c\u00e9\ud83d\ude00","ok":true,"result":1})", "1"},
        {R"({"\u006fk":false,"ok":true,"result":{"a\nb":"\/"}})", R"({"a\nb":"\/"})"},
        // Of a member given twice the last counts.
        {R"({"ok":false,"ok":true,"result":1,"result":2})", "2"},
        {R"({"ok":true,"result":[1e-400,-0,0.5E+3]})", "[1e-400,-0,0.5E+3]"},
        {R"({"ok":true,"result":)" + std::string(5000, '[') + std::string(5000, ']') + "}",
         std::string_view()},
    };
    for (const Row& row : rows) {
        auto result = read(row.reply);
        // The checks below look into the result, so the test must end here if there is none.
        ASSERT_TRUE(result) << row.reply;
        if (!row.result.empty()) {
            EXPECT_EQ(*result, row.result) << row.reply;
        } else {
            // The deep row has 5000 opening and 5000 closing brackets. Comparing the length avoids
            // spelling out the text a second time.
            EXPECT_EQ(result->size(), 10000U);
        }
        // A view into the payload, where the reply has a result.
        if (row.reply.find(R"("result")") != std::string::npos) {
            // A reply without a result member yields the text null, which stands nowhere in that
            // payload, so the address check would fail for it.
            EXPECT_GE(result->data(), row.reply.data());
            EXPECT_LE(result->data() + result->size(), row.reply.data() + row.reply.size());
        }
    }
}

// A failed read falls into one of three groups. An error with a textual code gives that code,
// whatever it says. JSON that holds no usable answer gives internal, and bytes that are not
// acceptable JSON give engine_unavailable.
TEST(ReadReply, AnythingElseIsAFaultNamingItsCodeAsText) {
    // Leaves a string open after 64 plain characters, so that each row can add its fault there. A
    // reader that checks strings in blocks has then passed whole clean blocks before it meets the
    // bad byte.
    const std::string run = R"({"ok":true,"result":{"plaintext":")" + std::string(64, 't');
    struct Row {
        std::string reply;
        // Text and not an ErrorCode, because a code the enumeration may not know, such as
        // brand_new_code, is handed on unchanged.
        std::string code;
        // Holds the full 64-bit range: 18446744073709551615 is kept, and one more than that reads
        // as none.
        std::optional<std::uint64_t> retry;
    };
    constexpr auto kNone = std::nullopt;
    // Of a repeated member the last counts even when it is unusable, so denied followed by 5 is
    // internal. The retry time is judged apart from the code, and a code of 7 still leaves its 3
    // seconds. Texts with a zero byte need an explicit length, or the string would end there:
    // {"ok":true} has 11 bytes, 12 with the zero. Numbers are judged by their value and not by
    // their exponent alone: 400 nines with e-50 is still near 1e350 and too large for a double.
    const std::vector<Row> rows{
        {R"({"ok":false,"error":{"code":"rate_limited","message":"anything","retry_after_seconds":7}})",
         "rate_limited", 7},
        {R"({"ok":false,"error":{"code":"rate_limited","retry_after_seconds":-1}})", "rate_limited",
         kNone},
        {R"({"ok":false,"error":{"code":"rate_limited","retry_after_seconds":-0}})", "rate_limited",
         0},
        {R"({"ok":false,"error":{"code":"rate_limited","retry_after_seconds":7.5}})",
         "rate_limited", kNone},
        {R"({"ok":false,"error":{"code":"rate_limited","retry_after_seconds":7e0}})",
         "rate_limited", kNone},
        {R"({"ok":false,"error":{"code":"rate_limited","retry_after_seconds":"7"}})",
         "rate_limited", kNone},
        {R"({"ok":false,"error":{"code":"rate_limited","retry_after_seconds":18446744073709551615}})",
         "rate_limited", UINT64_MAX},
        {R"({"ok":false,"error":{"code":"rate_limited","retry_after_seconds":18446744073709551616}})",
         "rate_limited", kNone},
        {R"({"ok":false,"error":{"retry_after_seconds":3,"code":"timeout","retry_after_seconds":4}})",
         "timeout", 4},
        {R"({"ok":false,"error":{"code":"denied","code":5}})", "internal", kNone},
        {R"({"ok":false,"error":{"code":"denied","message":"the engine's \"text\""}})", "denied",
         kNone},
        {R"({"ok":false,"error":{"code":"engine_unavailable"}})", "engine_unavailable", kNone},
        // Whatever the code says: the caller's own, another case, a new one; escapes decoded.
        {R"({"ok":false,"error":{"code":"not_signed_in"}})", "not_signed_in", kNone},
        {R"({"ok":false,"error":{"code":"cancelled","retry_after_seconds":2}})", "cancelled", 2},
        {R"({"ok":false,"error":{"code":"Denied"}})", "Denied", kNone},
        {R"({"ok":false,"error":{"code":"brand_new_code"}})", "brand_new_code", kNone},
        {R"({"ok":false,"error":{"code":""}})", "", kNone},
        {R"({"ok":false,"error":{"code":"rate\u005flimited","retry_after_seconds":5}})",
         "rate_limited", 5},
        {R"({"ok":false,"error":{"code":"\u0064\u0065nied"}})", "denied", kNone},
        {R"({"ok":false,"error":{"code":"a\"b\\c\/d\b\f\n\r\t"}})", "a\"b\\c/d\b\f\n\r\t", kNone},
        {R"({"ok":false,"error":{"code":"\u00e9\u20AC\ud83d\ude00"}})",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", kNone},
        {R"({"ok":false,"error":{"code":"x\u0000y"}})", std::string("x\0y", 3), kNone},
        {R"({"ok":false,"error":{"code":"denied","code":"rate\u005flimited"}})", "rate_limited",
         kNone},
        {R"({"ok":false,"error":{"code":"rate\u005flimited","code":null}})", "internal", kNone},
        {R"({"ok":false,"error":{"code":{"name":"denied"}}})", "internal", kNone},
        {R"({"ok":false,"error":{"code":7,"retry_after_seconds":3}})", "internal", 3},
        {R"({"ok":false,"error":"denied"})", "internal", kNone},
        {R"({"ok":false})", "internal", kNone},
        {R"({"ok":"true"})", "internal", kNone},
        {R"({"ok":1,"result":5})", "internal", kNone},
        {R"({"ok":true,"ok":null,"result":5})", "internal", kNone},
        {R"({"result":5})", "internal", kNone},
        // Not an object with members.
        {"[]", "internal", kNone},
        {"{}", "internal", kNone},
        {" { } ", "internal", kNone},
        {"true", "internal", kNone},
        {R"("ok")", "internal", kNone},
        {"-0.5e3", "internal", kNone},
        // Not JSON at all.
        {"", "engine_unavailable", kNone},
        {" ", "engine_unavailable", kNone},
        {"{", "engine_unavailable", kNone},
        {R"({"ok":true} x)", "engine_unavailable", kNone},
        {R"({"ok":true}{})", "engine_unavailable", kNone},
        {"[] []", "engine_unavailable", kNone},
        {"{'ok':true}", "engine_unavailable", kNone},
        {"\xef\xbb\xbf{\"ok\":true}", "engine_unavailable", kNone},
        {"\f{\"ok\":true}", "engine_unavailable", kNone},
        {"{\"ok\":true,\"result\":\"\xc3\x28\"}", "engine_unavailable", kNone},
        {std::string("{\"ok\":true}\0", 12), "engine_unavailable", kNone},
        {std::string("{\"ok\":true,\"result\":\"a\0\"}", 25), "engine_unavailable", kNone},
        {run + "\xed\xa0\x80\"}}", "engine_unavailable", kNone},
        {run + "\x1f\"}}", "engine_unavailable", kNone},
        {run + "\\", "engine_unavailable", kNone},
        {run + "\\x\"}}", "engine_unavailable", kNone},
        {run + "\\u12\"}}", "engine_unavailable", kNone},
        {run + "\\ud800\"}}", "engine_unavailable", kNone},
        {run + "\\udc00\\ud800\"}}", "engine_unavailable", kNone},
        {run + "\\ud800\\u0041\"}}", "engine_unavailable", kNone},
        {R"({"ok":true,"result":01})", "engine_unavailable", kNone},
        {R"({"ok":true,"result":1.})", "engine_unavailable", kNone},
        {R"({"ok":true,"result":+1})", "engine_unavailable", kNone},
        {R"({"ok":true,"result":[1,]})", "engine_unavailable", kNone},
        {R"({"ok":true,"result":{"a":1,}})", "engine_unavailable", kNone},
        {R"({"ok":true,"result":tru})", "engine_unavailable", kNone},
        // A number no double holds (a smaller one is zero there, and taken).
        {R"({"ok":true,"result":1e309})", "engine_unavailable", kNone},
        {R"({"ok":false,"error":{"code":"denied","retry_after_seconds":-1.5E+999}})",
         "engine_unavailable", kNone},
        {R"({"ok":true,"result":)" + std::string(400, '9') + "}", "engine_unavailable", kNone},
        {R"({"ok":true,"result":[)" + std::string(400, '9') + "e-50]}", "engine_unavailable",
         kNone},
    };
    for (const Row& row : rows) {
        auto result = read(row.reply);
        // An accepted reply has no fault to compare, so the test ends here and prints the reply.
        ASSERT_FALSE(result) << row.reply;
        // The fault is compared as a whole, code and retry time together. The extra parentheses
        // are needed because the preprocessor would otherwise split the macro's arguments at the
        // comma inside the braces.
        EXPECT_EQ(result.error(), (ReplyFault{row.code, row.retry})) << row.reply;
    }
    // Numbers up to where a double ends are taken.
    EXPECT_TRUE(read(R"({"ok":true,"result":[)" + std::string(300, '9') + ",1.7e308,0." +
                     std::string(400, '0') + "1,1e-99999999999]}"));
}

// Every error reply the engine writes reads back as its code's name and retry time.
TEST(ReadReply, TheEnginesErrorRepliesReadBackAsTheirCodes) {
    // Walks the codes by index up to their count, so a new code is covered without a change here.
    // Each is written four times, with and without a retry time and with and without an id.
    for (std::uint8_t index = 0; index < kErrorCodeCount; ++index) {
        const ErrorCode code = error_code_from_index(index).value();
        for (const std::optional<std::uint32_t> retry : {std::optional<std::uint32_t>(), {60U}}) {
            for (const std::optional<std::string_view> id :
                 {std::optional<std::string_view>(), {"agent-000000000001"}}) {
                // The id is part of the reply but not of the fault, so both id cases must read
                // back the same.
                const std::string json =
                    reply_json(build_error_reply(id, code, error_code_message(code), retry));
                auto read_back = read(json);
                ASSERT_FALSE(read_back) << json;
                // The engine's retry time has 32 bits and the fault's has 64. The optional
                // converts without loss, and an empty one stays empty and does not become zero.
                EXPECT_EQ(read_back.error(),
                          (ReplyFault{std::string(error_code_name(code)), retry}))
                    << json;
            }
        }
    }
}

// The text of a result the engine writes, as a caller's reader gives it; the records read from it
// are views into it.
std::string written_result(const OpResult& result) {
    // The text passes through the engine's own serializer, so the tests below notice when the
    // writer and the reader no longer agree on a member's name or type.
    const std::string json =
        reply_json(serialize_reply(SuccessReply{"req-0001", result}, reply_limit(true)));
    // The view points into the local json, which is gone when the function returns; hence the copy
    // into a string below.
    auto read_back = read_reply(bytes_of(json));
    // The asserting form cannot be used in a function that returns a value, so a failure is only
    // recorded here. The empty string then returned reads as a record without members, and the
    // caller's comparisons fail in turn.
    EXPECT_TRUE(read_back);
    return read_back ? std::string(*read_back) : std::string();
}

// Each result text is kept in a named string of its own, because the record read from it holds
// views. Passing the call straight to read_result would leave those views dangling.
TEST(ReadResult, TakesEveryMemberTheEngineWrites) {
    const std::string device = "dvc_" + std::string(43, 'd');
    // The last two flags are set to true and false so that a mix-up of file_encryption and
    // file_batch would show.
    const std::string status_text =
        written_result(StatusResult{"0.3.2", RegistrationState::ready, device, "ML-KEM-1024",
                                    "os_store", "0a1b-2c3d-4e5f-6a7b", 1'900'000'000, true, false});
    const auto status = read_result<StatusRead>(status_text);
    EXPECT_EQ(status.engine_version, "0.3.2");
    EXPECT_EQ(status.state, "ready");
    EXPECT_EQ(status.device_id, device);
    EXPECT_EQ(status.suite, "ML-KEM-1024");
    EXPECT_EQ(status.custody, "os_store");
    EXPECT_EQ(status.key_fingerprint, "0a1b-2c3d-4e5f-6a7b");
    EXPECT_EQ(status.certificate_not_after, 1'900'000'000U);
    // Must hold before the list is dereferenced on the next line. The versions are not given to
    // StatusResult above, so it is the writer that puts them in.
    ASSERT_TRUE(status.protocol_versions);
    // A list member is kept as its raw text; splitting it into elements is left to read_list.
    EXPECT_EQ(status.protocol_versions->text, "[1]");
    EXPECT_EQ(status.file_encryption, true);
    EXPECT_EQ(status.file_batch, false);
    // Also added by the writer, with no field for it in the result above.
    EXPECT_EQ(status.file_decrypt_mime_type, true);

    // The same status with its optional fields left empty and the two flags the other way round.
    const std::string bare_text = written_result(
        StatusResult{"0.3.2", RegistrationState::no_identity, {}, {}, {}, {}, {}, false, true});
    const auto bare = read_result<StatusRead>(bare_text);
    EXPECT_EQ(bare.state, "no_identity");
    // None of the fields left empty may come back as an empty text or a zero. This holds whether
    // the writer drops such a member or writes null, as both read as none.
    EXPECT_FALSE(bare.device_id || bare.suite || bare.custody || bare.key_fingerprint ||
                 bare.certificate_not_after);
    EXPECT_EQ(bare.file_batch, true);

    const std::string token_text = written_result(EncryptionResult{"VEL:1:abc"});
    const auto token = read_result<EncryptionRead>(token_text);
    EXPECT_EQ(token.token, "VEL:1:abc");
    EXPECT_FALSE(token.latency);

    // The plaintext travels as base64url: the bytes 68 69 21 in hexadecimal split into the six-bit
    // values 26, 6, 36 and 33, which are a, G, k and h. The reader hands over the encoded text and
    // leaves decoding to the caller.
    const std::vector<std::uint8_t> hi{'h', 'i', '!'};
    const std::string decrypted_text = written_result(DecryptionResult{
        hi, "0b5d3c4e-2f1a-4c8b-9d7e-6a5b4c3d2e1f", "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", 7});
    const auto decrypted = read_result<DecryptionRead>(decrypted_text);
    EXPECT_EQ(decrypted.plaintext, "aGkh");
    EXPECT_EQ(decrypted.group_id, "0b5d3c4e-2f1a-4c8b-9d7e-6a5b4c3d2e1f");
    EXPECT_EQ(decrypted.user_id, "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d");
    EXPECT_EQ(decrypted.gdek_version, 7U);
    EXPECT_FALSE(decrypted.latency);

    // Three bytes of 0xFB encode to -_v7, which holds both characters in which base64url differs
    // from plain base64. A writer using the plain alphabet would fail the comparison below.
    const std::vector<std::uint8_t> header(88, 0xFB);
    const std::string session(22, 's');
    const std::string begun_text = written_result(FileEncryptStartResult{session, header, 3});
    const auto begun = read_result<FileEncryptStartRead>(begun_text);
    EXPECT_EQ(begun.session, std::string(22, 's'));
    EXPECT_EQ(begun.header, crypto_base64url_encode(header));
    // The chunk size is not given to the result, so the writer has to supply the constant itself.
    EXPECT_EQ(begun.chunk_size, kFileChunkSize);
    EXPECT_EQ(begun.chunks, 3U);

    const std::string opened_text =
        written_result(FileDecryptStartResult{session, "g", "u", 4, 1'048'577, 3});
    const auto opened = read_result<FileDecryptStartRead>(opened_text);
    EXPECT_EQ(opened.session, std::string(22, 's'));
    EXPECT_EQ(opened.group_id, "g");
    EXPECT_EQ(opened.user_id, "u");
    EXPECT_EQ(opened.gdek_version, 4U);
    // The size and the number of chunks are both handed in and read back as given; nothing here
    // derives one from the other.
    EXPECT_EQ(opened.size, 1'048'577U);
    EXPECT_EQ(opened.chunk_size, kFileChunkSize);
    EXPECT_EQ(opened.chunks, 3U);

    // An empty last chunk: its data must read as an empty text that is present, not as a missing
    // member.
    const std::string chunk_text = written_result(ChunkResult{{}, true});
    const auto chunk = read_result<ChunkRead>(chunk_text);
    EXPECT_EQ(chunk.data, "");
    EXPECT_EQ(chunk.last, true);
}

// The reader of results reports no errors. Whatever does not fit a field leaves that field empty,
// and the others are still filled.
TEST(ReadResult, AMemberOfAnotherTypeIsNoneAndOthersArePassedOver) {
    struct Row {
        std::string_view result;
        // None when the member is missing or is not a number the reader takes, which is different
        // from a size of 0.
        std::optional<std::uint64_t> size;
    };
    // Only non-negative integers that fit 64 bits are numbers.
    for (const Row& row :
         {Row{R"({"size":1048576})", 1'048'576}, Row{R"({"size":0})", 0}, Row{R"({"size":-0})", 0},
          Row{R"({"size":18446744073709551615})", UINT64_MAX},
          Row{R"({"size":18446744073709551616})", std::nullopt},
          Row{R"({"size":-1})", std::nullopt}, Row{R"({"size":1.5})", std::nullopt},
          Row{R"({"size":1e3})", std::nullopt}, Row{R"({"size":"3"})", std::nullopt},
          Row{R"({"size":null})", std::nullopt}, Row{R"({"size":[3]})", std::nullopt},
          Row{R"({"chunks":3})", std::nullopt}, Row{R"({"size":3,"size":true})", std::nullopt},
          Row{R"({"size":true,"size":3})", 3}, Row{"[3]", std::nullopt}, Row{"3", std::nullopt}}) {
        // The spelling decides and not only the value: 1e3 is a whole number and still reads as
        // none, while -0 is taken as 0. When the member is repeated the last one counts, so 3
        // followed by true gives none.
        EXPECT_EQ(read_result<FileDecryptStartRead>(row.result).size, row.size) << row.result;
    }

    // Texts: a string written without an escape; anything else is none.
    const auto texts = read_result<DecryptionRead>(
        R"({"plaintext":"a\u0062","group_id":7,"user_id":null,"zz":{"plaintext":"x"},)"
        R"("latency":{},"gdek_version":3,"\u0074oken":"y"})");
    // The value would decode to ab, but the field is a view into the text and cannot hold decoded
    // characters. The plaintext inside zz must not fill it either, since only the outer object's
    // members count.
    EXPECT_FALSE(texts.plaintext);
    EXPECT_FALSE(texts.group_id);
    EXPECT_FALSE(texts.user_id);
    // The latency is expected to be a list, so an object in its place is none.
    EXPECT_FALSE(texts.latency);
    // Found although unusable and unknown members come before it, so passing over those does not
    // end the reading.
    EXPECT_EQ(texts.gdek_version, 3U);
    const auto chunk = read_result<ChunkRead>(R"( {"last":"true","data":"AAAA","extra":[1,{}]} )");
    EXPECT_EQ(chunk.data, "AAAA");
    // The string "true" is not the boolean true.
    EXPECT_FALSE(chunk.last);
    // Compares with a present false; a missing member would be an empty optional and fail.
    EXPECT_EQ(read_result<ChunkRead>(R"({"last":false})").last, false);

    // A text that is not one object of members reads as none of them.
    for (const std::string_view text : {R"({"data":"AAAA",})", R"({"data":"AAAA"} x)",
                                        R"({"data":"AAAA")", R"(["data","AAAA"])", "", "null"}) {
        // The fault may come after a good member, as in {"data":"AAAA",}, and even then the data
        // already seen must not be returned. A record is thus never half filled from a broken
        // text.
        const auto none = read_result<ChunkRead>(text);
        EXPECT_FALSE(none.data || none.last) << text;
    }
}

// A list is taken as a whole or not at all: one element that is no object, a trailing comma or
// text after the closing bracket makes it none.
TEST(ReadList, LatencyStepsOrNoneWhenAnElementIsNoObject) {
    struct Row {
        std::string_view list;
        // Zero stands for a valid empty list and none for a refused one, and the two must not be
        // confused.
        std::optional<std::size_t> steps;
    };
    // An element without members, as in [{}], is still an object and counts as a step.
    for (const Row& row :
         {Row{"[]", 0}, Row{" [ ] ", 0}, Row{R"([{"step":"dns","us":1},{"step":"tcp"}])", 2},
          Row{R"([{}])", 1}, Row{R"([{"step":"dns"},5])", std::nullopt},
          Row{R"([{"step":"dns"},null])", std::nullopt}, Row{R"([[]])", std::nullopt},
          Row{R"({})", std::nullopt}, Row{R"([{"step":"dns"},])", std::nullopt},
          Row{R"([{"step":"dns"}] [])", std::nullopt}}) {
        const auto steps = read_list<LatencyStepRead>(ListText{row.list});
        // Once both sides are known to agree on whether there is a list, the sizes on the next
        // line can be dereferenced.
        ASSERT_EQ(steps.has_value(), row.steps.has_value()) << row.list;
        if (steps) EXPECT_EQ(steps->size(), *row.steps) << row.list;
    }
    // The members of a step may come in either order, and the steps must keep the order of the
    // list.
    const auto steps = read_list<LatencyStepRead>(
        ListText{R"([{"us":12,"step":"crypto"},{"step":"dns","us":-4}])"});
    ASSERT_TRUE(steps);
    EXPECT_EQ((*steps)[0].step, "crypto");
    EXPECT_EQ((*steps)[0].us, 12U);
    EXPECT_EQ((*steps)[1].step, "dns");
    // A negative time is none for that field only; the step itself stays in the list with its
    // name.
    EXPECT_FALSE((*steps)[1].us);
}

// Puts the same texts before both grammars of the reader. The request grammar refuses a reverse
// solidus even where JSON allows it, and the full grammar takes valid escapes. In return the full
// grammar refuses numbers beyond the range of a double, which the request grammar lets through.
TEST(FullGrammar, TakesEscapesARequestRefuses) {
    struct Row {
        std::string text;
        bool request;
        bool full;
    };
    const std::vector<Row> rows{
        {R"("a\"b")", false, true},
        {R"("\\\/\b\f\n\r\t")", false, true},
        {R"("\u00e9\uD83D\uDE00")", false, true},
        {R"("\ud83d")", false, false},
        {R"("\ude00")", false, false},
        {R"("\ud83d\n")", false, false},
        {R"("\u00g0")", false, false},
        {R"("\a")", false, false},
        {R"({"\n":1})", false, true},
        {std::string(1025, '[') + std::string(1025, ']'), true, true},
        {"1e309", true, false},
        {"-1e309", true, false},
        {"1e-309", true, true},
        {"1.7976931348623157e308", true, true},
        {"0.00e999", true, true},
    };
    for (const Row& row : rows) {
        for (const auto grammar : {detail::JsonGrammar::Request, detail::JsonGrammar::Full}) {
            // A new reader for each grammar, since the one before has already moved through the
            // text.
            detail::JsonReader reader(row.text, grammar);
            std::string_view raw;
            // Skipping stops after one value, so reaching the end has to be asked for as well, or
            // a good value followed by other text would count as taken.
            const bool taken = reader.skip_value(raw) && reader.at_end();
            EXPECT_EQ(taken, grammar == detail::JsonGrammar::Full ? row.full : row.request)
                << row.text;
        }
    }
}

}  // namespace
}  // namespace velmir::ipc_proto
