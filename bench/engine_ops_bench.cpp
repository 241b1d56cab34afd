// The engine's own work on data, each figure beside the anchor it is judged against, measured in
// the same run:
// - a 1 MiB text sealed into a token and opened again, the group key already in hand, beside one
//   AES-256-GCM pass plus one base64url pass over the same bytes; and the encryption as the
//   engine runs it, from the request's base64url text to the token;
// - the engine's whole work on a 1 MiB text that the caller waits for, but the gateway exchange
//   (a fixed cost per request, measured below): the request frame's JSON parsed, the text sealed
//   into its token (or the token opened), and the reply frame written, each round timed beside one
//   round of its anchor (one AES-256-GCM pass plus one base64url pass over the same bytes),
//   interleaved, reported as the best and median of each and their ratios. The item id (a
//   SHA-256 over the body) is not in these rows: an encryption works it out on its report thread
//   after the reply, a decryption on a thread of its own while the identity, certificate and TLS
//   connection are made ready, waiting for it only when the envelope request is written. Its own
//   row (TextItemId1MiB) stands beside the same anchor; the caller waits for it only by as much
//   as it outlasts that preparation, whose whole exchange TextEncryptThroughTheGateway times;
// - file chunks of 524,288 bytes through a session (table lock, chunk rules, AES-256-GCM), beside
//   `openssl speed -evp aes-256-gcm` at the same block size;
// - one text encryption end to end (identity, certificate, a new TLS connection to the test
//   gateway on loopback, envelope, token), p50 and p95 over repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/aes_gcm.hpp"
#include "base/base64url.hpp"
#include "device/operation_context.hpp"
#include "engine/allocator_tuning.hpp"
#include "engine/trusted_kms_keys.hpp"
#include "ipc-proto/limits.hpp"
#include "ipc-proto/reply.hpp"
#include "ipc-proto/request.hpp"
#include "key-provider/custody.hpp"
#include "key-provider/locked_buffer.hpp"
#include "platform/os_key_store.hpp"
#include "serve/dispatch.hpp"
#include "sessions/file_sessions.hpp"
#include "state/engine_state.hpp"
#include "test_gateway.hpp"
#include "text/text_operations.hpp"
#include "text/text_token.hpp"

namespace {

using namespace velmir;
using engine::CallerKey;

// The allocator set as the engine program sets it before it serves: without it every megabyte
// buffer is a fresh mapping, and its page faults outweigh the work the figures are about.
const bool kAllocatorTuned = (engine::tune_allocator(), true);

constexpr std::size_t kTextSize = 1 << 20;
constexpr std::size_t kChunk = ipc_proto::kFileChunkSize;
constexpr CallerKey kAgent{1000, true};
constexpr const char* kGroup = "0d9c7f8e-1b2a-4c3d-8e4f-5a6b7c8d9e0f";
constexpr const char* kUser = "00010203-0405-0607-0809-0a0b0c0d0e0f";

const Bytes& group_key() {
    static const Bytes key(32, 0x42);
    return key;
}

const Bytes& text() {
    static const Bytes bytes = [] {
        Bytes b(kTextSize);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 131);
        return b;
    }();
    return bytes;
}

const Uuid kGroupBytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const Uuid kUserBytes{16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

// ---- text

// The token only: its item id is worked out later, off the caller's path.
void BM_TextSealToken1MiB(benchmark::State& state) {
    for (auto _ : state) {
        auto token = engine::seal_text_token(group_key(), 7, kGroupBytes, kUserBytes, text());
        benchmark::DoNotOptimize(token.value().token.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kTextSize));
}

// What the engine's encryption does once the envelope is in hand: the request's base64url text
// decoded into wiped memory, then sealed into a token.
void BM_TextEncryptFromRequestText1MiB(benchmark::State& state) {
    const std::string request_text = crypto_base64url_encode(text());
    for (auto _ : state) {
        auto plaintext = crypto_base64url_decode_secure(request_text);
        auto token = engine::seal_text_token(group_key(), 7, kGroupBytes, kUserBytes, *plaintext);
        benchmark::DoNotOptimize(token.value().token.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kTextSize));
}

void BM_TextOpenToken1MiB(benchmark::State& state) {
    const std::string token =
        engine::seal_text_token(group_key(), 7, kGroupBytes, kUserBytes, text()).value().token;
    for (auto _ : state) {
        auto parsed = engine::parse_token(token);
        auto plaintext = engine::open_text_token(group_key(), parsed.value());
        benchmark::DoNotOptimize(plaintext.value().data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kTextSize));
}

// The anchor: one AES-256-GCM seal and one base64url encoding of the same megabyte.
void BM_AnchorAesGcmPlusBase64url1MiB(benchmark::State& state) {
    for (auto _ : state) {
        auto sealed = aes_gcm_seal(group_key(), {}, text());
        const std::string encoded = crypto_base64url_encode(sealed.value().ciphertext);
        benchmark::DoNotOptimize(encoded.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kTextSize));
}

// The anchor of opening: one base64url decoding and one AES-256-GCM open.
void BM_AnchorBase64urlPlusAesGcmOpen1MiB(benchmark::State& state) {
    auto sealed = aes_gcm_seal(group_key(), {}, text());
    const std::string encoded = crypto_base64url_encode(sealed.value().ciphertext);
    for (auto _ : state) {
        auto decoded = crypto_base64url_decode(encoded);
        auto opened =
            aes_gcm_open(group_key(), sealed.value().nonce, {}, *decoded, sealed.value().tag);
        benchmark::DoNotOptimize(opened.value().data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kTextSize));
}

// Each round times one pass of `anchor` and one of `work`, one after the other, so that both see
// the same state of the machine; the best and median of each and their ratios go to counters.
template <class Anchor, class Work>
void interleaved_rounds(benchmark::State& state, Anchor&& anchor, Work&& work) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> anchor_us;
    std::vector<double> work_us;
    const auto time = [](auto&& run) {
        const auto start = Clock::now();
        run();
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    };
    for (auto _ : state) {
        anchor_us.push_back(time(anchor));
        work_us.push_back(time(work));
    }
    const auto best = [](std::vector<double> v) { return *std::min_element(v.begin(), v.end()); };
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["anchor_best_us"] = best(anchor_us);
    state.counters["anchor_median_us"] = median(anchor_us);
    state.counters["engine_best_us"] = best(work_us);
    state.counters["engine_median_us"] = median(work_us);
    state.counters["ratio_best"] = best(work_us) / best(anchor_us);
    state.counters["ratio_median"] = median(work_us) / median(anchor_us);
}

std::string encrypt_request_text() {
    return R"({"v":1,"id":"agent-000000000001","op":"encrypt","args":{"bearer":"b","group_id":")" +
           std::string(kGroup) + R"(","user_id":")" + kUser + R"(","plaintext":")" +
           crypto_base64url_encode(text()) + R"("}})";
}

std::string decrypt_request_text() {
    return R"({"v":1,"id":"agent-000000000001","op":"decrypt","args":{"bearer":"b","token":")" +
           engine::seal_text_token(group_key(), 7, kGroupBytes, kUserBytes, text()).value().token +
           R"("}})";
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What the engine does with an encryption request once the envelope is in hand, in its order:
// the request parsed, the text's length checked and decoded into wiped memory, the token sealed,
// the reply written. The token is named on the report thread, after the reply.
void BM_TextEncryptRequestToReply1MiB(benchmark::State& state) {
    const std::string request = encrypt_request_text();
    interleaved_rounds(
        state,
        [] {
            auto sealed = aes_gcm_seal(group_key(), {}, text());
            const std::string encoded = crypto_base64url_encode(sealed.value().ciphertext);
            benchmark::DoNotOptimize(encoded.data());
        },
        [&] {
            const auto parsed = ipc_proto::parse_request(bytes_of(request));
            const auto& args = std::get<ipc_proto::EncryptArgs>(parsed.value().request.args);
            if (engine::base64url_length_decoded(args.plaintext.size()) > engine::kAgentTextLimit) {
                throw std::runtime_error("the text is over the limit");
            }
            const auto plaintext = crypto_base64url_decode_secure(args.plaintext);
            auto sealed =
                engine::seal_text_token(group_key(), 7, kGroupBytes, kUserBytes, *plaintext);
            auto reply = ipc_proto::serialize_reply(
                {parsed.value().id, ipc_proto::EncryptionResult{sealed.value().token}},
                ipc_proto::reply_limit(true));
            benchmark::DoNotOptimize(reply.value().bytes().data());
        });
}

// One round of the opening's anchor: one base64url decoding and one AES-256-GCM open.
struct OpenAnchor {
    AesGcmSealed sealed = aes_gcm_seal(group_key(), {}, text()).value();
    std::string encoded = crypto_base64url_encode(sealed.ciphertext);

    void operator()() const {
        auto decoded = crypto_base64url_decode(encoded);
        auto opened = aes_gcm_open(group_key(), sealed.nonce, {}, *decoded, sealed.tag);
        benchmark::DoNotOptimize(opened.value().data());
    }
};

// The same for a decryption request: the token parsed, opened, and the plaintext written into the
// reply. Its naming overlaps the gateway exchange and has its own row below.
void BM_TextDecryptRequestToReply1MiB(benchmark::State& state) {
    const std::string request = decrypt_request_text();
    const OpenAnchor anchor;
    interleaved_rounds(state, anchor, [&] {
        const auto parsed = ipc_proto::parse_request(bytes_of(request));
        const auto& args = std::get<ipc_proto::DecryptArgs>(parsed.value().request.args);
        auto token = engine::parse_token(args.token);
        auto opened = engine::open_text_token(group_key(), token.value());
        const std::string group = token->group_id.text();
        const std::string user = token->user_id.text();
        auto reply = ipc_proto::serialize_reply(
            {parsed.value().id,
             ipc_proto::DecryptionResult{opened.value(), group, user, token->gdek_version}},
            ipc_proto::reply_limit(true));
        benchmark::DoNotOptimize(reply.value().bytes().data());
    });
}

// The item id of a 1 MiB token alone, beside the opening's anchor: what a decryption works out
// beside its gateway preparation, and an encryption on its report thread.
void BM_TextItemId1MiB(benchmark::State& state) {
    const auto token =
        engine::parse_token(
            engine::seal_text_token(group_key(), 7, kGroupBytes, kUserBytes, text()).value().token)
            .value();
    const OpenAnchor anchor;
    interleaved_rounds(state, anchor, [&] {
        const auto item_id = engine::text_item_id(token);
        benchmark::DoNotOptimize(item_id->data());
    });
}

// ---- file chunks

constexpr std::uint64_t kChunksPerFile = 64;

key_provider::LockedBuffer file_key() {
    auto key = key_provider::alloc_locked(32);
    std::fill(key.value().data(), key.value().data() + 32, 0x24);
    return std::move(key).value();
}

ipc_proto::SessionId open_session(engine::FileSessionTable& table,
                                  engine::FileDirection direction) {
    engine::FileHeaderFields header;
    header.size = kChunksPerFile * kChunk;
    std::lock_guard lock(table.mutex);
    return engine::create_file_session(table, kAgent, direction, header, file_key(),
                                       std::chrono::steady_clock::now())
        .value();
}

// The chunks of one file, sealed once for the decryption runs.
const std::vector<Bytes>& sealed_chunks() {
    static const std::vector<Bytes> chunks = [] {
        engine::FileSessionTable table;
        const ipc_proto::SessionId id = open_session(table, engine::FileDirection::Encrypt);
        const Bytes plaintext(kChunk, 0x61);
        std::vector<Bytes> out;
        for (std::uint64_t i = 0; i < kChunksPerFile; ++i) {
            Bytes sealed(kChunk + ipc_proto::kChunkSealOverhead);
            std::lock_guard lock(table.mutex);
            (void)engine::process_file_chunk_into(table, kAgent, id, i, plaintext, sealed,
                                                  std::chrono::steady_clock::now());
            out.push_back(std::move(sealed));
        }
        return out;
    }();
    return chunks;
}

void run_chunks(benchmark::State& state, engine::FileDirection direction) {
    const bool encrypting = direction == engine::FileDirection::Encrypt;
    const Bytes plaintext(kChunk, 0x61);
    const auto& sealed = sealed_chunks();
    Bytes out(encrypting ? kChunk + ipc_proto::kChunkSealOverhead : kChunk);
    engine::FileSessionTable table;
    ipc_proto::SessionId id = open_session(table, direction);
    std::uint64_t index = 0;
    for (auto _ : state) {
        std::lock_guard lock(table.mutex);
        const ByteView input = encrypting ? ByteView(plaintext) : ByteView(sealed[index]);
        auto done = engine::process_file_chunk_into(table, kAgent, id, index, input, out,
                                                    std::chrono::steady_clock::now());
        if (!done) {
            state.SkipWithError("chunk refused");
            return;
        }
        if (++index == kChunksPerFile) {
            state.PauseTiming();
            index = 0;
            table.mutex.unlock();
            id = open_session(table, direction);
            table.mutex.lock();
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kChunk));
}

void BM_FileChunkEncrypt(benchmark::State& state) {
    run_chunks(state, engine::FileDirection::Encrypt);
}

void BM_FileChunkDecrypt(benchmark::State& state) {
    run_chunks(state, engine::FileDirection::Decrypt);
}

// The anchor: the openssl program's own AES-256-GCM figure at the chunk size, in bytes per second.
void BM_AnchorOpensslSpeedAes256Gcm(benchmark::State& state) {
    double bytes_per_second = 0;
    for (auto _ : state) {
        FILE* pipe =
            ::popen("openssl speed -evp aes-256-gcm -bytes 524288 -seconds 3 -mr 2>/dev/null", "r");
        if (pipe == nullptr) {
            state.SkipWithError("openssl speed did not run");
            return;
        }
        char line[256];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            const std::string text(line);
            if (text.rfind("+F:", 0) == 0) {
                bytes_per_second = std::stod(text.substr(text.rfind(':') + 1));
            }
        }
        ::pclose(pipe);
    }
    state.counters["bytes_per_second"] = bytes_per_second;
}

// ---- one encryption through the gateway

test::TestGateway& gateway() {
    static test::TestGateway instance;
    return instance;
}

class BenchEngine {
  public:
    BenchEngine() {
        folder_ =
            std::filesystem::temp_directory_path() / ("velmir-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
        engine::EngineSettings settings;
        settings.data_folder = (folder_ / "identity").string();
        settings.gateway = engine::GatewaySettings{gateway().url(), {test::TestGateway::pin()}};
        settings.trusted_kms_keys = engine::parse_trusted_kms_keys();
        settings.log = std::make_shared<Silent>();
        state_ = std::make_unique<engine::EngineState>(std::move(settings));
        const std::string store = (folder_ / "key-store").string();
        state_->custody_factory =
            [store]() -> key_provider::KeyResult<std::unique_ptr<key_provider::CustodyProvider>> {
            return key_provider::make_os_store_custody(platform::make_account_key_store(store));
        };
        gateway().call({{"op", "group"}, {"groupId", kGroup}, {"projectId", "bench"}});
        auto created = run({ipc_proto::EngineOp::create_identity, ipc_proto::NoArgs{}});
        const std::string device(std::get<ipc_proto::IdentityResult>(created.value()).device_id);
        (void)run(
            {ipc_proto::EngineOp::register_device, ipc_proto::RegisterArgs{"bench", std::nullopt}});
        gateway().call({{"op", "approve"}, {"groupId", kGroup}, {"deviceId", device}});
        if (!encrypt().ok()) throw std::runtime_error("the first encryption failed");
    }
    ~BenchEngine() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    engine::OpOutcome encrypt() {
        return run({ipc_proto::EngineOp::encrypt,
                    ipc_proto::EncryptArgs{"bench", kGroup, kUser, "aGVsbG8sIGdyb3Vw",
                                           ipc_proto::DataKind::text, std::nullopt}});
    }

  private:
    struct Silent final : platform::EngineLog {
        void log(const platform::LogRecord&) noexcept override {}
    };

    engine::OpOutcome run(const ipc_proto::EngineRequest& request) {
        return engine::run_engine_op(*state_, kAgent, request,
                                     std::chrono::steady_clock::now() + std::chrono::seconds{15});
    }

    std::filesystem::path folder_;
    std::unique_ptr<engine::EngineState> state_;
};

BenchEngine& bench_engine() {
    static BenchEngine instance;
    return instance;
}

void BM_TextEncryptThroughTheGateway(benchmark::State& state) {
    BenchEngine& engine = bench_engine();
    for (auto _ : state) {
        if (!engine.encrypt().ok()) {
            state.SkipWithError("encryption failed");
            return;
        }
    }
}

double percentile(const std::vector<double>& values, double fraction) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1))];
}

}  // namespace

BENCHMARK(BM_AnchorAesGcmPlusBase64url1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextSealToken1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextEncryptFromRequestText1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnchorBase64urlPlusAesGcmOpen1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextOpenToken1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextEncryptRequestToReply1MiB)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextDecryptRequestToReply1MiB)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextItemId1MiB)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnchorOpensslSpeedAes256Gcm)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileChunkEncrypt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FileChunkDecrypt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextEncryptThroughTheGateway)
    ->Iterations(1)
    ->Repetitions(200)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p50", [](const std::vector<double>& v) { return percentile(v, 0.50); })
    ->ComputeStatistics("p95", [](const std::vector<double>& v) { return percentile(v, 0.95); });
