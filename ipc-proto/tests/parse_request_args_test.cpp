/*
 * Tests how the args text of a request becomes a typed record or an error code. Small helpers
 * build JSON text, each suite lists rows for one operation or rule, and one parameterized test
 * parses every row and compares the outcome. Rows mostly sit on a limit or break one rule, and the
 * RuleOrder suite breaks two at once. The two plain tests at the end then check that the accepted
 * fields carry the right values and, for the bearer, point into the caller's text.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ipc-proto/request.hpp"
#include "row_name.hpp"
#include "row_text.hpp"

namespace velmir::ipc_proto {
namespace {

// Adds the quotes but escapes nothing, so a quote or backslash in the text would change the JSON.
// Bytes of UTF-8 go through as they are.
std::string str(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Names are quoted here but values are raw JSON text, so a row can pass null, a bare number or a
// broken word such as tru. Members keep the given order and repeats stay in, which the rows with a
// duplicate member depend on. One pair of x and null gives {"x":null}.
std::string object(std::initializer_list<std::pair<std::string_view, std::string>> members) {
    std::string out = "{";
    for (const auto& [name, value] : members) {
        // The size is 1 while out holds just the opening brace, so the first member gets no comma
        // before it.
        out += (out.size() > 1 ? "," : "") + str(name) + ":" + value;
    }
    return out + "}";
}

// The default letter A is allowed in the bearer, ids, token and base64url fields alike, so a row
// that uses it can fail on length but not on a character.
std::string text_of(std::size_t length, char fill = 'A') {
    // Parentheses matter: with braces the compiler would prefer the constructor that takes a list
    // of characters.
    return std::string(length, fill);
}

// Valid values shared by the rows. The ones made with str() already carry their quotes and go
// straight into object(); wrapping them again would break the JSON.
const std::string bearer = str("eyJ.token-1");
const std::string group = str("0b5d3c4e-2f1a-4c8b-9d7e-6a5b4c3d2e1f");
const std::string user = str("a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d");
// 22 characters is the one session length accepted; the rows with 21 and 23 are refused.
const std::string session = str(text_of(22, 's'));
// 118 characters is the one header length accepted, with 117 and 119 refused.
const std::string header = str(text_of(118, 'h'));
// 63 + 1 + 63 = 127 characters, the longest media type accepted. It's left unquoted so that rows
// can append one letter and reach 128 before calling str().
const std::string type127 = text_of(63, 'a') + "/" + text_of(63, 'b');

// Builds a valid encrypt request and adds the extra members after the four required ones. The
// plaintext is raw JSON text too, which lets a row pass the number 1 in place of a string.
std::string encrypt_args(std::initializer_list<std::pair<std::string_view, std::string>> extra,
                         std::string plaintext = str("SGVsbG8")) {
    std::string base = object({{"bearer", bearer},
                               {"group_id", group},
                               {"user_id", user},
                               {"plaintext", std::move(plaintext)}});
    // Without this test an empty list would leave a comma before the closing brace, and each row
    // that adds nothing would fail as bad JSON.
    if (extra.size() > 0) {
        // Joins two objects as text: the first loses its closing brace, the second its opening
        // one. {"a":1} and {"b":2} become {"a":1,"b":2}.
        base.pop_back();
        base += "," + object(extra).substr(1);
    }
    return base;
}

// One case: an operation, its args text and the expected outcome. The args are given either as
// text or as a function that builds it, which the rows with very long strings use. The plus sign
// before those lambdas turns them into plain function pointers.
struct ArgsRow {
    const char* name;
    EngineOp op;
    SharedText args;
    std::optional<ErrorCode> refusal;  // none: accepted
};

class ArgsRules : public ::testing::TestWithParam<ArgsRow> {};

// Compares just the outcome and the operation. The values of the parsed fields are left to the two
// tests at the end.
TEST_P(ArgsRules, AcceptOrRefuseWithTheirCode) {
    const ArgsRow& row = GetParam();
    const ArgsParse parsed = parse_request_args(row.op, row.args);
    if (row.refusal) {
        // Null when the args were accepted, so the ASSERT below ends the test before the pointer
        // is used.
        const auto* code = (parsed.ok() ? nullptr : &parsed.error());
        // Cut to 200 characters because some args are over a million characters long and would
        // flood the output.
        ASSERT_NE(code, nullptr) << "accepted: " << std::string_view(row.args).substr(0, 200);
        // Compares the names, not the enum values, so a failure prints readable text.
        EXPECT_EQ(error_code_name(*code), error_code_name(*row.refusal));
    } else {
        const auto* request = (parsed.ok() ? &parsed.value() : nullptr);
        // The message is built just when the assertion fails, so error() is not called on an
        // accepted result.
        ASSERT_NE(request, nullptr) << "refused with " << error_code_name(parsed.error());
        EXPECT_EQ(request->op, row.op);
    }
}

constexpr auto kBad = ErrorCode::bad_request;
constexpr auto kLarge = ErrorCode::too_large;
// Converts to an empty refusal in ArgsRow, which is how a row says that its args are accepted.
constexpr std::nullopt_t kPass = std::nullopt;
using enum EngineOp;

// Makes the row's name the end of the test name in place of a running number. Names must therefore
// be unique within a suite and hold just letters, digits and underscores; two suites may both use
// Plain because their prefixes differ.
std::string name_of(const ::testing::TestParamInfo<ArgsRow>& info) {
    return info.param.name;
}

// These operations take an empty object and nothing else. Blanks inside the braces are fine, but a
// member is refused even when its value is null, and so are another JSON type, empty text and text
// after the closing brace.
INSTANTIATE_TEST_SUITE_P(NoArgsRecords, ArgsRules,
                         ::testing::Values(ArgsRow{"Empty", get_status, "{}", kPass},
                                           ArgsRow{"EmptyWithBlanks", diagnose, "{ }", kPass},
                                           ArgsRow{"AnyMember", create_identity,
                                                   object({{"x", "null"}}), kBad},
                                           ArgsRow{"Array", get_status, "[]", kBad},
                                           ArgsRow{"Null", get_status, "null", kBad},
                                           ArgsRow{"Nothing", get_status, "", kBad},
                                           ArgsRow{"TrailingText", get_status, "{}x", kBad}),
                         name_of);

// The name may be missing, null or empty, and its limit of 400 is judged before the bearer: 401
// letters beside the bad bearer "a b" give too_large, not bad_request. The bearer must be there
// and can't be null. It takes 1 to 4096 visible ASCII characters, and its length is judged before
// its characters, so 4096 blanks and an x are too_large. A repeated member is refused even with
// the same value.
INSTANTIATE_TEST_SUITE_P(
    Register, ArgsRules,
    ::testing::Values(
        ArgsRow{"BearerOnly", register_device, object({{"bearer", bearer}}), kPass},
        ArgsRow{"Name400", register_device,
                object({{"bearer", bearer}, {"device_name", str(text_of(400, ' '))}}), kPass},
        ArgsRow{"Name401BeatsBadBearer", register_device,
                object({{"bearer", str("a b")}, {"device_name", str(text_of(401))}}), kLarge},
        ArgsRow{"NameNull", register_device, object({{"bearer", bearer}, {"device_name", "null"}}),
                kPass},
        ArgsRow{"NameEmpty", register_device,
                object({{"bearer", bearer}, {"device_name", str("")}}), kPass},
        ArgsRow{
            "NameUtf8", register_device,
            object({{"bearer", bearer}, {"device_name", str("J\xC3\xBCrgen \xF0\x9F\x92\xBB")}}),
            kPass},
        ArgsRow{"NameNumber", register_device, object({{"bearer", bearer}, {"device_name", "1"}}),
                kBad},
        ArgsRow{"Bearer4096", register_device, object({{"bearer", str(text_of(4096, '~'))}}),
                kPass},
        ArgsRow{"Bearer4097WithSpace", register_device,
                object({{"bearer", str(text_of(4096, ' ') + "x")}}), kLarge},
        ArgsRow{"BearerEmpty", register_device, object({{"bearer", str("")}}), kBad},
        ArgsRow{"BearerSpace", register_device, object({{"bearer", str("a b")}}), kBad},
        ArgsRow{"BearerHighByte", register_device, object({{"bearer", str("a\xC3\xA9")}}), kBad},
        ArgsRow{"BearerNull", register_device, object({{"bearer", "null"}}), kBad},
        ArgsRow{"BearerMissing", register_device, object({{"device_name", str("pc")}}), kBad},
        ArgsRow{"BearerTwiceSameValue", register_device,
                object({{"bearer", bearer}, {"bearer", bearer}}), kBad}),
    name_of);

// The literal true is the one value that lets a reset through. False is a well-formed boolean but
// still a bad request, and neither the string "true" nor the number 1 is converted.
INSTANTIATE_TEST_SUITE_P(
    Reset, ArgsRules,
    ::testing::Values(ArgsRow{"True", reset_identity, object({{"confirm", "true"}}), kPass},
                      ArgsRow{"False", reset_identity, object({{"confirm", "false"}}), kBad},
                      ArgsRow{"StringTrue", reset_identity, object({{"confirm", str("true")}}),
                              kBad},
                      ArgsRow{"One", reset_identity, object({{"confirm", "1"}}), kBad},
                      ArgsRow{"Missing", reset_identity, "{}", kBad},
                      ArgsRow{"Truthy", reset_identity, object({{"confirm", "tru"}}), kBad}),
    name_of);

// 1,398,102 characters is what 1 MiB makes in unpadded base64url. A length that leaves 1 after
// division by 4 is refused, since one character holds six bits and can't fill a byte: 5 fails, 6
// passes. The block rows have valid lengths, 24 for plaintext and 36 for the group, so just the
// odd character can refuse them. A missing or null kind counts as text, and text takes no media
// type. A media type over 127 is too_large before that pairing is judged, and its type part stops
// at 63.
INSTANTIATE_TEST_SUITE_P(
    Encrypt, ArgsRules,
    ::testing::Values(
        ArgsRow{"Plain", encrypt, encrypt_args({}), kPass},
        ArgsRow{"Plaintext1398102", encrypt,
                +[] { return encrypt_args({}, str(text_of(1'398'102, '_'))); }, kPass},
        ArgsRow{"Plaintext1398103", encrypt,
                +[] { return encrypt_args({}, str(text_of(1'398'103, '_'))); }, kLarge},
        ArgsRow{"PlaintextTooLongBeforeBadCharacters", encrypt,
                +[] { return encrypt_args({}, str(text_of(1'398'103, '='))); }, kLarge},
        ArgsRow{"PlaintextEmpty", encrypt, encrypt_args({}, str("")), kPass},
        ArgsRow{"PlaintextLength5", encrypt, encrypt_args({}, str("AAAAA")), kBad},
        ArgsRow{"PlaintextLength6", encrypt, encrypt_args({}, str("AAAAA-")), kPass},
        ArgsRow{"PlaintextEquals", encrypt, encrypt_args({}, str("AAA=")), kBad},
        ArgsRow{"PlaintextPlus", encrypt, encrypt_args({}, str("AA+A")), kBad},
        // Inside the first sixteen-byte block, where the vector check judges them.
        ArgsRow{"PlaintextEqualsInBlock", encrypt, encrypt_args({}, str("AAAAA=" + text_of(18))),
                kBad},
        ArgsRow{"PlaintextColonInBlock", encrypt, encrypt_args({}, str("AAAAAAAAA:" + text_of(14))),
                kBad},
        ArgsRow{"GroupSpaceInBlock", encrypt,
                object({{"bearer", bearer},
                        {"group_id", str(text_of(4) + " " + text_of(31))},
                        {"user_id", user},
                        {"plaintext", str("")}}),
                kBad},
        ArgsRow{"PlaintextNumber", encrypt, encrypt_args({}, "1"), kBad},
        ArgsRow{"PlaintextMissing", encrypt,
                object({{"bearer", bearer}, {"group_id", group}, {"user_id", user}}), kBad},
        ArgsRow{"Group36", encrypt,
                object({{"bearer", bearer},
                        {"group_id", str(text_of(36, '!'))},
                        {"user_id", user},
                        {"plaintext", str("")}}),
                kPass},
        ArgsRow{"Group37", encrypt,
                object({{"bearer", bearer},
                        {"group_id", str(text_of(37))},
                        {"user_id", user},
                        {"plaintext", str("")}}),
                kLarge},
        ArgsRow{"GroupEmpty", encrypt,
                object({{"bearer", bearer},
                        {"group_id", str("")},
                        {"user_id", user},
                        {"plaintext", str("")}}),
                kBad},
        ArgsRow{"User37", encrypt,
                object({{"bearer", bearer},
                        {"group_id", group},
                        {"user_id", str(text_of(37))},
                        {"plaintext", str("")}}),
                kLarge},
        ArgsRow{"BadBearerBeforeLongGroup", encrypt,
                object({{"bearer", str("a b")},
                        {"group_id", str(text_of(37))},
                        {"user_id", user},
                        {"plaintext", str("")}}),
                kBad},
        ArgsRow{"LongUserBeforeBadPlaintext", encrypt,
                object({{"bearer", bearer},
                        {"group_id", group},
                        {"user_id", str(text_of(37))},
                        {"plaintext", str("A")}}),
                kLarge},
        ArgsRow{"KindFileWithPdf", encrypt,
                encrypt_args({{"data_kind", str("file")}, {"mime_type", str("application/pdf")}}),
                kPass},
        ArgsRow{"KindStream", encrypt, encrypt_args({{"data_kind", str("stream")}}), kPass},
        ArgsRow{"KindNullMimeNull", encrypt,
                encrypt_args({{"data_kind", "null"}, {"mime_type", "null"}}), kPass},
        ArgsRow{"KindTextWithMime", encrypt,
                encrypt_args({{"data_kind", str("text")}, {"mime_type", str("text/plain")}}), kBad},
        ArgsRow{"NoKindWithMime", encrypt, encrypt_args({{"mime_type", str("text/plain")}}), kBad},
        ArgsRow{"KindCapitals", encrypt, encrypt_args({{"data_kind", str("FILE")}}), kBad},
        ArgsRow{"KindNumber", encrypt, encrypt_args({{"data_kind", "1"}}), kBad},
        ArgsRow{"Mime127", encrypt,
                encrypt_args({{"data_kind", str("file")}, {"mime_type", str(type127)}}), kPass},
        ArgsRow{"Mime128WithFile", encrypt,
                encrypt_args({{"data_kind", str("file")}, {"mime_type", str(type127 + "b")}}),
                kLarge},
        ArgsRow{"Mime128WithoutKind", encrypt, encrypt_args({{"mime_type", str(type127 + "b")}}),
                kLarge},
        ArgsRow{"Mime128WithText", encrypt,
                encrypt_args({{"data_kind", str("text")}, {"mime_type", str(text_of(128))}}),
                kLarge},
        ArgsRow{
            "MimeType64", encrypt,
            encrypt_args({{"data_kind", str("file")}, {"mime_type", str(text_of(64, 'a') + "/b")}}),
            kBad},
        ArgsRow{"MimeParameter", encrypt,
                encrypt_args({{"data_kind", str("file")},
                              {"mime_type", str("text/plain; charset=utf-8")}}),
                kBad},
        ArgsRow{"MimeCapital", encrypt,
                encrypt_args({{"data_kind", str("file")}, {"mime_type", str("Text/plain")}}), kBad},
        ArgsRow{"MimeEmptySubtype", encrypt,
                encrypt_args({{"data_kind", str("file")}, {"mime_type", str("text/")}}), kBad},
        ArgsRow{"MimeEmptyType", encrypt,
                encrypt_args({{"data_kind", str("file")}, {"mime_type", str("/plain")}}), kBad},
        ArgsRow{"MimeSecondSlash", encrypt,
                encrypt_args({{"data_kind", str("file")}, {"mime_type", str("text/plain/x")}}),
                kBad},
        ArgsRow{"MimeNoSlash", encrypt,
                encrypt_args({{"data_kind", str("file")}, {"mime_type", str("textplain")}}), kBad},
        ArgsRow{"MimeSubtypeStartsWithMark", encrypt,
                encrypt_args({{"data_kind", str("file")}, {"mime_type", str("text/+x")}}), kBad},
        ArgsRow{
            "MimeEveryOtherMark", encrypt,
            encrypt_args({{"data_kind", str("file")}, {"mime_type", str("a!#$&^_.+-/0!#$&^_.+-")}}),
            kPass},
        ArgsRow{"MimeBoolean", encrypt,
                encrypt_args({{"data_kind", str("file")}, {"mime_type", "true"}}), kBad},
        ArgsRow{"UnlistedMember", encrypt, encrypt_args({{"latency", "[]"}}), kBad},
        ArgsRow{"RepeatedKind", encrypt,
                encrypt_args({{"data_kind", str("text")}, {"data_kind", str("text")}}), kBad}),
    name_of);

// The token is judged before the bearer, unlike the plaintext in encrypt, which comes after it.
// Two rows prove this from both sides: a token one too long with an empty bearer gives too_large,
// and an empty token with a bearer of 4097 gives bad_request. The token's content is free apart
// from blanks, since a run of tildes passes without the VEL prefix. Kind and media type follow the
// encrypt rules.
INSTANTIATE_TEST_SUITE_P(
    Decrypt, ArgsRules,
    ::testing::Values(
        ArgsRow{"Plain", decrypt, object({{"bearer", bearer}, {"token", str("VEL:abc")}}), kPass},
        ArgsRow{"Token1398230", decrypt,
                +[] {
                    // Exactly at the token limit, and made of tildes to show that the base64url
                    // alphabet doesn't apply here.
                    return object({{"bearer", bearer}, {"token", str(text_of(1'398'230, '~'))}});
                },
                kPass},
        ArgsRow{"Token1398231BeforeBadBearer", decrypt,
                +[] {
                    // One past the limit. The empty bearer alone would give bad_request, so
                    // too_large shows that the token was looked at first.
                    return object({{"bearer", str("")}, {"token", str(text_of(1'398'231))}});
                },
                kLarge},
        ArgsRow{"EmptyTokenBeforeLongBearer", decrypt,
                object({{"bearer", str(text_of(4097))}, {"token", str("")}}), kBad},
        ArgsRow{"TokenSpace", decrypt, object({{"bearer", bearer}, {"token", str("VEL: x")}}),
                kBad},
        ArgsRow{"FileKindWithMime", decrypt,
                object({{"bearer", bearer},
                        {"token", str("VEL:abc")},
                        {"data_kind", str("file")},
                        {"mime_type", str("image/png")}}),
                kPass},
        ArgsRow{"TokenMissing", decrypt, object({{"bearer", bearer}}), kBad}),
    name_of);

// The id takes 8 to 64 characters. Both ends are refused as bad_request, so 65 is not too_large
// here, unlike the long fields of the other operations. "agent 001" has nine characters, which
// leaves the blank as its one fault.
INSTANTIATE_TEST_SUITE_P(
    OperationStatus, ArgsRules,
    ::testing::Values(
        ArgsRow{"Id8", get_operation_status, object({{"request_id", str("agent-01")}}), kPass},
        ArgsRow{"Id64", get_operation_status, object({{"request_id", str(text_of(64))}}), kPass},
        ArgsRow{"Id7", get_operation_status, object({{"request_id", str("agent-1")}}), kBad},
        ArgsRow{"Id65", get_operation_status, object({{"request_id", str(text_of(65))}}), kBad},
        ArgsRow{"IdSpace", get_operation_status, object({{"request_id", str("agent 001")}}), kBad}),
    name_of);

// The size is raw JSON text, so a row can pass 1.5, -1 or a quoted number. The bearer can be
// replaced to give a row a second broken field.
std::string file_encrypt(std::string size, std::string bearer_value = bearer) {
    return object({{"bearer", std::move(bearer_value)},
                   {"group_id", group},
                   {"user_id", user},
                   {"size", std::move(size)}});
}

// The limit of 2147483648 is 2^31, and 0 is allowed. 18446744073709551615 still fits in 64 bits,
// so it's read and then refused as too_large; one more can't be read as a number at all and gives
// bad_request. The size comes before the bearer. A media type needs no kind beside it here, and
// data_kind isn't a member of this record, so even a valid one is refused.
INSTANTIATE_TEST_SUITE_P(
    FileEncrypt, ArgsRules,
    ::testing::Values(
        ArgsRow{"Size0", file_encrypt_begin, file_encrypt("0"), kPass},
        ArgsRow{"Size2GiB", file_encrypt_begin, file_encrypt("2147483648"), kPass},
        ArgsRow{"SizeAbove2GiBBeforeBadBearer", file_encrypt_begin,
                file_encrypt("2147483649", str("a b")), kLarge},
        ArgsRow{"SizeLargest64", file_encrypt_begin, file_encrypt("18446744073709551615"), kLarge},
        ArgsRow{"SizeAbove64Bits", file_encrypt_begin, file_encrypt("18446744073709551616"), kBad},
        ArgsRow{"SizeFraction", file_encrypt_begin, file_encrypt("1.5"), kBad},
        ArgsRow{"SizeNegative", file_encrypt_begin, file_encrypt("-1"), kBad},
        ArgsRow{"SizeExponent", file_encrypt_begin, file_encrypt("1e3"), kBad},
        ArgsRow{"SizeString", file_encrypt_begin, file_encrypt(str("1")), kBad},
        ArgsRow{"WithMime", file_encrypt_begin,
                object({{"bearer", bearer},
                        {"group_id", group},
                        {"user_id", user},
                        {"size", "1"},
                        {"mime_type", str("application/pdf")}}),
                kPass},
        ArgsRow{"BadMimeBeforeBadBearer", file_encrypt_begin,
                object({{"bearer", str("")},
                        {"group_id", group},
                        {"user_id", user},
                        {"size", "1"},
                        {"mime_type", str("application")}}),
                kBad},
        ArgsRow{"LongMimeBeforeLongGroup", file_encrypt_begin,
                object({{"bearer", bearer},
                        {"group_id", str(text_of(37))},
                        {"user_id", user},
                        {"size", "1"},
                        {"mime_type", str(text_of(128))}}),
                kLarge},
        ArgsRow{"DataKindNotListed", file_encrypt_begin,
                object({{"bearer", bearer},
                        {"group_id", group},
                        {"user_id", user},
                        {"size", "1"},
                        {"data_kind", str("file")}}),
                kBad}),
    name_of);

// The header has a fixed length, so too short and too long both give bad_request, never too_large.
// In HeaderEquals the 117 letters and the equals sign make 118, which leaves the character as the
// reason. The bearer is judged before the header: 4097 letters win over the header "x".
INSTANTIATE_TEST_SUITE_P(
    FileDecrypt, ArgsRules,
    ::testing::Values(
        ArgsRow{"Header118", file_decrypt_begin, object({{"bearer", bearer}, {"header", header}}),
                kPass},
        ArgsRow{"Header117", file_decrypt_begin,
                object({{"bearer", bearer}, {"header", str(text_of(117))}}), kBad},
        ArgsRow{"Header119", file_decrypt_begin,
                object({{"bearer", bearer}, {"header", str(text_of(119))}}), kBad},
        ArgsRow{"HeaderEquals", file_decrypt_begin,
                object({{"bearer", bearer}, {"header", str(text_of(117) + "=")}}), kBad},
        ArgsRow{"WithMime", file_decrypt_begin,
                object({{"bearer", bearer}, {"header", header}, {"mime_type", str("text/plain")}}),
                kPass},
        ArgsRow{"LongBearerBeforeBadHeader", file_decrypt_begin,
                object({{"bearer", str(text_of(4097))}, {"header", str("x")}}), kLarge}),
    name_of);

// All three arguments are raw JSON text. The index comes last with a default because most rows are
// about the session or the data.
std::string chunk(std::string session_value, std::string data, std::string index = "0") {
    return object({{"session", std::move(session_value)},
                   {"index", std::move(index)},
                   {"data", std::move(data)}});
}

// The data limit of 699,088 comes before both the session and the base64url rules: 699,089 leaves
// 1 after division by 4 and sits beside a bad session, yet gives too_large. 699,085 also leaves 1
// but is within the limit, so it gives bad_request. Empty data is accepted. The slash belongs to
// ordinary base64, not to the URL alphabet used here. The index covers the whole unsigned 64-bit
// range, and a session must have exactly 22 characters of that same alphabet.
INSTANTIATE_TEST_SUITE_P(
    FileChunk, ArgsRules,
    ::testing::Values(
        ArgsRow{"LargestIndex", file_chunk, chunk(session, str(""), "18446744073709551615"), kPass},
        ArgsRow{"IndexNegative", file_chunk, chunk(session, str(""), "-1"), kBad},
        ArgsRow{"IndexMissing", file_chunk, object({{"session", session}, {"data", str("")}}),
                kBad},
        ArgsRow{"Data699088", file_chunk, +[] { return chunk(session, str(text_of(699'088))); },
                kPass},
        ArgsRow{"Data699089BeforeBadSession", file_chunk,
                +[] { return chunk(str("x"), str(text_of(699'089))); }, kLarge},
        ArgsRow{"Data699085", file_chunk, +[] { return chunk(session, str(text_of(699'085))); },
                kBad},
        ArgsRow{"DataBadCharacter", file_chunk, chunk(session, str("AA/A")), kBad},
        ArgsRow{"BadSessionBeforeBadData", file_chunk, chunk(str(text_of(21)), str("A")), kBad},
        ArgsRow{"Session23", file_chunk, chunk(str(text_of(23)), str("")), kBad},
        ArgsRow{"SessionPlus", file_chunk, chunk(str(text_of(21) + "+"), str("")), kBad}),
    name_of);

// Closing takes the session alone. An index is valid in a chunk but refused here, because each
// operation has its own list of members. "sss:" and 18 more letters make 22, so the colon is what
// refuses that row.
INSTANTIATE_TEST_SUITE_P(
    FileClose, ArgsRules,
    ::testing::Values(
        ArgsRow{"Session22", file_close, object({{"session", session}}), kPass},
        ArgsRow{"Session21", file_close, object({{"session", str(text_of(21))}}), kBad},
        ArgsRow{"SessionColonInBlock", file_close,
                object({{"session", str("sss:" + text_of(18, 's'))}}), kBad},
        ArgsRow{"SessionTwice", file_close, object({{"session", session}, {"session", session}}),
                kBad},
        ArgsRow{"ExtraMember", file_close, object({{"session", session}, {"index", "0"}}), kBad}),
    name_of);

// Two broken fields at once, one too long and one otherwise wrong: the code shows which rule ran
// first, so each row would flip if the two rules swapped places.
INSTANTIATE_TEST_SUITE_P(
    RuleOrder, ArgsRules,
    ::testing::Values(
        ArgsRow{"EncryptGroupBeforeUser", encrypt,
                object({{"bearer", bearer},
                        {"group_id", str("")},
                        {"user_id", str(text_of(37))},
                        {"plaintext", str("")}}),
                kBad},
        ArgsRow{"EncryptPlaintextBeforeMime", encrypt,
                encrypt_args({{"data_kind", str("file")}, {"mime_type", str(type127 + "b")}},
                             str("AAAAA")),
                kBad},
        ArgsRow{"EncryptLongPlaintextBeforeKind", encrypt,
                +[] {
                    // The capitals in FILE alone would give bad_request. Getting too_large shows
                    // that the plaintext length was judged before the kind.
                    return encrypt_args({{"data_kind", str("FILE")}}, str(text_of(1'398'103)));
                },
                kLarge},
        ArgsRow{"KindBeforeLongMime", encrypt,
                encrypt_args({{"data_kind", str("FILE")}, {"mime_type", str(type127 + "b")}}),
                kBad},
        ArgsRow{"DecryptLongBearerBeforeKind", decrypt,
                object({{"bearer", str(text_of(4097))},
                        {"token", str("VEL:abc")},
                        {"data_kind", str("FILE")}}),
                kLarge},
        ArgsRow{"DecryptEmptyBearerBeforeLongMime", decrypt,
                object({{"bearer", str("")},
                        {"token", str("VEL:abc")},
                        {"data_kind", str("file")},
                        {"mime_type", str(type127 + "b")}}),
                kBad},
        ArgsRow{"FileEncryptSizeBeforeMime", file_encrypt_begin,
                object({{"bearer", bearer},
                        {"group_id", group},
                        {"user_id", user},
                        {"size", "2147483649"},
                        {"mime_type", str("application")}}),
                kLarge},
        ArgsRow{"FileEncryptMimeBeforeLongBearer", file_encrypt_begin,
                object({{"bearer", str(text_of(4097))},
                        {"group_id", group},
                        {"user_id", user},
                        {"size", "1"},
                        {"mime_type", str("application")}}),
                kBad},
        ArgsRow{"FileEncryptLongMimeBeforeEmptyBearer", file_encrypt_begin,
                object({{"bearer", str("")},
                        {"group_id", group},
                        {"user_id", user},
                        {"size", "1"},
                        {"mime_type", str(type127 + "b")}}),
                kLarge},
        ArgsRow{"FileEncryptBearerBeforeGroup", file_encrypt_begin,
                object({{"bearer", str("a b")},
                        {"group_id", str(text_of(37))},
                        {"user_id", user},
                        {"size", "1"}}),
                kBad},
        ArgsRow{"FileEncryptGroupBeforeUser", file_encrypt_begin,
                object({{"bearer", bearer},
                        {"group_id", str("")},
                        {"user_id", str(text_of(37))},
                        {"size", "1"}}),
                kBad},
        ArgsRow{"FileDecryptLongMimeBeforeEmptyBearer", file_decrypt_begin,
                object({{"bearer", str("")}, {"header", header}, {"mime_type", str(text_of(128))}}),
                kLarge},
        ArgsRow{"FileDecryptMimeBeforeLongBearer", file_decrypt_begin,
                object({{"bearer", str(text_of(4097))},
                        {"header", header},
                        {"mime_type", str("text/Plain")}}),
                kBad}),
    name_of);

// Uses the text the parser was given to check both the values and where they live.
TEST(ParseRequestArgs, CarriesEveryFieldOfAnEncryptRequest) {
    // A named string, because the parsed bearer points into it. With a temporary in its place, the
    // field would dangle once the parse call had ended.
    const std::string args =
        encrypt_args({{"data_kind", str("file")}, {"mime_type", str("application/pdf")}});
    const auto request = (parse_request_args(EngineOp::encrypt, args)).value();
    // std::get throws when the variant holds another record, so this also checks that the
    // operation picked the right type.
    const auto& fields = std::get<EncryptArgs>(request.args);
    EXPECT_EQ(fields.bearer, "eyJ.token-1");
    EXPECT_EQ(fields.group_id, "0b5d3c4e-2f1a-4c8b-9d7e-6a5b4c3d2e1f");
    EXPECT_EQ(fields.user_id, "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d");
    // Still the encoded text: parsing checks the alphabet and length but doesn't decode.
    EXPECT_EQ(fields.plaintext, "SGVsbG8");
    EXPECT_EQ(fields.data_kind, DataKind::file);
    EXPECT_EQ(fields.mime_type, "application/pdf");
    // Equal addresses, not just equal text, prove that the bearer wasn't copied.
    EXPECT_EQ(fields.bearer.data(), args.data() + args.find("eyJ"));
}

TEST(ParseRequestArgs, CarriesTheFieldsOfTheOtherRecords) {
    // The name stands before the bearer here, the reverse of the table rows, so members are found
    // by name and not by position.
    const std::string reg_text = object({{"device_name", str("pc-1")}, {"bearer", bearer}});
    const auto reg = (parse_request_args(EngineOp::register_device, reg_text)).value();
    EXPECT_EQ(std::get<RegisterArgs>(reg.args).device_name, "pc-1");
    EXPECT_EQ(std::get<RegisterArgs>(reg.args).bearer, "eyJ.token-1");

    const std::string null_text = object({{"device_name", "null"}, {"bearer", bearer}});
    const auto reg_null = (parse_request_args(EngineOp::register_device, null_text)).value();
    // A null name reads as no name at all, which differs from the empty string that the Register
    // rows also accept.
    EXPECT_EQ(std::get<RegisterArgs>(reg_null.args).device_name, std::nullopt);

    const std::string dec_text = object({{"bearer", bearer}, {"token", str("VEL:x")}});
    const auto dec = (parse_request_args(EngineOp::decrypt, dec_text)).value();
    EXPECT_EQ(std::get<DecryptArgs>(dec.args).token, "VEL:x");
    // No kind was sent, so this is the default, the same one that makes encrypt refuse a media
    // type without a kind.
    EXPECT_EQ(std::get<DecryptArgs>(dec.args).data_kind, DataKind::text);

    const std::string enc_file_text = file_encrypt("2147483648");
    const auto enc_file = (parse_request_args(EngineOp::file_encrypt_begin, enc_file_text)).value();
    // 2^31 is one more than a signed 32-bit integer holds, so a narrower field would show up here.
    EXPECT_EQ(std::get<FileEncryptArgs>(enc_file.args).size, 2'147'483'648U);
    EXPECT_EQ(std::get<FileEncryptArgs>(enc_file.args).mime_type, std::nullopt);

    const std::string dec_file_text =
        object({{"bearer", bearer}, {"header", header}, {"mime_type", str("text/plain")}});
    const auto dec_file = (parse_request_args(EngineOp::file_decrypt_begin, dec_file_text)).value();
    EXPECT_EQ(std::get<FileDecryptArgs>(dec_file.args).header, text_of(118, 'h'));
    EXPECT_EQ(std::get<FileDecryptArgs>(dec_file.args).mime_type, "text/plain");

    const std::string chunk_text = chunk(session, str("QUJD"), "18446744073709551615");
    const auto piece = (parse_request_args(EngineOp::file_chunk, chunk_text)).value();
    // The largest 64-bit value must arrive whole; a trip through a double would round it up to
    // 2^64.
    EXPECT_EQ(std::get<FileChunkArgs>(piece.args).index, 18'446'744'073'709'551'615U);
    EXPECT_EQ(std::get<FileChunkArgs>(piece.args).data, "QUJD");
    EXPECT_EQ(std::get<FileChunkArgs>(piece.args).session, text_of(22, 's'));

    // This id has 18 characters, well inside the range of 8 to 64.
    const std::string status_text = object({{"request_id", str("agent-000000000001")}});
    const auto status = (parse_request_args(EngineOp::get_operation_status, status_text)).value();
    EXPECT_EQ(std::get<OperationStatusArgs>(status.args).request_id, "agent-000000000001");
}

}  // namespace
}  // namespace velmir::ipc_proto
