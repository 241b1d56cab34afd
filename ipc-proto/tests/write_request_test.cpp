// The request writers against the reader: every operation's request, written, reads back to the
// very request it was written from, and what the reader would never take is not written.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64url.hpp"
#include "ipc-proto/limits.hpp"
#include "ipc-proto/request.hpp"
#include "row_name.hpp"

namespace velmir::ipc_proto {
namespace {

using velmir::ipc_proto::PrintTo;

constexpr std::string_view kId = "agent-000000000001";
constexpr std::string_view kBearer = "eyJ.token-1";
constexpr std::string_view kGroup = "0b5d3c4e-2f1a-4c8b-9d7e-6a5b4c3d2e1f";
constexpr std::string_view kUser = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
constexpr std::string_view kSession = "AAAAAAAAAAAAAAAAAAAAAA";
const std::string kHeader(kHeaderTextLength, 'h');

std::string text_of(const SecureBytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

struct RoundTrip {
    const char* name;
    EngineRequest request;
};

class WriteThenRead : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(WriteThenRead, ReadsBackToTheSameRequest) {
    const EngineRequest& request = GetParam().request;
    const auto written = write_request(kId, request);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->capacity(), written->size());  // measured, never grown
    const std::string text = text_of(*written);
    const auto read = parse_request(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->id, kId);
    EXPECT_EQ(read->request, request) << text;
}

const std::vector<RoundTrip> kRoundTrips = {
    {"get_status", {EngineOp::get_status, NoArgs{}}},
    {"register_device", {EngineOp::register_device, RegisterArgs{kBearer, "B\xC3\xBCro-PC"}}},
    {"register_device_unnamed", {EngineOp::register_device, RegisterArgs{kBearer, std::nullopt}}},
    {"reset_identity", {EngineOp::reset_identity, NoArgs{}}},
    {"create_identity", {EngineOp::create_identity, NoArgs{}}},
    {"diagnose", {EngineOp::diagnose, NoArgs{}}},
    {"encrypt",
     {EngineOp::encrypt,
      EncryptArgs{kBearer, kGroup, kUser, "SGVsbG8", DataKind::text, std::nullopt}}},
    {"encrypt_empty_text",
     {EngineOp::encrypt, EncryptArgs{kBearer, kGroup, kUser, "", DataKind::text, std::nullopt}}},
    {"encrypt_file",
     {EngineOp::encrypt,
      EncryptArgs{kBearer, kGroup, kUser, "SGVsbG8", DataKind::file, "application/pdf"}}},
    {"encrypt_stream",
     {EngineOp::encrypt,
      EncryptArgs{kBearer, kGroup, kUser, "SGVsbG8", DataKind::stream, std::nullopt}}},
    {"decrypt",
     {EngineOp::decrypt, DecryptArgs{kBearer, "VEL:1:abc", DataKind::text, std::nullopt}}},
    {"decrypt_file",
     {EngineOp::decrypt, DecryptArgs{kBearer, "VEL:1:abc", DataKind::file, "text/plain"}}},
    {"get_operation_status",
     {EngineOp::get_operation_status, OperationStatusArgs{"agent-000000000042"}}},
    {"file_encrypt_begin",
     {EngineOp::file_encrypt_begin,
      FileEncryptArgs{kBearer, kGroup, kUser, kMaxFileSize, "image/png"}}},
    {"file_encrypt_begin_empty",
     {EngineOp::file_encrypt_begin, FileEncryptArgs{kBearer, kGroup, kUser, 0, std::nullopt}}},
    {"file_decrypt_begin",
     {EngineOp::file_decrypt_begin, FileDecryptArgs{kBearer, kHeader, std::nullopt}}},
    {"file_decrypt_begin_typed",
     {EngineOp::file_decrypt_begin, FileDecryptArgs{kBearer, kHeader, "application/zip"}}},
    {"file_chunk", {EngineOp::file_chunk, FileChunkArgs{kSession, UINT64_MAX, "-_8AQQ"}}},
    {"file_chunk_empty", {EngineOp::file_chunk, FileChunkArgs{kSession, 0, ""}}},
    {"file_close", {EngineOp::file_close, FileCloseArgs{kSession}}},
};

INSTANTIATE_TEST_SUITE_P(EveryOperation, WriteThenRead, ::testing::ValuesIn(kRoundTrips),
                         RowName{});

TEST(WriteRequest, TheTableHoldsEveryOperation) {
    std::set<EngineOp> seen;
    for (const RoundTrip& row : kRoundTrips) seen.insert(row.request.op);
    EXPECT_EQ(seen.size(), kEngineOpCount);
}

TEST(WriteRequest, MembersGoInTheOrderTheAgentSendsThem) {
    struct Row {
        EngineRequest request;
        std::string_view text;
    };
    const std::vector<Row> rows = {
        {{EngineOp::get_status, NoArgs{}},
         R"({"v":1,"id":"agent-000000000001","op":"get_status","args":{}})"},
        {{EngineOp::reset_identity, NoArgs{}},
         R"({"v":1,"id":"agent-000000000001","op":"reset_identity","args":{"confirm":true}})"},
        {{EngineOp::encrypt, EncryptArgs{"b", "g", "u", "p", DataKind::text, std::nullopt}},
         R"({"v":1,"id":"agent-000000000001","op":"encrypt","args":{"bearer":"b","group_id":"g",)"
         R"("plaintext":"p","user_id":"u"}})"},
        {{EngineOp::encrypt, EncryptArgs{"b", "g", "u", "p", DataKind::file, "a/b"}},
         R"({"v":1,"id":"agent-000000000001","op":"encrypt","args":{"bearer":"b",)"
         R"("data_kind":"file","group_id":"g","mime_type":"a/b","plaintext":"p","user_id":"u"}})"},
        {{EngineOp::file_encrypt_begin, FileEncryptArgs{"b", "g", "u", 5, "a/b"}},
         R"({"v":1,"id":"agent-000000000001","op":"file_encrypt_begin","args":{"bearer":"b",)"
         R"("group_id":"g","user_id":"u","size":5,"mime_type":"a/b"}})"},
        {{EngineOp::file_encrypt_begin, FileEncryptArgs{"b", "g", "u", 0, std::nullopt}},
         R"({"v":1,"id":"agent-000000000001","op":"file_encrypt_begin","args":{"bearer":"b",)"
         R"("group_id":"g","user_id":"u","size":0}})"},
        {{EngineOp::file_decrypt_begin, FileDecryptArgs{"b", "h", "a/b"}},
         R"({"v":1,"id":"agent-000000000001","op":"file_decrypt_begin","args":{"bearer":"b",)"
         R"("header":"h","mime_type":"a/b"}})"},
        {{EngineOp::file_chunk, FileChunkArgs{"s", 7, "d"}},
         R"({"v":1,"id":"agent-000000000001","op":"file_chunk","args":{"session":"s","index":7,)"
         R"("data":"d"}})"},
    };
    for (const Row& row : rows) {
        const auto written = write_request(kId, row.request);
        ASSERT_TRUE(written) << row.text;
        EXPECT_EQ(text_of(*written), row.text);
    }
}

TEST(WriteRequest, AChunksBytesAreWrittenAsTheirText) {
    const std::vector<std::uint8_t> data{0xFB, 0xFF, 0x00, 0x41};
    const auto written = write_chunk_request(kId, FileChunkBytes{kSession, 7, data});
    ASSERT_TRUE(written);
    EXPECT_EQ(written->capacity(), written->size());
    const std::string text = text_of(*written);
    EXPECT_EQ(text, R"({"v":1,"id":"agent-000000000001","op":"file_chunk","args":{)"
                    R"("session":"AAAAAAAAAAAAAAAAAAAAAA","index":7,"data":"-_8AQQ"}})");
    const std::string encoded = crypto_base64url_encode(data);
    const auto read = parse_request(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->request,
              (EngineRequest{EngineOp::file_chunk, FileChunkArgs{kSession, 7, encoded}}));
    const auto by_text =
        write_request(kId, {EngineOp::file_chunk, FileChunkArgs{kSession, 7, encoded}});
    ASSERT_TRUE(by_text);
    EXPECT_EQ(text_of(*by_text), text);
}

// The writer checks no field rule: what the rules refuse reaches the engine, which refuses it
// with its own code.
TEST(WriteRequest, ARequestTheRulesRefuseIsStillWritten) {
    const auto written = write_request(
        kId, {EngineOp::encrypt, EncryptArgs{"", kGroup, kUser, "", DataKind::text, std::nullopt}});
    ASSERT_TRUE(written);
    const std::string text = text_of(*written);
    const auto read = parse_request(text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, ErrorCode::bad_request);
    EXPECT_EQ(read.error().id, kId);
}

TEST(WriteRequest, WhatTheReaderNeverTakesIsNotWritten) {
    struct Row {
        const char* name;
        std::string_view id;
        EngineRequest request;
        RequestWriteFailure failure;
    };
    const auto escape = RequestWriteFailure::NeedsEscape;
    const auto wrong = RequestWriteFailure::WrongArgs;
    const std::vector<Row> rows = {
        {"quote in the id", "agent-\"0001", {EngineOp::get_status, NoArgs{}}, escape},
        {"quote in the bearer",
         kId,
         {EngineOp::register_device, RegisterArgs{"a\"b", std::nullopt}},
         escape},
        {"backslash in a name",
         kId,
         {EngineOp::register_device, RegisterArgs{kBearer, "a\\b"}},
         escape},
        {"line feed in a token",
         kId,
         {EngineOp::decrypt, DecryptArgs{kBearer, "VEL:\n", DataKind::text, std::nullopt}},
         escape},
        {"tab in a text",
         kId,
         {EngineOp::encrypt,
          EncryptArgs{kBearer, kGroup, kUser, "a\tb", DataKind::text, std::nullopt}},
         escape},
        {"control byte in a media type",
         kId,
         {EngineOp::file_decrypt_begin,
          FileDecryptArgs{kBearer, kHeader, std::string_view("\x01")}},
         escape},
        {"invalid UTF-8 in a group",
         kId,
         {EngineOp::file_encrypt_begin,
          FileEncryptArgs{kBearer, "\xC3\x28", kUser, 1, std::nullopt}},
         escape},
        {"a session cut in a surrogate",
         kId,
         {EngineOp::file_close, FileCloseArgs{"\xED\xA0\x80"}},
         escape},
        {"encrypt without its args", kId, {EngineOp::encrypt, NoArgs{}}, wrong},
        {"get_status with args",
         kId,
         {EngineOp::get_status, RegisterArgs{kBearer, std::nullopt}},
         wrong},
        {"a chunk closed", kId, {EngineOp::file_chunk, FileCloseArgs{kSession}}, wrong},
        {"reset with a chunk",
         kId,
         {EngineOp::reset_identity, FileChunkArgs{kSession, 0, ""}},
         wrong},
    };
    for (const Row& row : rows) {
        const auto written = write_request(row.id, row.request);
        ASSERT_FALSE(written) << row.name;
        EXPECT_EQ(written.error(), row.failure) << row.name;
    }
    // Text beyond ASCII, and DEL, need no escape.
    EXPECT_TRUE(write_request(kId, {EngineOp::register_device,
                                    RegisterArgs{kBearer, "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80"}}));
    EXPECT_TRUE(write_request(kId, {EngineOp::register_device, RegisterArgs{kBearer, "\x7F"}}));
    EXPECT_EQ(write_chunk_request(kId, FileChunkBytes{"AAAA\"AAAA", 0, {}}).error(), escape);
}

}  // namespace
}  // namespace velmir::ipc_proto
