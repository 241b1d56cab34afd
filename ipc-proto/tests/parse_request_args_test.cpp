#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ipc-proto/request.hpp"
#include "row_name.hpp"

namespace velmir::ipc {
namespace {

std::string str(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

std::string object(std::initializer_list<std::pair<std::string_view, std::string>> members) {
    std::string out = "{";
    for (const auto& [name, value] : members) {
        out += (out.size() > 1 ? "," : "") + str(name) + ":" + value;
    }
    return out + "}";
}

std::string text_of(std::size_t length, char fill = 'A') {
    return std::string(length, fill);
}

const std::string bearer = str("eyJ.token-1");
const std::string group = str("0b5d3c4e-2f1a-4c8b-9d7e-6a5b4c3d2e1f");
const std::string user = str("a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d");
const std::string session = str(text_of(22, 's'));
const std::string header = str(text_of(118, 'h'));
const std::string type127 = text_of(63, 'a') + "/" + text_of(63, 'b');

std::string encrypt_args(std::initializer_list<std::pair<std::string_view, std::string>> extra,
                         std::string plaintext = str("SGVsbG8")) {
    std::string base = object({{"bearer", bearer},
                               {"group_id", group},
                               {"user_id", user},
                               {"plaintext", std::move(plaintext)}});
    if (extra.size() > 0) {
        base.pop_back();
        base += "," + object(extra).substr(1);
    }
    return base;
}

struct ArgsRow {
    const char* name;
    EngineOp op;
    std::string args;
    std::optional<ErrorCode> refusal;  // none: accepted
};

class ArgsRules : public testing::TestWithParam<ArgsRow> {};

TEST_P(ArgsRules, AcceptOrRefuseWithTheirCode) {
    const ArgsRow& row = GetParam();
    const ArgsParse parsed = parse_request_args(row.op, row.args);
    if (row.refusal) {
        const auto* code = std::get_if<ErrorCode>(&parsed);
        ASSERT_NE(code, nullptr) << "accepted: " << row.args.substr(0, 200);
        EXPECT_EQ(error_code_name(*code), error_code_name(*row.refusal));
    } else {
        const auto* request = std::get_if<EngineRequest>(&parsed);
        ASSERT_NE(request, nullptr)
            << "refused with " << error_code_name(std::get<ErrorCode>(parsed));
        EXPECT_EQ(request->op, row.op);
    }
}

constexpr auto bad = ErrorCode::bad_request;
constexpr auto large = ErrorCode::too_large;
constexpr std::nullopt_t pass = std::nullopt;
using enum EngineOp;

std::string name_of(const testing::TestParamInfo<ArgsRow>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(NoArgsRecords, ArgsRules,
                         testing::Values(ArgsRow{"Empty", get_status, "{}", pass},
                                         ArgsRow{"EmptyWithBlanks", diagnose, "{ }", pass},
                                         ArgsRow{"AnyMember", create_identity,
                                                 object({{"x", "null"}}), bad},
                                         ArgsRow{"Array", get_status, "[]", bad},
                                         ArgsRow{"Null", get_status, "null", bad},
                                         ArgsRow{"Nothing", get_status, "", bad},
                                         ArgsRow{"TrailingText", get_status, "{}x", bad}),
                         name_of);

INSTANTIATE_TEST_SUITE_P(
    Register, ArgsRules,
    testing::Values(
        ArgsRow{"BearerOnly", register_device, object({{"bearer", bearer}}), pass},
        ArgsRow{"Name400", register_device,
                object({{"bearer", bearer}, {"device_name", str(text_of(400, ' '))}}), pass},
        ArgsRow{"Name401BeatsBadBearer", register_device,
                object({{"bearer", str("a b")}, {"device_name", str(text_of(401))}}), large},
        ArgsRow{"NameNull", register_device, object({{"bearer", bearer}, {"device_name", "null"}}),
                pass},
        ArgsRow{"NameEmpty", register_device,
                object({{"bearer", bearer}, {"device_name", str("")}}), pass},
        ArgsRow{
            "NameUtf8", register_device,
            object({{"bearer", bearer}, {"device_name", str("J\xC3\xBCrgen \xF0\x9F\x92\xBB")}}),
            pass},
        ArgsRow{"NameNumber", register_device, object({{"bearer", bearer}, {"device_name", "1"}}),
                bad},
        ArgsRow{"Bearer4096", register_device, object({{"bearer", str(text_of(4096, '~'))}}), pass},
        ArgsRow{"Bearer4097WithSpace", register_device,
                object({{"bearer", str(text_of(4096, ' ') + "x")}}), large},
        ArgsRow{"BearerEmpty", register_device, object({{"bearer", str("")}}), bad},
        ArgsRow{"BearerSpace", register_device, object({{"bearer", str("a b")}}), bad},
        ArgsRow{"BearerHighByte", register_device, object({{"bearer", str("a\xC3\xA9")}}), bad},
        ArgsRow{"BearerNull", register_device, object({{"bearer", "null"}}), bad},
        ArgsRow{"BearerMissing", register_device, object({{"device_name", str("pc")}}), bad},
        ArgsRow{"BearerTwiceSameValue", register_device,
                object({{"bearer", bearer}, {"bearer", bearer}}), bad}),
    name_of);

INSTANTIATE_TEST_SUITE_P(
    Reset, ArgsRules,
    testing::Values(ArgsRow{"True", reset_identity, object({{"confirm", "true"}}), pass},
                    ArgsRow{"False", reset_identity, object({{"confirm", "false"}}), bad},
                    ArgsRow{"StringTrue", reset_identity, object({{"confirm", str("true")}}), bad},
                    ArgsRow{"One", reset_identity, object({{"confirm", "1"}}), bad},
                    ArgsRow{"Missing", reset_identity, "{}", bad},
                    ArgsRow{"Truthy", reset_identity, object({{"confirm", "tru"}}), bad}),
    name_of);

INSTANTIATE_TEST_SUITE_P(
    Encrypt, ArgsRules,
    testing::Values(
        ArgsRow{"Plain", encrypt, encrypt_args({}), pass},
        ArgsRow{"Plaintext1398102", encrypt, encrypt_args({}, str(text_of(1'398'102, '_'))), pass},
        ArgsRow{"Plaintext1398103", encrypt, encrypt_args({}, str(text_of(1'398'103, '_'))), large},
        ArgsRow{"PlaintextTooLongBeforeBadCharacters", encrypt,
                encrypt_args({}, str(text_of(1'398'103, '='))), large},
        ArgsRow{"PlaintextEmpty", encrypt, encrypt_args({}, str("")), pass},
        ArgsRow{"PlaintextLength5", encrypt, encrypt_args({}, str("AAAAA")), bad},
        ArgsRow{"PlaintextLength6", encrypt, encrypt_args({}, str("AAAAA-")), pass},
        ArgsRow{"PlaintextEquals", encrypt, encrypt_args({}, str("AAA=")), bad},
        ArgsRow{"PlaintextPlus", encrypt, encrypt_args({}, str("AA+A")), bad},
        // Inside the first sixteen-byte block, where the vector check judges them.
        ArgsRow{"PlaintextEqualsInBlock", encrypt, encrypt_args({}, str("AAAAA=" + text_of(18))),
                bad},
        ArgsRow{"PlaintextColonInBlock", encrypt, encrypt_args({}, str("AAAAAAAAA:" + text_of(14))),
                bad},
        ArgsRow{"GroupSpaceInBlock", encrypt,
                object({{"bearer", bearer},
                        {"group_id", str(text_of(4) + " " + text_of(31))},
                        {"user_id", user},
                        {"plaintext", str("")}}),
                bad},
        ArgsRow{"PlaintextNumber", encrypt, encrypt_args({}, "1"), bad},
        ArgsRow{"PlaintextMissing", encrypt,
                object({{"bearer", bearer}, {"group_id", group}, {"user_id", user}}), bad},
        ArgsRow{"Group36", encrypt,
                object({{"bearer", bearer},
                        {"group_id", str(text_of(36, '!'))},
                        {"user_id", user},
                        {"plaintext", str("")}}),
                pass},
        ArgsRow{"Group37", encrypt,
                object({{"bearer", bearer},
                        {"group_id", str(text_of(37))},
                        {"user_id", user},
                        {"plaintext", str("")}}),
                large},
        ArgsRow{"GroupEmpty", encrypt,
                object({{"bearer", bearer},
                        {"group_id", str("")},
                        {"user_id", user},
                        {"plaintext", str("")}}),
                bad},
        ArgsRow{"User37", encrypt,
                object({{"bearer", bearer},
                        {"group_id", group},
                        {"user_id", str(text_of(37))},
                        {"plaintext", str("")}}),
                large},
        ArgsRow{"BadBearerBeforeLongGroup", encrypt,
                object({{"bearer", str("a b")},
                        {"group_id", str(text_of(37))},
                        {"user_id", user},
                        {"plaintext", str("")}}),
                bad},
        ArgsRow{"LongUserBeforeBadPlaintext", encrypt,
                object({{"bearer", bearer},
                        {"group_id", group},
                        {"user_id", str(text_of(37))},
                        {"plaintext", str("A")}}),
                large},
        ArgsRow{"KindFileWithPdf", encrypt,
                encrypt_args({{"data_kind", str("file")}, {"mime_type", str("application/pdf")}}),
                pass},
        ArgsRow{"KindStream", encrypt, encrypt_args({{"data_kind", str("stream")}}), pass},
        ArgsRow{"KindNullMimeNull", encrypt,
                encrypt_args({{"data_kind", "null"}, {"mime_type", "null"}}), pass},
        ArgsRow{"KindTextWithMime", encrypt,
                encrypt_args({{"data_kind", str("text")}, {"mime_type", str("text/plain")}}), bad},
        ArgsRow{"NoKindWithMime", encrypt, encrypt_args({{"mime_type", str("text/plain")}}), bad},
        ArgsRow{"KindCapitals", encrypt, encrypt_args({{"data_kind", str("FILE")}}), bad},
        ArgsRow{"KindNumber", encrypt, encrypt_args({{"data_kind", "1"}}), bad},
        ArgsRow{"Mime127", encrypt,
                encrypt_args({{"data_kind", str("file")}, {"mime_type", str(type127)}}), pass},
        ArgsRow{"Mime128WithFile", encrypt,
                encrypt_args({{"data_kind", str("file")}, {"mime_type", str(type127 + "b")}}),
                large},
        ArgsRow{"Mime128WithoutKind", encrypt, encrypt_args({{"mime_type", str(type127 + "b")}}),
                large},
        ArgsRow{"Mime128WithText", encrypt,
                encrypt_args({{"data_kind", str("text")}, {"mime_type", str(text_of(128))}}),
                large},
        ArgsRow{
            "MimeType64", encrypt,
            encrypt_args({{"data_kind", str("file")}, {"mime_type", str(text_of(64, 'a') + "/b")}}),
            bad},
        ArgsRow{"MimeParameter", encrypt,
                encrypt_args({{"data_kind", str("file")},
                              {"mime_type", str("text/plain; charset=utf-8")}}),
                bad},
        ArgsRow{"MimeCapital", encrypt,
                encrypt_args({{"data_kind", str("file")}, {"mime_type", str("Text/plain")}}), bad},
        ArgsRow{"MimeEmptySubtype", encrypt,
                encrypt_args({{"data_kind", str("file")}, {"mime_type", str("text/")}}), bad},
        ArgsRow{"MimeEmptyType", encrypt,
                encrypt_args({{"data_kind", str("file")}, {"mime_type", str("/plain")}}), bad},
        ArgsRow{"MimeSecondSlash", encrypt,
                encrypt_args({{"data_kind", str("file")}, {"mime_type", str("text/plain/x")}}),
                bad},
        ArgsRow{"MimeNoSlash", encrypt,
                encrypt_args({{"data_kind", str("file")}, {"mime_type", str("textplain")}}), bad},
        ArgsRow{"MimeSubtypeStartsWithMark", encrypt,
                encrypt_args({{"data_kind", str("file")}, {"mime_type", str("text/+x")}}), bad},
        ArgsRow{
            "MimeEveryOtherMark", encrypt,
            encrypt_args({{"data_kind", str("file")}, {"mime_type", str("a!#$&^_.+-/0!#$&^_.+-")}}),
            pass},
        ArgsRow{"MimeBoolean", encrypt,
                encrypt_args({{"data_kind", str("file")}, {"mime_type", "true"}}), bad},
        ArgsRow{"UnlistedMember", encrypt, encrypt_args({{"latency", "[]"}}), bad},
        ArgsRow{"RepeatedKind", encrypt,
                encrypt_args({{"data_kind", str("text")}, {"data_kind", str("text")}}), bad}),
    name_of);

INSTANTIATE_TEST_SUITE_P(
    Decrypt, ArgsRules,
    testing::Values(
        ArgsRow{"Plain", decrypt, object({{"bearer", bearer}, {"token", str("VEL:abc")}}), pass},
        ArgsRow{"Token1398230", decrypt,
                object({{"bearer", bearer}, {"token", str(text_of(1'398'230, '~'))}}), pass},
        ArgsRow{"Token1398231BeforeBadBearer", decrypt,
                object({{"bearer", str("")}, {"token", str(text_of(1'398'231))}}), large},
        ArgsRow{"EmptyTokenBeforeLongBearer", decrypt,
                object({{"bearer", str(text_of(4097))}, {"token", str("")}}), bad},
        ArgsRow{"TokenSpace", decrypt, object({{"bearer", bearer}, {"token", str("VEL: x")}}), bad},
        ArgsRow{"FileKindWithMime", decrypt,
                object({{"bearer", bearer},
                        {"token", str("VEL:abc")},
                        {"data_kind", str("file")},
                        {"mime_type", str("image/png")}}),
                pass},
        ArgsRow{"TokenMissing", decrypt, object({{"bearer", bearer}}), bad}),
    name_of);

INSTANTIATE_TEST_SUITE_P(
    OperationStatus, ArgsRules,
    testing::Values(
        ArgsRow{"Id8", get_operation_status, object({{"request_id", str("agent-01")}}), pass},
        ArgsRow{"Id64", get_operation_status, object({{"request_id", str(text_of(64))}}), pass},
        ArgsRow{"Id7", get_operation_status, object({{"request_id", str("agent-1")}}), bad},
        ArgsRow{"Id65", get_operation_status, object({{"request_id", str(text_of(65))}}), bad},
        ArgsRow{"IdSpace", get_operation_status, object({{"request_id", str("agent 001")}}), bad}),
    name_of);

std::string file_encrypt(std::string size, std::string bearer_value = bearer) {
    return object({{"bearer", std::move(bearer_value)},
                   {"group_id", group},
                   {"user_id", user},
                   {"size", std::move(size)}});
}

INSTANTIATE_TEST_SUITE_P(
    FileEncrypt, ArgsRules,
    testing::Values(
        ArgsRow{"Size0", file_encrypt_begin, file_encrypt("0"), pass},
        ArgsRow{"Size2GiB", file_encrypt_begin, file_encrypt("2147483648"), pass},
        ArgsRow{"SizeAbove2GiBBeforeBadBearer", file_encrypt_begin,
                file_encrypt("2147483649", str("a b")), large},
        ArgsRow{"SizeLargest64", file_encrypt_begin, file_encrypt("18446744073709551615"), large},
        ArgsRow{"SizeAbove64Bits", file_encrypt_begin, file_encrypt("18446744073709551616"), bad},
        ArgsRow{"SizeFraction", file_encrypt_begin, file_encrypt("1.5"), bad},
        ArgsRow{"SizeNegative", file_encrypt_begin, file_encrypt("-1"), bad},
        ArgsRow{"SizeExponent", file_encrypt_begin, file_encrypt("1e3"), bad},
        ArgsRow{"SizeString", file_encrypt_begin, file_encrypt(str("1")), bad},
        ArgsRow{"WithMime", file_encrypt_begin,
                object({{"bearer", bearer},
                        {"group_id", group},
                        {"user_id", user},
                        {"size", "1"},
                        {"mime_type", str("application/pdf")}}),
                pass},
        ArgsRow{"BadMimeBeforeBadBearer", file_encrypt_begin,
                object({{"bearer", str("")},
                        {"group_id", group},
                        {"user_id", user},
                        {"size", "1"},
                        {"mime_type", str("application")}}),
                bad},
        ArgsRow{"LongMimeBeforeLongGroup", file_encrypt_begin,
                object({{"bearer", bearer},
                        {"group_id", str(text_of(37))},
                        {"user_id", user},
                        {"size", "1"},
                        {"mime_type", str(text_of(128))}}),
                large},
        ArgsRow{"DataKindNotListed", file_encrypt_begin,
                object({{"bearer", bearer},
                        {"group_id", group},
                        {"user_id", user},
                        {"size", "1"},
                        {"data_kind", str("file")}}),
                bad}),
    name_of);

INSTANTIATE_TEST_SUITE_P(
    FileDecrypt, ArgsRules,
    testing::Values(
        ArgsRow{"Header118", file_decrypt_begin, object({{"bearer", bearer}, {"header", header}}),
                pass},
        ArgsRow{"Header117", file_decrypt_begin,
                object({{"bearer", bearer}, {"header", str(text_of(117))}}), bad},
        ArgsRow{"Header119", file_decrypt_begin,
                object({{"bearer", bearer}, {"header", str(text_of(119))}}), bad},
        ArgsRow{"HeaderEquals", file_decrypt_begin,
                object({{"bearer", bearer}, {"header", str(text_of(117) + "=")}}), bad},
        ArgsRow{"WithMime", file_decrypt_begin,
                object({{"bearer", bearer}, {"header", header}, {"mime_type", str("text/plain")}}),
                pass},
        ArgsRow{"LongBearerBeforeBadHeader", file_decrypt_begin,
                object({{"bearer", str(text_of(4097))}, {"header", str("x")}}), large}),
    name_of);

std::string chunk(std::string session_value, std::string data, std::string index = "0") {
    return object({{"session", std::move(session_value)},
                   {"index", std::move(index)},
                   {"data", std::move(data)}});
}

INSTANTIATE_TEST_SUITE_P(
    FileChunk, ArgsRules,
    testing::Values(
        ArgsRow{"LargestIndex", file_chunk, chunk(session, str(""), "18446744073709551615"), pass},
        ArgsRow{"IndexNegative", file_chunk, chunk(session, str(""), "-1"), bad},
        ArgsRow{"IndexMissing", file_chunk, object({{"session", session}, {"data", str("")}}), bad},
        ArgsRow{"Data699088", file_chunk, chunk(session, str(text_of(699'088))), pass},
        ArgsRow{"Data699089BeforeBadSession", file_chunk, chunk(str("x"), str(text_of(699'089))),
                large},
        ArgsRow{"Data699085", file_chunk, chunk(session, str(text_of(699'085))), bad},
        ArgsRow{"DataBadCharacter", file_chunk, chunk(session, str("AA/A")), bad},
        ArgsRow{"BadSessionBeforeBadData", file_chunk, chunk(str(text_of(21)), str("A")), bad},
        ArgsRow{"Session23", file_chunk, chunk(str(text_of(23)), str("")), bad},
        ArgsRow{"SessionPlus", file_chunk, chunk(str(text_of(21) + "+"), str("")), bad}),
    name_of);

INSTANTIATE_TEST_SUITE_P(
    FileClose, ArgsRules,
    testing::Values(ArgsRow{"Session22", file_close, object({{"session", session}}), pass},
                    ArgsRow{"Session21", file_close, object({{"session", str(text_of(21))}}), bad},
                    ArgsRow{"SessionColonInBlock", file_close,
                            object({{"session", str("sss:" + text_of(18, 's'))}}), bad},
                    ArgsRow{"SessionTwice", file_close,
                            object({{"session", session}, {"session", session}}), bad},
                    ArgsRow{"ExtraMember", file_close,
                            object({{"session", session}, {"index", "0"}}), bad}),
    name_of);

// Two broken fields at once, one too long and one otherwise wrong: the code shows which rule ran
// first, so each row would flip if the two rules swapped places.
INSTANTIATE_TEST_SUITE_P(
    RuleOrder, ArgsRules,
    testing::Values(
        ArgsRow{"EncryptGroupBeforeUser", encrypt,
                object({{"bearer", bearer},
                        {"group_id", str("")},
                        {"user_id", str(text_of(37))},
                        {"plaintext", str("")}}),
                bad},
        ArgsRow{"EncryptPlaintextBeforeMime", encrypt,
                encrypt_args({{"data_kind", str("file")}, {"mime_type", str(type127 + "b")}},
                             str("AAAAA")),
                bad},
        ArgsRow{"EncryptLongPlaintextBeforeKind", encrypt,
                encrypt_args({{"data_kind", str("FILE")}}, str(text_of(1'398'103))), large},
        ArgsRow{"KindBeforeLongMime", encrypt,
                encrypt_args({{"data_kind", str("FILE")}, {"mime_type", str(type127 + "b")}}), bad},
        ArgsRow{"DecryptLongBearerBeforeKind", decrypt,
                object({{"bearer", str(text_of(4097))},
                        {"token", str("VEL:abc")},
                        {"data_kind", str("FILE")}}),
                large},
        ArgsRow{"DecryptEmptyBearerBeforeLongMime", decrypt,
                object({{"bearer", str("")},
                        {"token", str("VEL:abc")},
                        {"data_kind", str("file")},
                        {"mime_type", str(type127 + "b")}}),
                bad},
        ArgsRow{"FileEncryptSizeBeforeMime", file_encrypt_begin,
                object({{"bearer", bearer},
                        {"group_id", group},
                        {"user_id", user},
                        {"size", "2147483649"},
                        {"mime_type", str("application")}}),
                large},
        ArgsRow{"FileEncryptMimeBeforeLongBearer", file_encrypt_begin,
                object({{"bearer", str(text_of(4097))},
                        {"group_id", group},
                        {"user_id", user},
                        {"size", "1"},
                        {"mime_type", str("application")}}),
                bad},
        ArgsRow{"FileEncryptLongMimeBeforeEmptyBearer", file_encrypt_begin,
                object({{"bearer", str("")},
                        {"group_id", group},
                        {"user_id", user},
                        {"size", "1"},
                        {"mime_type", str(type127 + "b")}}),
                large},
        ArgsRow{"FileEncryptBearerBeforeGroup", file_encrypt_begin,
                object({{"bearer", str("a b")},
                        {"group_id", str(text_of(37))},
                        {"user_id", user},
                        {"size", "1"}}),
                bad},
        ArgsRow{"FileEncryptGroupBeforeUser", file_encrypt_begin,
                object({{"bearer", bearer},
                        {"group_id", str("")},
                        {"user_id", str(text_of(37))},
                        {"size", "1"}}),
                bad},
        ArgsRow{"FileDecryptLongMimeBeforeEmptyBearer", file_decrypt_begin,
                object({{"bearer", str("")}, {"header", header}, {"mime_type", str(text_of(128))}}),
                large},
        ArgsRow{"FileDecryptMimeBeforeLongBearer", file_decrypt_begin,
                object({{"bearer", str(text_of(4097))},
                        {"header", header},
                        {"mime_type", str("text/Plain")}}),
                bad}),
    name_of);

TEST(ParseRequestArgs, CarriesEveryFieldOfAnEncryptRequest) {
    const std::string args =
        encrypt_args({{"data_kind", str("file")}, {"mime_type", str("application/pdf")}});
    const auto request = std::get<EngineRequest>(parse_request_args(EngineOp::encrypt, args));
    const auto& fields = std::get<EncryptArgs>(request.args);
    EXPECT_EQ(fields.bearer, "eyJ.token-1");
    EXPECT_EQ(fields.group_id, "0b5d3c4e-2f1a-4c8b-9d7e-6a5b4c3d2e1f");
    EXPECT_EQ(fields.user_id, "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d");
    EXPECT_EQ(fields.plaintext, "SGVsbG8");
    EXPECT_EQ(fields.data_kind, DataKind::file);
    EXPECT_EQ(fields.mime_type, "application/pdf");
    EXPECT_EQ(fields.bearer.data(), args.data() + args.find("eyJ"));
}

TEST(ParseRequestArgs, CarriesTheFieldsOfTheOtherRecords) {
    const std::string reg_text = object({{"device_name", str("pc-1")}, {"bearer", bearer}});
    const auto reg =
        std::get<EngineRequest>(parse_request_args(EngineOp::register_device, reg_text));
    EXPECT_EQ(std::get<RegisterArgs>(reg.args).device_name, "pc-1");
    EXPECT_EQ(std::get<RegisterArgs>(reg.args).bearer, "eyJ.token-1");

    const std::string null_text = object({{"device_name", "null"}, {"bearer", bearer}});
    const auto reg_null =
        std::get<EngineRequest>(parse_request_args(EngineOp::register_device, null_text));
    EXPECT_EQ(std::get<RegisterArgs>(reg_null.args).device_name, std::nullopt);

    const std::string dec_text = object({{"bearer", bearer}, {"token", str("VEL:x")}});
    const auto dec = std::get<EngineRequest>(parse_request_args(EngineOp::decrypt, dec_text));
    EXPECT_EQ(std::get<DecryptArgs>(dec.args).token, "VEL:x");
    EXPECT_EQ(std::get<DecryptArgs>(dec.args).data_kind, DataKind::text);

    const std::string enc_file_text = file_encrypt("2147483648");
    const auto enc_file =
        std::get<EngineRequest>(parse_request_args(EngineOp::file_encrypt_begin, enc_file_text));
    EXPECT_EQ(std::get<FileEncryptArgs>(enc_file.args).size, 2'147'483'648U);
    EXPECT_EQ(std::get<FileEncryptArgs>(enc_file.args).mime_type, std::nullopt);

    const std::string dec_file_text =
        object({{"bearer", bearer}, {"header", header}, {"mime_type", str("text/plain")}});
    const auto dec_file =
        std::get<EngineRequest>(parse_request_args(EngineOp::file_decrypt_begin, dec_file_text));
    EXPECT_EQ(std::get<FileDecryptArgs>(dec_file.args).header, text_of(118, 'h'));
    EXPECT_EQ(std::get<FileDecryptArgs>(dec_file.args).mime_type, "text/plain");

    const std::string chunk_text = chunk(session, str("QUJD"), "18446744073709551615");
    const auto piece =
        std::get<EngineRequest>(parse_request_args(EngineOp::file_chunk, chunk_text));
    EXPECT_EQ(std::get<FileChunkArgs>(piece.args).index, 18'446'744'073'709'551'615U);
    EXPECT_EQ(std::get<FileChunkArgs>(piece.args).data, "QUJD");
    EXPECT_EQ(std::get<FileChunkArgs>(piece.args).session, text_of(22, 's'));

    const std::string status_text = object({{"request_id", str("agent-000000000001")}});
    const auto status =
        std::get<EngineRequest>(parse_request_args(EngineOp::get_operation_status, status_text));
    EXPECT_EQ(std::get<OperationStatusArgs>(status.args).request_id, "agent-000000000001");
}

}  // namespace
}  // namespace velmir::ipc
