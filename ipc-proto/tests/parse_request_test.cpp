/*
 * Exercises parse_request with tables of refused and accepted payloads and with values nested as
 * deep as the request limit lets them be. Small helpers paste raw JSON fragments into a payload,
 * the parser takes it as a text view or a byte span, and the outcome is compared by error code and
 * echoed id, or by operation and id. What an accepted request holds are views into the payload, so
 * the buffer has to outlive the result, and several tests compare addresses as well as text. The
 * texts that the tables share are namespace constants defined above the tables that use them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc-proto/limits.hpp"
#include "ipc-proto/request.hpp"
#include "row_name.hpp"
#include "row_text.hpp"

namespace velmir::ipc_proto {
namespace {

using velmir::ipc_proto::PrintTo;

using namespace std::string_literals;

// The fragments are pasted in as they stand, without quoting or checking, so a caller passes the
// quotes of a string itself. That is what lets a row put 01 or 1.0 where the version goes, or a
// bare 5 where the operation name goes, and still get the rest of the envelope right.
std::string request(std::string_view v, std::string_view id, std::string_view op,
                    std::string_view args) {
    return "{\"v\":" + std::string(v) + ",\"id\":" + std::string(id) +
           ",\"op\":" + std::string(op) + ",\"args\":" + std::string(args) + "}";
}

// The smallest accepted request, which many rows extend by a single change, so that a refusal can
// come from that change alone.
const std::string status_request = request("1", R"("req-0001")", R"("get_status")", "{}");

// A value nested `depth` levels deep, arrays and objects in turn, each level holding a member
// after the deeper one, so that every level is closed by its own kind after a comma.
std::string nested(std::size_t depth) {
    // For depth 2 the result is [{"k":1,"m":3},2], where level 1 is the array and level 2 the
    // object.
    std::string opened;
    std::string closed;
    // The closers are gathered from the deepest level outwards, because the value opened last has
    // to close first. Running this loop upwards like the one below would pair brackets with braces
    // from depth 2 on.
    for (std::size_t level = depth; level > 0; --level) {
        const bool array = level % 2 == 1;
        closed += array ? ",2]" : R"(,"m":3})";
    }
    for (std::size_t level = 1; level <= depth; ++level) {
        opened += level % 2 == 1 ? "[" : R"({"k":)";
    }
    return opened + "1" + closed;
}

// A get_status request padded with trailing blanks to exactly `size` bytes.
std::string padded_to(std::size_t size) {
    // The size must not be below that of status_request, or the unsigned subtraction wraps to a
    // huge count. Trailing blanks are accepted after a request, so the length is the only thing
    // that changes.
    return status_request + std::string(size - status_request.size(), ' ');
}

// One refused payload with the error expected for it. The payload is given as a literal, a string
// or a function pointer, the last for a text as long as the request limit.
struct RefusalRow {
    const char* name;
    SharedText payload;
    ErrorCode code;
    std::optional<std::string_view> id;  // the id echoed, none for null
};

class RequestRefusals : public ::testing::TestWithParam<RefusalRow> {};

// The code and the id are checked separately without stopping, so one run shows both when a row
// goes wrong.
TEST_P(RequestRefusals, CarryTheirCodeAndId) {
    const RefusalRow& row = GetParam();
    const RequestParse parsed = parse_request(row.payload);
    // The error is reached through a pointer that stays null when the payload was accepted. The
    // assertion below then prints that payload and ends the test before anything is read through
    // the pointer.
    const auto* refusal = (parsed.ok() ? nullptr : &parsed.error());
    ASSERT_NE(refusal, nullptr) << "accepted: " << std::string_view(row.payload);
    EXPECT_EQ(refusal->code, row.code);
    // Both sides are optionals, so a row written with {} demands that no id came back at all,
    // while an empty id would still count as a mismatch.
    EXPECT_EQ(refusal->id, row.id);
}

constexpr std::string_view kRid = "req-0001";

// The rows also fix which fault wins. A bad id comes before the version: req-001 with version 2 is
// bad_request. So does a surplus member, as with version 9 and z. The version comes before the
// operation and its arguments: 4294967295, the largest 32-bit value, with nope and [] is
// unsupported_version, but 4294967296 is bad_request. The id is lost when the payload does not
// read as JSON, has a reverse solidus, or gives the id twice. Both size faults are too_large, but
// only the 4097-byte bearer keeps the id, not the oversized payload.
INSTANTIATE_TEST_SUITE_P(
    Envelope, RequestRefusals,
    ::testing::Values(
        // Trailing text and leading bytes.
        RefusalRow{"TrailingCharacter", status_request + "x", ErrorCode::bad_request, {}},
        RefusalRow{"TrailingFormFeed", status_request + "\f", ErrorCode::bad_request, {}},
        RefusalRow{"TrailingSecondObject", status_request + "{}", ErrorCode::bad_request, {}},
        RefusalRow{"LeadingFormFeed", "\f" + status_request, ErrorCode::bad_request, {}},
        RefusalRow{
            "LeadingByteOrderMark", "\xEF\xBB\xBF" + status_request, ErrorCode::bad_request, {}},
        RefusalRow{"ArrayForm", R"([1,"req-0001","get_status",{}])", ErrorCode::bad_request, {}},
        RefusalRow{"Empty", "", ErrorCode::bad_request, {}},
        RefusalRow{"Blank", " \n", ErrorCode::bad_request, {}},
        RefusalRow{"EmptyObject", "{}", ErrorCode::bad_request, {}},
        RefusalRow{"Unclosed", R"({"v":1,"id":"req-0001")", ErrorCode::bad_request, {}},
        // Reverse solidus anywhere.
        RefusalRow{"EscapeInArgs",
                   request("1", R"("req-0001")", R"("register_device")", R"({"bearer":"a\nb"})"),
                   ErrorCode::bad_request,
                   {}},
        RefusalRow{"UnicodeEscapeInId",
                   request("1", R"("req-\u0030001")", R"("get_status")", "{}"),
                   ErrorCode::bad_request,
                   {}},
        RefusalRow{"SolidusOutsideStrings", status_request + "\\", ErrorCode::bad_request, {}},
        // The id rule.
        RefusalRow{"IdOf7",
                   request("1", R"("req-001")", R"("get_status")", "{}"),
                   ErrorCode::bad_request,
                   {}},
        RefusalRow{"IdOf65",
                   request("1", "\"" + std::string(65, 'a') + "\"", R"("get_status")", "{}"),
                   ErrorCode::bad_request,
                   {}},
        RefusalRow{"IdWithSpace",
                   request("1", R"("req 0001")", R"("get_status")", "{}"),
                   ErrorCode::bad_request,
                   {}},
        // Inside the first sixteen-byte block, where the vector check judges it.
        RefusalRow{"IdWithSpaceInBlock",
                   request("1", R"("req-0001-abc def-0123456")", R"("get_status")", "{}"),
                   ErrorCode::bad_request,
                   {}},
        RefusalRow{"IdWithDelete",
                   request("1", "\"req-0001\x7F\"", R"("get_status")", "{}"),
                   ErrorCode::bad_request,
                   {}},
        RefusalRow{"IdWithUtf8",
                   request("1", "\"req-0001\xC3\xA9\"", R"("get_status")", "{}"),
                   ErrorCode::bad_request,
                   {}},
        RefusalRow{"ShortIdBeatsVersion",
                   request("2", R"("req-001")", R"("get_status")", "{}"),
                   ErrorCode::bad_request,
                   {}},
        RefusalRow{"IdNotString",
                   request("1", "12345678", R"("get_status")", "{}"),
                   ErrorCode::bad_request,
                   {}},
        RefusalRow{
            "IdMissing", R"({"v":1,"op":"get_status","args":{}})", ErrorCode::bad_request, {}},
        // The version.
        RefusalRow{"Version2", request("2", R"("req-0001")", R"("get_status")", "{}"),
                   ErrorCode::unsupported_version, kRid},
        RefusalRow{"Version0", request("0", R"("req-0001")", R"("get_status")", "{}"),
                   ErrorCode::unsupported_version, kRid},
        RefusalRow{"VersionLargest", request("4294967295", R"("req-0001")", R"("nope")", "[]"),
                   ErrorCode::unsupported_version, kRid},
        RefusalRow{"VersionAbove32Bits",
                   request("4294967296", R"("req-0001")", R"("get_status")", "{}"),
                   ErrorCode::bad_request, kRid},
        RefusalRow{"VersionFraction", request("1.0", R"("req-0001")", R"("get_status")", "{}"),
                   ErrorCode::bad_request, kRid},
        RefusalRow{"VersionExponent", request("1e0", R"("req-0001")", R"("get_status")", "{}"),
                   ErrorCode::bad_request, kRid},
        RefusalRow{"VersionNegative", request("-1", R"("req-0001")", R"("get_status")", "{}"),
                   ErrorCode::bad_request, kRid},
        RefusalRow{"VersionString", request(R"("1")", R"("req-0001")", R"("get_status")", "{}"),
                   ErrorCode::bad_request, kRid},
        RefusalRow{"VersionLeadingZero",
                   request("01", R"("req-0001")", R"("get_status")", "{}"),
                   ErrorCode::bad_request,
                   {}},
        // The operation.
        RefusalRow{"OpCapitals", request("1", R"("req-0001")", R"("GET_STATUS")", "{}"),
                   ErrorCode::bad_request, kRid},
        RefusalRow{"OpSuffix", request("1", R"("req-0001")", R"("get_statusx")", "{}"),
                   ErrorCode::bad_request, kRid},
        RefusalRow{"OpSameLengthUnknown", request("1", R"("req-0001")", R"("file_chunx")", "{}"),
                   ErrorCode::bad_request, kRid},
        RefusalRow{"OpEmpty", request("1", R"("req-0001")", R"("")", "{}"), ErrorCode::bad_request,
                   kRid},
        RefusalRow{"OpNotString", request("1", R"("req-0001")", "5", "{}"), ErrorCode::bad_request,
                   kRid},
        RefusalRow{"OpUnknownArgsArray", request("1", R"("req-0001")", R"("nope")", "[]"),
                   ErrorCode::bad_request, kRid},
        // Members of the envelope.
        RefusalRow{"FifthMember", status_request.substr(0, status_request.size() - 1) + ",\"x\":1}",
                   ErrorCode::bad_request, kRid},
        RefusalRow{"SecondId",
                   status_request.substr(0, status_request.size() - 1) + ",\"id\":\"req-0002\"}",
                   ErrorCode::bad_request,
                   {}},
        RefusalRow{"SecondVersion",
                   status_request.substr(0, status_request.size() - 1) + ",\"v\":1}",
                   ErrorCode::bad_request, kRid},
        RefusalRow{"ArgsMissing", R"({"v":1,"id":"req-0001","op":"get_status"})",
                   ErrorCode::bad_request, kRid},
        RefusalRow{"ExtraMemberBeatsBadVersion",
                   R"({"v":9,"id":"req-0001","op":"nope","args":{},"z":null})",
                   ErrorCode::bad_request, kRid},
        RefusalRow{"FallbackIdFailsItsRule", R"({"id":"short","x":1})", ErrorCode::bad_request, {}},
        // The whole payload must be JSON for either read.
        RefusalRow{"BadJsonInArgs",
                   request("1", R"("req-0001")", R"("get_status")", R"({"a":})"),
                   ErrorCode::bad_request,
                   {}},
        RefusalRow{"RawTabInString",
                   request("1", R"("req-0001")", "\"get\tstatus\"", "{}"),
                   ErrorCode::bad_request,
                   {}},
        RefusalRow{"BrokenUtf8InString",
                   request("1", R"("req-0001")", R"("get_status")", "{\"a\":\"\xC3\"}"),
                   ErrorCode::bad_request,
                   {}},
        RefusalRow{"FallbackSkipsNestedIds",
                   R"({"x":{"id":"nested-id-1"},"id":"req-0001","y":[true,null,-1.5e3,"Ã©"]})",
                   ErrorCode::bad_request, kRid},
        RefusalRow{
            "FallbackNestedIdOnly", R"({"x":{"id":"nested-id-1"}})", ErrorCode::bad_request, {}},
        RefusalRow{"AboveTheRequestLimit",
                   +[] { return padded_to(kRequestLimit + 1); },
                   ErrorCode::too_large,
                   {}},
        // The arguments.
        RefusalRow{"ArgsArray", request("1", R"("req-0001")", R"("get_status")", "[]"),
                   ErrorCode::bad_request, kRid},
        RefusalRow{"ArgsString", request("1", R"("req-0001")", R"("get_status")", R"("{}")"),
                   ErrorCode::bad_request, kRid},
        RefusalRow{"ArgsMember", request("1", R"("req-0001")", R"("get_status")", R"({"a":1})"),
                   ErrorCode::bad_request, kRid},
        RefusalRow{"ArgsFieldTooLong",
                   request("1", R"("req-0001")", R"("register_device")",
                           R"({"bearer":")" + std::string(4097, 'b') + "\"}"),
                   ErrorCode::too_large, kRid}),
    RowName{});

// One accepted payload with the operation and id it must yield. The id is only a view, so it has
// to point at text that outlives the row, such as a literal, kRid or id64.
struct AcceptRow {
    const char* name;
    SharedText payload;
    EngineOp op;
    std::string_view id;
};

// The longest id taken; 65 characters are refused above. The tilde is 0x7E, the last printable
// ASCII character, just below the delete character 0x7F that the refusal table rejects. It is a
// named constant because a row keeps a view of it, which a temporary string would leave dangling.
const std::string id64(64, '~');

class RequestAccepts : public ::testing::TestWithParam<AcceptRow> {};

// Equal text alone would also pass for a copied id, so the test goes on to check where the id
// lies.
TEST_P(RequestAccepts, YieldTheOperationAndIdInPlace) {
    const AcceptRow& row = GetParam();
    // The view is taken once and used for parsing as well as for the address checks, so both speak
    // of the same bytes.
    const std::string_view payload = row.payload;
    const RequestParse parsed = parse_request(payload);
    const auto* accepted = (parsed.ok() ? &parsed.value() : nullptr);
    ASSERT_NE(accepted, nullptr) << payload;
    EXPECT_EQ(accepted->request.op, row.op);
    EXPECT_EQ(accepted->id, row.id);
    // The id is a view into the payload, not a copy.
    EXPECT_GE(accepted->id.data(), payload.data());
    // With the check above, this confines the id to the payload from its first byte to its last.
    // An end equal to the payload's end is allowed, since both point one past the last byte.
    EXPECT_LE(accepted->id.data() + accepted->id.size(), payload.data() + payload.size());
}

// These rows sit just inside the borders that the refusal table tests from outside: ids of 8 and
// 64 characters against 7 and 65, and a payload of exactly the limit against one byte more. Space,
// tab, carriage return and line feed may stand around the tokens, whereas a form feed is refused.
// The id made of brackets, braces and a colon shows that such characters have no structural
// meaning inside a string.
INSTANTIATE_TEST_SUITE_P(
    Envelope, RequestAccepts,
    ::testing::Values(
        AcceptRow{"Plain", status_request, EngineOp::get_status, kRid},
        AcceptRow{"TrailingSpaces", status_request + "   ", EngineOp::get_status, kRid},
        AcceptRow{"TrailingLineFeed", status_request + "\n", EngineOp::get_status, kRid},
        AcceptRow{"LeadingWhitespace", " \t\r\n" + status_request, EngineOp::get_status, kRid},
        AcceptRow{"MembersInAnyOrder", R"({"args":{},"op":"diagnose","id":"req-0001","v":1})",
                  EngineOp::diagnose, kRid},
        AcceptRow{"WhitespaceBetweenTokens",
                  "{ \"v\" : 1 ,\n\"id\"\t:\"req-0001\" , \"op\":\"get_status\" ,\"args\": { } }",
                  EngineOp::get_status, kRid},
        AcceptRow{"IdOf64", request("1", "\"" + id64 + "\"", R"("get_status")", "{}"),
                  EngineOp::get_status, id64},
        AcceptRow{"AtTheRequestLimit", +[] { return padded_to(kRequestLimit); },
                  EngineOp::get_status, kRid},
        AcceptRow{"IdOf8", request("1", R"("12345678")", R"("get_status")", "{}"),
                  EngineOp::get_status, "12345678"},
        AcceptRow{"IdOfEveryPrintableKind",
                  request("1", R"("!~#{}[]:")", R"("create_identity")", "{}"),
                  EngineOp::create_identity, "!~#{}[]:"},
        AcceptRow{"ResetIdentity",
                  request("1", R"("req-0001")", R"("reset_identity")", R"({"confirm":true})"),
                  EngineOp::reset_identity, kRid},
        AcceptRow{"FileClose",
                  request("1", R"("req-0001")", R"("file_close")",
                          R"({"session":"AAAAAAAAAAAAAAAAAAAAAA"})"),
                  EngineOp::file_close, kRid}),
    RowName{});

// Where a deep value sits in a payload: the text before and after it.
struct DeepPlace {
    // Printed in front of the depth when a check fails, so it is worded as a phrase.
    const char* name;
    // The two parts are not JSON by themselves: a value has to go between them. In the place
    // called left open even that is not enough, as one closing brace is missing.
    std::string_view before;
    std::string_view after;
    // The code and the id hold for the place at each depth tried, which is the whole point of the
    // test below.
    ErrorCode code;
    std::optional<std::string_view> id;
};

// A payload of `place` around a value nested `depth` levels deep.
std::string deep_payload(const DeepPlace& place, std::size_t depth) {
    return std::string(place.before) + nested(depth) + std::string(place.after);
}

// The same place filled to exactly the request limit with brackets alone: as deep as a payload
// can nest.
std::string deepest_payload(const DeepPlace& place) {
    // The bytes left for brackets once the surrounding text is counted. Each level costs two, so
    // an odd byte is left over and becomes a trailing blank: a room of 11 gives five levels, ten
    // brackets and one space, and the payload still has exactly the limit's size.
    const std::size_t room = kRequestLimit - place.before.size() - place.after.size();
    const std::size_t depth = room / 2;
    return std::string(place.before) + std::string(depth, '[') + std::string(depth, ']') +
           std::string(place.after) + std::string(room % 2, ' ');
}

// Each place is tried at several depths, and the answer has to be the one a shallow value gets
// there. Too much nesting is thus no fault of its own, and it must not cost the caller the id
// either.
TEST(ParseRequest, NestingDepthChangesNeitherTheCodeNorTheId) {
    // The expected ids follow the same rules as for flat payloads. An id standing after the deep
    // member is still found, a second id behind it leaves none, and a payload left open has none
    // even though its id came first.
    const DeepPlace places[] = {
        {"in the args of an operation that takes none",
         R"({"v":1,"id":"req-0001","op":"get_status","args":{"x":)", "}}", ErrorCode::bad_request,
         kRid},
        {"in the args of a request of another version",
         R"({"v":2,"id":"req-0001","op":"get_status","args":{"x":)", "}}",
         ErrorCode::unsupported_version, kRid},
        {"in the args of an unknown operation", R"({"v":1,"id":"req-0001","op":"nope","args":)",
         "}", ErrorCode::bad_request, kRid},
        {"in a fifth member, skipped by the fallback read",
         R"({"v":1,"id":"req-0001","op":"get_status","args":{},"x":)", "}", ErrorCode::bad_request,
         kRid},
        {"in a member skipped before the id", R"({"x":)", R"(,"id":"req-0001"})",
         ErrorCode::bad_request, kRid},
        {"in a member skipped before a second id", R"({"id":"req-0001","x":)",
         R"(,"id":"req-0002"})", ErrorCode::bad_request, std::nullopt},
        {"left open", R"({"v":1,"id":"req-0001","op":"get_status","args":{"x":)", "}",
         ErrorCode::bad_request, std::nullopt},
    };
    for (const DeepPlace& place : places) {
        std::vector<std::pair<std::string, std::string>> payloads;
        // The depths step closely around 1024 and then go far beyond it. Two levels of the nested
        // text take 16 bytes, so 100'000 levels come to about 800'000 bytes, which has to fit in
        // kRequestLimit or the answer would turn into too_large.
        for (const std::size_t depth : {10U, 1023U, 1024U, 1025U, 1100U, 100'000U}) {
            payloads.emplace_back(std::to_string(depth) + " levels", deep_payload(place, depth));
        }
        payloads.emplace_back("brackets up to the request limit", deepest_payload(place));
        // A single byte more would be refused for its size, and the depth would not be tested at
        // all.
        ASSERT_EQ(payloads.back().second.size(), kRequestLimit);
        for (const auto& [depth, payload] : payloads) {
            const RequestParse parsed = parse_request(payload);
            // Stops the test on an accepted payload, since there is no error to read from one.
            ASSERT_FALSE(parsed.ok()) << place.name << ", " << depth;
            EXPECT_EQ(parsed.error().code, place.code) << place.name << ", " << depth;
            EXPECT_EQ(parsed.error().id, place.id) << place.name << ", " << depth;
        }
    }
}

// The byte overload has to behave like the text one: no copy is made, and the arguments are views
// as the id is.
TEST(ParseRequest, ByteSpanGivesViewsIntoTheSameBuffer) {
    const std::string payload =
        request("1", R"("req-0001")", R"("encrypt")",
                R"({"bearer":"tok","group_id":"g","user_id":"u","plaintext":"AAAA"})");
    // The cast changes only the element type, not the address, so pointers from the result can be
    // compared with payload.data() below.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
    const RequestParse parsed = parse_request(bytes);
    const auto& accepted = parsed.value();
    // Getting the arguments by type throws if the request holds those of another operation, so
    // this line also checks the choice of operation.
    const auto& args = std::get<EncryptArgs>(accepted.request.args);
    EXPECT_EQ(args.plaintext, "AAAA");
    // Equal addresses prove that the text was not copied. The search gives the right place because
    // AAAA occurs just once in the payload, and the same goes for req-0001 below.
    EXPECT_EQ(args.plaintext.data(), payload.data() + payload.find("AAAA"));
    EXPECT_EQ(accepted.id.data(), payload.data() + payload.find("req-0001"));
}

TEST(ParseRequest, PayloadWithoutAnyBufferIsRefusedWithNullId) {
    // An empty byte vector hands over no buffer at all; the reverse solidus scan must not touch it.
    const std::vector<std::uint8_t> none;
    // Both overloads are given a length of zero, and the text view has a null pointer as well. The
    // list keeps the two results alive for the whole loop, so the pointer taken to an error inside
    // it stays valid.
    for (const RequestParse& parsed :
         {parse_request(std::span<const std::uint8_t>(none)), parse_request(std::string_view())}) {
        const auto* refusal = (parsed.ok() ? nullptr : &parsed.error());
        ASSERT_NE(refusal, nullptr);
        EXPECT_EQ(refusal->code, ErrorCode::bad_request);
        // With nothing to read there is no id to echo, so the refusal must carry none.
        EXPECT_EQ(refusal->id, std::nullopt);
    }
}

}  // namespace
}  // namespace velmir::ipc_proto
