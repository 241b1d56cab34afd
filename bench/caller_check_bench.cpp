// What the engine's check of a caller costs, piece by piece: the questions about the process at
// the other end of a socket, and the code signature of its program file, checked in full and
// once remembered. The program checked is the signed benchmark caller of this build.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/hex.hpp"
#include "platform/code_signature.hpp"
#include "platform/peer_process.hpp"

namespace velmir::platform {
namespace {

const std::string kProgram = VELMIR_BINARY_DIR "/bench/velmir-pipe-bench-client";

SignerPin build_pin() {
    SignerPin pin{VELMIR_PUBLISHER, {}};
    if (!from_hex_into(VELMIR_PUBLISHER_CERT_SHA256, pin.certificate_sha256)) std::abort();
    return pin;
}

void verify_program(benchmark::State& state, bool remember) {
    const CodeSignature signature(build_pin(), remember);
    const int program = ::open(kProgram.c_str(), O_RDONLY | O_CLOEXEC);
    if (program < 0 || !signature.verify(program).ok()) {
        state.SkipWithError("the signed benchmark caller is missing or does not verify");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(signature.verify(program).ok());
    }
    state.SetBytesProcessed(state.iterations() * ::lseek(program, 0, SEEK_END));
    ::close(program);
}

void BM_SignatureInFull(benchmark::State& state) {
    verify_program(state, false);
}
BENCHMARK(BM_SignatureInFull)->Unit(benchmark::kMicrosecond);

// A file signed more than two seconds ago, as an installed program is.
void BM_SignatureRemembered(benchmark::State& state) {
    verify_program(state, true);
}
BENCHMARK(BM_SignatureRemembered)->Unit(benchmark::kMicrosecond);

// The process questions of one check, on a socket whose peer is this process.
void BM_PeerProcess(benchmark::State& state) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    for (auto _ : state) {
        const auto peer = PeerProcess::of_socket(ends[0], boottime_now_ns());
        const auto path = peer->program_path();
        const auto program = peer->open_program();
        benchmark::DoNotOptimize(peer->check_alive().ok() && path.ok() && program.ok());
    }
    ::close(ends[0]);
    ::close(ends[1]);
}
BENCHMARK(BM_PeerProcess)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmir::platform
