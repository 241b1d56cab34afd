// The pipe protocol's cost per byte: checking the largest encrypt request the engine accepts and
// writing the largest replies it sends to the agent; and its cost per message on the common small
// ones: a status request, a short text's encrypt request, and a refusal read back by a caller.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/bearer.hpp"
#include "ipc-proto/limits.hpp"
#include "ipc-proto/reply.hpp"
#include "ipc-proto/reply_read.hpp"
#include "ipc-proto/request.hpp"

namespace {

using namespace velmir::ipc_proto;

std::string base64url_text(std::size_t length) {
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text(length, 'A');
    for (std::size_t i = 0; i < length; ++i) {
        text[i] = alphabet[(i * 37 + i / 64) % alphabet.size()];
    }
    return text;
}

// Every field at its largest: a 4,096-byte bearer and 1,398,102 characters of plaintext.
std::string largest_encrypt_request() {
    return R"({"v":1,"id":"agent-000000000001","op":"encrypt","args":{"bearer":")" +
           std::string(velmir::kPipeBearerLimit, 'b') +
           R"(","group_id":"0b5d3c4e-2f1a-4c8b-9d7e-6a5b4c3d2e1f","user_id":"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d","plaintext":")" +
           base64url_text(kMaxBase64urlTextLength) + R"("}})";
}

// Checks one request again and again.
void parse_repeatedly(benchmark::State& state, const std::string& payload) {
    for (auto _ : state) {
        RequestParse parsed = parse_request(payload);
        benchmark::DoNotOptimize(parsed);
        if (!parsed.ok()) {
            state.SkipWithError("the request was refused");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}

void parse_largest_encrypt(benchmark::State& state) {
    parse_repeatedly(state, largest_encrypt_request());
}
BENCHMARK(parse_largest_encrypt);

void parse_status_request(benchmark::State& state) {
    parse_repeatedly(state, R"({"v":1,"id":"agent-000000000001","op":"get_status","args":{}})");
}
BENCHMARK(parse_status_request);

// A short text as the agent sends it: a bearer of a usual size and 96 characters of plaintext.
void parse_small_encrypt(benchmark::State& state) {
    parse_repeatedly(
        state, R"({"v":1,"id":"agent-000000000001","op":"encrypt","args":{"bearer":")" +
                   std::string(900, 'b') +
                   R"(","group_id":"0b5d3c4e-2f1a-4c8b-9d7e-6a5b4c3d2e1f","plaintext":")" +
                   base64url_text(96) + R"(","user_id":"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d"}})");
}
BENCHMARK(parse_small_encrypt);

// A refusal as the engine writes it, read back on the caller's side.
void read_refusal_reply(benchmark::State& state) {
    const std::string reply =
        R"({"v":1,"id":"agent-000000000001","ok":false,"error":{"code":"rate_limited","message":"too many requests","retry_after_seconds":30}})";
    const std::span<const std::uint8_t> payload(reinterpret_cast<const std::uint8_t*>(reply.data()),
                                                reply.size());
    for (auto _ : state) {
        auto read = read_reply(payload);
        benchmark::DoNotOptimize(read);
        if (read.ok()) {
            state.SkipWithError("the refusal was read as a success");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reply.size()));
}
BENCHMARK(read_refusal_reply);

// Writes the agent's reply frame again and again, counting the frame's bytes.
void write_reply_repeatedly(benchmark::State& state, const SuccessReply& reply) {
    std::size_t written = 0;
    for (auto _ : state) {
        ReplyWrite frame = serialize_reply(reply, reply_limit(true));
        written = frame.value().size();
        benchmark::DoNotOptimize(frame);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(written));
}

// The decryption of the largest text: 1,048,576 bytes written as base64url.
void write_largest_decrypt_reply(benchmark::State& state) {
    std::vector<std::uint8_t> plaintext(1'048'576);
    for (std::size_t i = 0; i < plaintext.size(); ++i) {
        plaintext[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }
    const SuccessReply reply{"agent-000000000001",
                             DecryptionResult{plaintext, "0b5d3c4e-2f1a-4c8b-9d7e-6a5b4c3d2e1f",
                                              "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", 1}};
    write_reply_repeatedly(state, reply);
}
BENCHMARK(write_largest_decrypt_reply);

// The largest text token, written through the string escaping.
void write_largest_encrypt_reply(benchmark::State& state) {
    const std::string token = "VEL:" + base64url_text(kMaxTokenLength - 4);
    const SuccessReply reply{"agent-000000000001", EncryptionResult{token}};
    write_reply_repeatedly(state, reply);
}
BENCHMARK(write_largest_encrypt_reply);

}  // namespace
