// ML-KEM key generation, encapsulation and decapsulation per parameter set, and AES-256-GCM seal
// and open of one 524,288-byte file chunk (bytes per second = the chunk's throughput).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "base/aes_gcm.hpp"
#include "ipc-proto/limits.hpp"
#include "key-provider/mlkem.hpp"

namespace velmir::key_provider {
namespace {

constexpr std::size_t kChunkSize = ipc_proto::kFileChunkSize;

// Called after the timed loop, when the iteration count is final. Only plaintext counts, not the
// associated data or tag: 1,000 iterations report 524,288,000 bytes.
void count_chunks(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kChunkSize));
}

// An argument other than 768 selects MlKem1024, so a further parameter set needs a branch here as
// well as its Arg at the registration.
MlKemSuite suite_of(const benchmark::State& state) {
    return state.range(0) == 768 ? MlKemSuite::MlKem768 : MlKemSuite::MlKem1024;
}

LockedBuffer secret_key_buffer(MlKemSuite suite) {
    auto buffer = alloc_locked(mlkem_sizes(suite).secret_key);
    if (!buffer) std::abort();
    // value() gives an lvalue, so the move is what hands the locked buffer on to the caller.
    return std::move(buffer.value());
}

void BM_MlKemKeyGeneration(benchmark::State& state) {
    const MlKemSuite suite = suite_of(state);
    LockedBuffer sk = secret_key_buffer(suite);
    for (auto _ : state) {
        // Each iteration overwrites the same secret key buffer, which keeps the locked allocation
        // out of the timing.
        benchmark::DoNotOptimize(mlkem_generate_key_pair(suite, sk));
    }
}

void BM_MlKemEncapsulation(benchmark::State& state) {
    const MlKemSuite suite = suite_of(state);
    LockedBuffer sk = secret_key_buffer(suite);
    const Bytes pk = mlkem_generate_key_pair(suite, sk).value();
    for (auto _ : state) {
        benchmark::DoNotOptimize(mlkem_encapsulate(suite, pk));
    }
}

void BM_MlKemDecapsulation(benchmark::State& state) {
    const MlKemSuite suite = suite_of(state);
    LockedBuffer sk = secret_key_buffer(suite);
    const Bytes pk = mlkem_generate_key_pair(suite, sk).value();
    // Made from the same key pair as sk, so the loop times decapsulation of a matching ciphertext.
    const Bytes ct = mlkem_encapsulate(suite, pk).value().ciphertext;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mlkem_decapsulate(suite, sk.locked_secret_bytes(), ct));
    }
}

void BM_AesGcmSealChunk(benchmark::State& state) {
    const Bytes key(kAesKeySize, 0x11);
    const Bytes aad(64, 0x22);
    const Bytes chunk(kChunkSize, 0x33);
    for (auto _ : state) {
        // No nonce is passed in; it comes back with the ciphertext and tag, so the timing includes
        // obtaining it.
        benchmark::DoNotOptimize(aes_gcm_seal(key, aad, chunk));
    }
    count_chunks(state);
}

void BM_AesGcmOpenChunk(benchmark::State& state) {
    const Bytes key(kAesKeySize, 0x11);
    const Bytes aad(64, 0x22);
    // Opening needs this same key and associated data, or authentication would fail and the loop
    // would time rejections.
    const auto sealed = aes_gcm_seal(key, aad, Bytes(kChunkSize, 0x33)).value();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            aes_gcm_open(key, sealed.nonce, aad, sealed.ciphertext, sealed.tag));
    }
    count_chunks(state);
}

void BM_AesGcmOpenChunkInPlace(benchmark::State& state) {
    const Bytes key(kAesKeySize, 0x11);
    const Bytes aad(64, 0x22);
    const auto sealed = aes_gcm_seal(key, aad, Bytes(kChunkSize, 0x33)).value();
    Bytes sealed_buffer = sealed.ciphertext;
    // The in-place call takes one buffer, with the tag directly behind the ciphertext.
    sealed_buffer.insert(sealed_buffer.end(), sealed.tag.begin(), sealed.tag.end());
    Bytes buffer(sealed_buffer.size());
    for (auto _ : state) {
        state.PauseTiming();
        // The previous open changed the buffer, so the sealed bytes are restored each time, with
        // the clock paused to leave the copy out.
        buffer = sealed_buffer;
        state.ResumeTiming();
        benchmark::DoNotOptimize(aes_gcm_open_in_place(key, sealed.nonce, aad, buffer));
    }
    count_chunks(state);
}

// suite_of reads these arguments through range(0).
BENCHMARK(BM_MlKemKeyGeneration)->Arg(768)->Arg(1024);
BENCHMARK(BM_MlKemEncapsulation)->Arg(768)->Arg(1024);
BENCHMARK(BM_MlKemDecapsulation)->Arg(768)->Arg(1024);
BENCHMARK(BM_AesGcmSealChunk);
BENCHMARK(BM_AesGcmOpenChunk);
BENCHMARK(BM_AesGcmOpenChunkInPlace);

}  // namespace
}  // namespace velmir::key_provider
