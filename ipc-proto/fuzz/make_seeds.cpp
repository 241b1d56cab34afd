// Seeds for the pipe protocol's fuzz targets: one accepted request of every operation, whole and
// in the request target's "operation byte, then args" form, and chunk batch frames both ways.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "chunk_batch_frames.hpp"
#include "ipc-proto/chunk_batch.hpp"
#include "ipc-proto/engine_op.hpp"
#include "ipc-proto/limits.hpp"
#include "ipc-proto/reply.hpp"
#include "ipc-proto/reply_read.hpp"
#include "ipc-proto/request.hpp"
#include "seed_writer.hpp"

namespace {

using namespace velmir::ipc_proto;
using velmir::fuzz::SeedWriter;

constexpr std::string_view kBearer = R"("bearer":"eyJhbGciOiJFUzI1NiJ9.e30.c2ln")";
constexpr std::string_view kGroupAndUser =
    R"("group_id":"0b5d3c4e-2f1a-4c8b-9d7e-6a5b4c3d2e1f","user_id":"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d")";

std::string with_bearer(std::string_view rest) {
    return "{" + std::string(kBearer) + (rest.empty() ? "" : ",") + std::string(rest) + "}";
}

// Accepted args of the operation; the richest form where fields are optional.
std::string args_of(EngineOp op) {
    const std::string session = std::string(R"("session":")") + std::string(22, 's') + "\"";
    switch (op) {
        case EngineOp::get_status:
        case EngineOp::create_identity:
        case EngineOp::diagnose:
            return "{}";
        case EngineOp::register_device:
            return with_bearer("\"device_name\":\"J\xC3\xBCrgen's PC\"");
        case EngineOp::reset_identity:
            return R"({"confirm":true})";
        case EngineOp::encrypt:
            return with_bearer(
                std::string(kGroupAndUser) +
                R"(,"plaintext":"SGVsbG8","data_kind":"file","mime_type":"text/plain")");
        case EngineOp::decrypt:
            return with_bearer(R"("token":"VEL:1:AAAA","mime_type":null)");
        case EngineOp::get_operation_status:
            return R"({"request_id":"agent-0001"})";
        case EngineOp::file_encrypt_begin:
            return with_bearer(std::string(kGroupAndUser) +
                               R"(,"size":1048577,"mime_type":"application/pdf")");
        case EngineOp::file_decrypt_begin:
            return with_bearer(R"("header":")" + std::string(118, 'h') + "\"");
        case EngineOp::file_chunk:
            return "{" + session + R"(,"index":1,"data":"AAECAwQ")" + "}";
        case EngineOp::file_close:
            return "{" + session + "}";
    }
    return "{}";
}

void request_seeds(const SeedWriter& out) {
    for (std::size_t i = 0; i < kEngineOpCount; ++i) {
        const auto op = static_cast<EngineOp>(i);
        const std::string name(engine_op_name(op));
        const std::string args = args_of(op);
        const std::string whole = R"({"v":1,"id":"agent-)" + std::to_string(1000 + i) +
                                  R"(","op":")" + name + R"(","args":)" + args + "}";
        SeedWriter::require(parse_request(whole).ok(), whole);
        out.write("fuzz_parse_request", name, whole);
        // The target wraps everything after the first byte as the args of operation byte % 12.
        out.write("fuzz_parse_request", name + "-args",
                  std::string(1, static_cast<char>(i)) + args);
    }
}

// Batch requests of one, three and eight inputs, and a reply of two outputs.
void batch_seeds(const SeedWriter& out) {
    struct Batch {
        const char* name;
        std::size_t count;
        std::size_t length;
        std::uint64_t first_index;
    };
    for (const Batch& b :
         {Batch{"one", 1, 356, 0}, Batch{"three", 3, 100, 1}, Batch{"eight", 8, 40, 7}}) {
        SessionId id{};
        id.bytes.fill(static_cast<std::uint8_t>(b.count));
        const std::vector<std::uint8_t> input(b.length, 0x5A);
        const std::vector<std::span<const std::uint8_t>> inputs(b.count, input);
        const auto frame = encode_chunk_batch_request(id, b.first_index, inputs);
        SeedWriter::require(frame.has_value(), b.name);
        const auto payload = frame->payload();
        SeedWriter::require(decode_chunk_batch_request(payload).has_value(), b.name);
        out.write("fuzz_chunk_batch", b.name, payload);
    }
    const std::vector<std::uint8_t> output(40, 0xC3);
    const std::array<std::span<const std::uint8_t>, 2> outputs{output, output};
    const auto reply = encode_chunk_batch_reply(outputs, true);
    SeedWriter::require(reply.has_value() && decode_chunk_batch_reply(reply->payload()).has_value(),
                        "reply");
    out.write("fuzz_chunk_batch", "reply", reply->payload());
}

// Replies as the engine writes them: one of every result and a refusal with a retry time, whole
// and in the reply target's "any byte, then the result" form.
void reply_seeds(const SeedWriter& out) {
    const std::string device = "dvc_" + std::string(43, 'd');
    const std::string session(22, 's');
    const std::vector<std::uint8_t> bytes(88, 0xA5);
    struct Seed {
        const char* name;
        OpResult result;
    };
    const Seed seeds[] = {
        {"status", StatusResult{"0.3.2", RegistrationState::ready, device, "ML-KEM-1024",
                                "os_store", "0a1b-2c3d-4e5f-6a7b", 1'900'000'000, true, true}},
        {"registration", RegistrationResult{RegistrationState::registered_pending, device,
                                            "J\xC3\xBCrgen's \"PC\""}},
        {"identity", IdentityResult{RegistrationState::unregistered, device}},
        {"encryption", EncryptionResult{"VEL:1:AAAA:BBBB:CCCC:DDDD:EEEE"}},
        {"decryption", DecryptionResult{bytes, "0b5d3c4e-2f1a-4c8b-9d7e-6a5b4c3d2e1f",
                                        "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", 3}},
        {"operation-status", OperationStatusResult{OperationStatus::failed, ErrorCode::denied}},
        {"file-encrypt-start", FileEncryptStartResult{session, bytes, 2}},
        {"file-decrypt-start",
         FileDecryptStartResult{session, "0b5d3c4e-2f1a-4c8b-9d7e-6a5b4c3d2e1f",
                                "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", 3, 1'048'577, 3}},
        {"chunk", ChunkResult{bytes, true}},
        {"close", CloseResult{}},
    };
    for (const Seed& seed : seeds) {
        const ReplyWrite written =
            serialize_reply(SuccessReply{"agent-000000000001", seed.result}, reply_limit(true));
        SeedWriter::require(written.ok(), seed.name);
        const auto payload = written.value().payload();
        const auto result = read_reply(payload);
        SeedWriter::require(result.ok(), seed.name);
        out.write("fuzz_read_reply", seed.name, payload);
        out.write("fuzz_read_reply", std::string(seed.name) + "-result",
                  "r" + std::string(*result));
    }
    out.write("fuzz_read_reply", "latency",
              R"(r{"token":"VEL:1","latency":[{"step":"dns","us":12},{"step":"crypto","us":0}]})");
    const ReplyWrite refused = build_error_reply("agent-000000000001", ErrorCode::rate_limited,
                                                 error_code_message(ErrorCode::rate_limited), 30);
    SeedWriter::require(refused.ok(), "refusal");
    out.write("fuzz_read_reply", "refusal", refused.value().payload());
}

}  // namespace

int main(int argc, char** argv) {
    const SeedWriter out(argc, argv);
    request_seeds(out);
    batch_seeds(out);
    reply_seeds(out);
    return 0;
}
