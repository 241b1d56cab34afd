#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ipc-proto/limits.hpp"
#include "ipc-proto/reply.hpp"
#include "reply_bytes.hpp"
#include "row_name.hpp"

namespace velmir::ipc_proto {
namespace {

using velmir::ipc_proto::PrintTo;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// 0xFB 0xFF 0xFF encodes as "-___": the two characters where base64url differs from base64.
const std::vector<std::uint8_t> header_bytes = [] {
    std::vector<std::uint8_t> bytes(88, 0xFF);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        bytes[i] = 0xFB;
    }
    return bytes;
}();

struct ResultRow {
    const char* name;
    OpResult result;
    std::string result_json;  // the object after "result":
};

class ResultShapes : public ::testing::TestWithParam<ResultRow> {};

TEST_P(ResultShapes, HaveTheirKeysInOrder) {
    const ResultRow& row = GetParam();
    const std::string json =
        reply_json(serialize_reply(SuccessReply{"req-0001", row.result}, kHostReplyLimit));
    EXPECT_EQ(json, R"({"v":1,"id":"req-0001","ok":true,"result":)" + row.result_json + "}");
}

const std::string fingerprint = "0a1b-2c3d-4e5f-6a7b";
const std::string device = "dvc_" + std::string(43, 'd');

INSTANTIATE_TEST_SUITE_P(
    Variants, ResultShapes,
    ::testing::Values(
        ResultRow{
            "StatusWithoutIdentity",
            StatusResult{"0.3.2", RegistrationState::no_identity, {}, {}, {}, {}, {}, true, false},
            R"({"engine_version":"0.3.2","state":"no_identity","device_id":null,"suite":null,"custody":null,"key_fingerprint":null,"certificate_not_after":null,"protocol_versions":[1],"file_encryption":true,"file_batch":false,"file_decrypt_mime_type":true})"},
        ResultRow{
            "StatusWithoutCertificate",
            StatusResult{"0.3.2",
                         RegistrationState::registered_pending,
                         device,
                         "ML-KEM-1024",
                         "tpm_sealed",
                         fingerprint,
                         {},
                         false,
                         true},
            R"({"engine_version":"0.3.2","state":"registered_pending","device_id":")" + device +
                R"(","suite":"ML-KEM-1024","custody":"tpm_sealed","key_fingerprint":"0a1b-2c3d-4e5f-6a7b","certificate_not_after":null,"protocol_versions":[1],"file_encryption":false,"file_batch":true,"file_decrypt_mime_type":true})"},
        ResultRow{
            "StatusReadyWithCertificate",
            StatusResult{"0.3.2", RegistrationState::ready, device, "ML-KEM-768", "os_store",
                         fingerprint, 18'446'744'073'709'551'615U, true, true},
            R"({"engine_version":"0.3.2","state":"ready","device_id":")" + device +
                R"(","suite":"ML-KEM-768","custody":"os_store","key_fingerprint":"0a1b-2c3d-4e5f-6a7b","certificate_not_after":18446744073709551615,"protocol_versions":[1],"file_encryption":true,"file_batch":true,"file_decrypt_mime_type":true})"},
        ResultRow{"RegistrationWithoutName",
                  RegistrationResult{RegistrationState::revoked, "dvc_x", {}},
                  R"({"state":"revoked","device_id":"dvc_x","device_name":null})"},
        ResultRow{"RegistrationNameEscaped",
                  RegistrationResult{RegistrationState::degraded, "dvc_x", "Ann's \"pc\"\n"},
                  R"({"state":"degraded","device_id":"dvc_x","device_name":"Ann's \"pc\"\n"})"},
        ResultRow{"Identity", IdentityResult{RegistrationState::unregistered, "dvc_y"},
                  R"({"state":"unregistered","device_id":"dvc_y"})"},
        ResultRow{"EncryptionHasOnlyToken", EncryptionResult{"VEL:abc.def"},
                  R"({"token":"VEL:abc.def"})"},
        ResultRow{
            "Decryption",
            DecryptionResult{bytes_of("Hello"), "0b5d3c4e-2f1a-4c8b-9d7e-6a5b4c3d2e1f",
                             "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", 4'294'967'295U},
            R"({"plaintext":"SGVsbG8","group_id":"0b5d3c4e-2f1a-4c8b-9d7e-6a5b4c3d2e1f","user_id":"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d","gdek_version":4294967295})"},
        ResultRow{"OperationFailed",
                  OperationStatusResult{OperationStatus::failed, ErrorCode::denied},
                  R"({"status":"failed","category":"denied"})"},
        ResultRow{"OperationDone", OperationStatusResult{OperationStatus::done, {}},
                  R"({"status":"done","category":null})"},
        ResultRow{"OperationPending", OperationStatusResult{OperationStatus::pending, {}},
                  R"({"status":"pending","category":null})"},
        ResultRow{
            "Diagnosis",
            DiagnosisResult{
                "0.3.2", "ok", "present", "tpm_sealed", "ok", {}, "absent", "any", "locked", true},
            R"({"engine_version":"0.3.2","storage":"ok","identity":"present","identity_custody":"tpm_sealed","sealing":"ok","sealing_custody":null,"tpm":"absent","custody_policy":"any","locked_memory":"locked","reset_possible":true})"},
        ResultRow{"FileEncryptStart",
                  FileEncryptStartResult{"AAAAAAAAAAAAAAAAAAAAAA", header_bytes,
                                         18'446'744'073'709'551'615U},
                  R"({"session":"AAAAAAAAAAAAAAAAAAAAAA","header":")" +
                      [] {
                          std::string text;
                          for (int i = 0; i < 29; ++i) {
                              text += "-___";
                          }
                          return text + "-w";
                      }() +
                      R"(","chunk_size":524288,"chunks":18446744073709551615})"},
        ResultRow{
            "FileDecryptStart",
            FileDecryptStartResult{"BBBBBBBBBBBBBBBBBBBBBB", "g", "u", 7, 2'147'483'648U, 4096},
            R"({"session":"BBBBBBBBBBBBBBBBBBBBBB","group_id":"g","user_id":"u","gdek_version":7,"size":2147483648,"chunk_size":524288,"chunks":4096})"},
        ResultRow{"ChunkEmptyLast", ChunkResult{{}, true}, R"({"data":"","last":true})"},
        ResultRow{"ChunkOneByte", ChunkResult{bytes_of("f"), false},
                  R"({"data":"Zg","last":false})"},
        ResultRow{"ChunkTwoBytes", ChunkResult{bytes_of("fo"), false},
                  R"({"data":"Zm8","last":false})"},
        ResultRow{"ChunkThreeBytes", ChunkResult{bytes_of("foo"), false},
                  R"({"data":"Zm9v","last":false})"},
        ResultRow{"ChunkSixBytes", ChunkResult{bytes_of("foobar"), false},
                  R"({"data":"Zm9vYmFy","last":false})"},
        ResultRow{"Close", CloseResult{}, R"({"closed":true})"}),
    RowName{});

// An independent encoder, six bits at a time, to check long outputs against.
std::string reference_base64url(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    const std::size_t bits = bytes.size() * 8;
    for (std::size_t bit = 0; bit < bits; bit += 6) {
        unsigned value = 0;
        for (std::size_t k = 0; k < 6; ++k) {
            const std::size_t b = bit + k;
            const unsigned set = b < bits ? (unsigned{bytes[b / 8]} >> (7 - b % 8)) & 1U : 0U;
            value = value << 1 | set;
        }
        out += alphabet[value];
    }
    return out;
}

TEST(SerializeReply, LongByteFieldsCrossTheScratchAreaIntact) {
    // 3,072 bytes fill the 4,096-character scratch area exactly once; the others straddle it.
    for (std::size_t size : {3'071U, 3'072U, 3'073U, 3'074U, 6'144U, 100'000U}) {
        std::vector<std::uint8_t> data(size);
        for (std::size_t i = 0; i < size; ++i) {
            data[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
        }
        const std::string json = reply_json(
            serialize_reply(SuccessReply{"req-0001", ChunkResult{data, true}}, kHostReplyLimit));
        const std::string expected = R"({"v":1,"id":"req-0001","ok":true,"result":{"data":")" +
                                     reference_base64url(data) + R"(","last":true}})";
        EXPECT_EQ(json, expected) << size;
    }
}

constexpr std::size_t kEmptyTokenReply =
    std::string_view(R"({"v":1,"id":"req-0001","ok":true,"result":{"token":""}})").size();

// A token that makes the reply's JSON exactly `json_length` bytes.
std::string token_reply_of_length(std::size_t json_length) {
    return std::string(json_length - kEmptyTokenReply, 'T');
}

TEST(SerializeReply, LimitIsInclusiveForEachCaller) {
    for (const bool is_agent : {false, true}) {
        const std::uint64_t limit = reply_limit(is_agent);
        const std::string fits = token_reply_of_length(limit);
        const ReplyWrite at_limit =
            serialize_reply(SuccessReply{"req-0001", EncryptionResult{fits}}, limit);
        ASSERT_TRUE(at_limit.ok()) << is_agent;
        EXPECT_EQ(at_limit.value().size(), limit + kFrameLengthSize);

        const std::string over = fits + "T";
        const ReplyWrite refused =
            serialize_reply(SuccessReply{"req-0001", EncryptionResult{over}}, limit);
        ASSERT_FALSE(refused.ok()) << is_agent;
        EXPECT_EQ(refused.error(), ReplyWriteFailure::OverLimit);
    }
}

TEST(SerializeReply, EscapesCountTwiceTowardsTheLimit) {
    // 100 quotation marks in a device's name are 200 bytes on the wire: 100 more than their
    // length.
    const std::string quotes(100, '"');
    const auto named = [](std::string_view name) {
        return SuccessReply{
            "req-0001", RegistrationResult{RegistrationState::registered_pending, "dvc_1", name}};
    };
    const std::size_t unnamed = reply_json(serialize_reply(named(""), kHostReplyLimit)).size();
    const std::size_t written = reply_json(serialize_reply(named(quotes), kHostReplyLimit)).size();
    EXPECT_FALSE(serialize_reply(named(quotes), written - 1).ok());
    EXPECT_EQ(written, unnamed + 200);
}

TEST(SerializeReply, StateByteOutsideTheNamesIsWrittenAsDegraded) {
    for (const std::uint8_t stray : {std::uint8_t{6}, std::uint8_t{255}}) {
        const std::string json = reply_json(serialize_reply(
            SuccessReply{"req-0001",
                         IdentityResult{static_cast<RegistrationState>(stray), "dvc_z"}},
            kHostReplyLimit));
        EXPECT_EQ(
            json,
            R"({"v":1,"id":"req-0001","ok":true,"result":{"state":"degraded","device_id":"dvc_z"}})")
            << int{stray};
    }
}

TEST(SerializeReply, StoredOutcomesMapToStatusRecords) {
    struct Row {
        std::uint8_t outcome;
        std::optional<OperationStatus> status;
        std::optional<ErrorCode> category;
    };
    for (const Row& row :
         {Row{21, OperationStatus::pending, {}}, Row{22, OperationStatus::done, {}},
          Row{0, OperationStatus::failed, ErrorCode::bad_request},
          Row{11, OperationStatus::failed, ErrorCode::denied},
          Row{20, OperationStatus::failed, ErrorCode::engine_unavailable}, Row{23, {}, {}},
          Row{255, {}, {}}}) {
        const auto record = operation_status_of_outcome(row.outcome);
        ASSERT_EQ(record.has_value(), row.status.has_value()) << int{row.outcome};
        if (record) {
            EXPECT_EQ(record->status, *row.status);
            EXPECT_EQ(record->category, row.category);
        }
    }
}

}  // namespace
}  // namespace velmir::ipc_proto
